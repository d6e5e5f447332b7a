// Extraction engine over libzip. It reads the whole member list first and refuses the archive
// before writing anything when a member could land outside the target directory or is not a
// plain file or directory. Writing then walks each member's directories with openat and
// O_NOFOLLOW, so a link put in place after the check is not followed either, and replaces each
// file by renaming a finished temporary file over it. Directory modes and times are applied
// last, deepest first, so that writing into a directory neither fails on its final mode nor
// changes its final time.
#include "zip/unzip_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zip/libzip_loader.h"

namespace {

// Extra field with the modification time in Unix seconds (more exact than the DOS time).
constexpr zip_uint16_t kExtendedTimestampId = 0x5455;

constexpr size_t kChunkBytes = 1 << 20;

struct MEMBER {
  zip_uint64_t index = 0;
  std::string name;                // as stored
  std::vector<std::string> parts;  // path components without "." and empty ones
  bool is_directory = false;
  bool has_mode = false;           // the archive holds Unix permission bits for it
  mode_t mode = 0;                 // permission bits only: no set-id, no sticky bit
  time_t mtime = 0;
};

struct OPTIONS {
  std::string archive;
  std::string target = ".";
};

int fail(int status, const std::string& what, const std::string& detail) {
  fprintf(stderr, "unzip error: %s (%s)\n", what.c_str(), detail.c_str());
  return status;
}

int fail_errno(int status, const std::string& what, const std::string& detail, int error) {
  return fail(status, what, detail + ": " + strerror(error));
}

int parse_options(int argc, char** argv, OPTIONS& options) {
  bool have_archive = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' || arg[1] == '\0') {
      if (have_archive) return fail(UNZIP_ENGINE_ARGUMENTS, "member selection is not supported", arg);
      options.archive = arg;
      have_archive = true;
      continue;
    }
    for (const char* p = arg + 1; *p != '\0'; ++p) {
      if (*p == 'o' || *p == 'q') continue;
      if (*p != 'd') return fail(UNZIP_ENGINE_ARGUMENTS, "unknown option", arg);
      if (p[1] != '\0') {
        options.target = p + 1;
      } else if (i + 1 < argc) {
        options.target = argv[++i];
      } else {
        return fail(UNZIP_ENGINE_ARGUMENTS, "option -d needs a directory", arg);
      }
      break;
    }
  }
  if (!have_archive) return fail(UNZIP_ENGINE_ARGUMENTS, "no archive named", "");
  return UNZIP_ENGINE_OK;
}

std::vector<std::string> split_path(const std::string& name) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(begin, end - begin);
    if (!part.empty() && part != ".") parts.push_back(part);
    begin = end + 1;
  }
  return parts;
}

std::string join_path(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) path += '/';
    path += parts[k];
  }
  return path;
}

time_t member_mtime(const LIBZIP_API& lib, zip_t* za, zip_uint64_t index, time_t dos_time) {
  for (zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
    zip_uint16_t length = 0;
    const zip_uint8_t* field = lib.zip_file_extra_field_get_by_id(za, index, kExtendedTimestampId, 0, &length, where);
    if (field != nullptr && length >= 5 && (field[0] & 1) != 0) {
      zip_uint32_t seconds = static_cast<zip_uint32_t>(field[1]) | static_cast<zip_uint32_t>(field[2]) << 8 |
                             static_cast<zip_uint32_t>(field[3]) << 16 | static_cast<zip_uint32_t>(field[4]) << 24;
      return static_cast<time_t>(seconds);
    }
  }
  return dos_time;
}

// Reads and checks one member's entry; a member that must not be extracted refuses the archive.
int read_member(const LIBZIP_API& lib, zip_t* za, zip_uint64_t index, MEMBER& member) {
  zip_stat_t st;
  if (lib.zip_stat_index(za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "unreadable member entry", lib.zip_strerror(za));
  }
  member.index = index;
  member.name = st.name;
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return fail(UNZIP_ENGINE_UNSUPPORTED, "encrypted member", member.name);
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) != 0 && !lib.zip_compression_method_supported(st.comp_method, 0)) {
    return fail(UNZIP_ENGINE_UNSUPPORTED, "unsupported compression method", member.name);
  }
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (lib.zip_file_get_external_attributes(za, index, 0, &system, &attributes) != 0) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "unreadable member entry", member.name);
  }
  mode_t unix_mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
  mode_t type = unix_mode & S_IFMT;
  if (type != 0 && type != S_IFREG && type != S_IFDIR) {
    return fail(UNZIP_ENGINE_REFUSED, "member is neither a file nor a directory", member.name);
  }
  if (member.name.empty() || member.name[0] == '/') {
    return fail(UNZIP_ENGINE_REFUSED, "absolute member name", member.name);
  }
  member.parts = split_path(member.name);
  if (std::find(member.parts.begin(), member.parts.end(), "..") != member.parts.end()) {
    return fail(UNZIP_ENGINE_REFUSED, "member name with a .. component", member.name);
  }
  member.is_directory = member.name.back() == '/' || type == S_IFDIR;
  if (member.parts.empty() && !member.is_directory) {
    return fail(UNZIP_ENGINE_REFUSED, "member name without a file name", member.name);
  }
  member.has_mode = unix_mode != 0;
  member.mode = unix_mode & 0777;
  member.mtime = member_mtime(lib, za, index, (st.valid & ZIP_STAT_MTIME) != 0 ? st.mtime : 0);
  return UNZIP_ENGINE_OK;
}

// Checks, before anything is written, that no member's path leads through a link or a file.
int check_member_path(int root, const MEMBER& member) {
  size_t directories = member.is_directory ? member.parts.size() : member.parts.size() - 1;
  for (size_t k = 0; k < member.parts.size(); ++k) {
    std::string path = join_path(member.parts, k + 1);
    struct stat info;
    if (fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return UNZIP_ENGINE_OK;
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot check member path", path, errno);
    }
    if (k < directories) {
      if (S_ISLNK(info.st_mode)) {
        return fail(UNZIP_ENGINE_REFUSED, "member path passes through a symbolic link", member.name);
      }
      if (!S_ISDIR(info.st_mode)) return fail(UNZIP_ENGINE_WRITE, "a file is in the way", path);
    } else if (S_ISDIR(info.st_mode)) {
      return fail(UNZIP_ENGINE_WRITE, "a directory is in the way", path);
    }
  }
  return UNZIP_ENGINE_OK;
}

// Opens (creating as needed) the first `count` directories of the member's path below root,
// never following a link. *out is root itself when count is 0; otherwise the caller closes it.
int open_directories(int root, const MEMBER& member, size_t count, int* out) {
  int fd = root;
  for (size_t k = 0; k < count; ++k) {
    const char* part = member.parts[k].c_str();
    if (mkdirat(fd, part, 0777) != 0 && errno != EEXIST) {
      int saved = errno;
      if (fd != root) close(fd);
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot create directory", join_path(member.parts, k + 1), saved);
    }
    int next = openat(fd, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    if (fd != root) close(fd);
    if (next < 0) {
      if (saved == ELOOP) return fail(UNZIP_ENGINE_REFUSED, "member path passes through a symbolic link", member.name);
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot open directory", join_path(member.parts, k + 1), saved);
    }
    fd = next;
  }
  *out = fd;
  return UNZIP_ENGINE_OK;
}

int copy_member_data(const LIBZIP_API& lib, zip_t* za, const MEMBER& member, int fd, unsigned char* buffer) {
  zip_file_t* file = lib.zip_fopen_index(za, member.index, 0);
  if (file == nullptr) {
    int code = lib.zip_error_code_zip(lib.zip_get_error(za));
    int status = code == ZIP_ER_MEMORY ? UNZIP_ENGINE_MEMORY
                 : (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD)
                     ? UNZIP_ENGINE_UNSUPPORTED
                     : UNZIP_ENGINE_BAD_ARCHIVE;
    return fail(status, "cannot read member", member.name + ": " + lib.zip_strerror(za));
  }
  int status = UNZIP_ENGINE_OK;
  for (;;) {
    zip_int64_t n = lib.zip_fread(file, buffer, kChunkBytes);
    if (n < 0) {
      status = fail(UNZIP_ENGINE_BAD_ARCHIVE, "damaged member", member.name + ": " + lib.zip_file_strerror(file));
      break;
    }
    if (n == 0) break;
    const unsigned char* p = buffer;
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      ssize_t written = write(fd, p, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        status = fail_errno(UNZIP_ENGINE_WRITE, "cannot write file", member.name, written < 0 ? errno : ENOSPC);
        break;
      }
      p += written;
      left -= static_cast<size_t>(written);
    }
    if (status != UNZIP_ENGINE_OK) break;
  }
  lib.zip_fclose(file);
  return status;
}

int extract_file(const LIBZIP_API& lib, zip_t* za, int root, const MEMBER& member, unsigned char* buffer) {
  int directory = root;
  int status = open_directories(root, member, member.parts.size() - 1, &directory);
  if (status != UNZIP_ENGINE_OK) return status;
  const std::string& base = member.parts.back();
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = ".unzip-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                member.has_mode ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    status = fail_errno(UNZIP_ENGINE_WRITE, "cannot create file", member.name, errno);
  } else {
    status = copy_member_data(lib, za, member, fd, buffer);
    const struct timespec times[2] = {{member.mtime, 0}, {member.mtime, 0}};
    if (status == UNZIP_ENGINE_OK &&
        ((member.has_mode && fchmod(fd, member.mode) != 0) || futimens(fd, times) != 0)) {
      status = fail_errno(UNZIP_ENGINE_WRITE, "cannot set file attributes", member.name, errno);
    }
    if (close(fd) != 0 && status == UNZIP_ENGINE_OK) {
      status = fail_errno(UNZIP_ENGINE_WRITE, "cannot write file", member.name, errno);
    }
    if (status == UNZIP_ENGINE_OK && renameat(directory, temp.c_str(), directory, base.c_str()) != 0) {
      status = fail_errno(UNZIP_ENGINE_WRITE, "cannot replace file", member.name, errno);
    }
    if (status != UNZIP_ENGINE_OK) unlinkat(directory, temp.c_str(), 0);
  }
  if (directory != root) close(directory);
  return status;
}

int finish_directory(int root, const MEMBER& member) {
  int fd = root;
  int status = open_directories(root, member, member.parts.size(), &fd);
  if (status != UNZIP_ENGINE_OK) return status;
  const struct timespec times[2] = {{member.mtime, 0}, {member.mtime, 0}};
  if ((member.has_mode && fchmod(fd, member.mode) != 0) || futimens(fd, times) != 0) {
    status = fail_errno(UNZIP_ENGINE_WRITE, "cannot set directory attributes", member.name, errno);
  }
  if (fd != root) close(fd);
  return status;
}

int make_target_directory(const std::string& target) {
  std::string path;
  size_t begin = 0;
  while (begin <= target.size()) {
    size_t end = target.find('/', begin);
    if (end == std::string::npos) end = target.size();
    path = target.substr(0, end);
    if (!path.empty() && mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot create target directory", path, errno);
    }
    begin = end + 1;
  }
  return UNZIP_ENGINE_OK;
}

int extract_all(const LIBZIP_API& lib, zip_t* za, const OPTIONS& options) {
  zip_int64_t count = lib.zip_get_num_entries(za, 0);
  std::vector<MEMBER> members(static_cast<size_t>(count < 0 ? 0 : count));
  for (size_t i = 0; i < members.size(); ++i) {
    int status = read_member(lib, za, i, members[i]);
    if (status != UNZIP_ENGINE_OK) return status;
  }
  int status = make_target_directory(options.target);
  if (status != UNZIP_ENGINE_OK) return status;
  int root = open(options.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail_errno(UNZIP_ENGINE_WRITE, "cannot open target directory", options.target, errno);
  for (const MEMBER& member : members) {
    status = check_member_path(root, member);
    if (status != UNZIP_ENGINE_OK) break;
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunkBytes]);
  std::vector<const MEMBER*> directories;
  for (size_t i = 0; i < members.size() && status == UNZIP_ENGINE_OK; ++i) {
    const MEMBER& member = members[i];
    if (member.is_directory) {
      int fd = root;
      status = open_directories(root, member, member.parts.size(), &fd);
      if (fd != root) close(fd);
      directories.push_back(&member);
    } else {
      status = extract_file(lib, za, root, member, buffer.get());
    }
  }
  std::stable_sort(directories.begin(), directories.end(),
                   [](const MEMBER* a, const MEMBER* b) { return a->parts.size() > b->parts.size(); });
  for (size_t i = 0; i < directories.size() && status == UNZIP_ENGINE_OK; ++i) {
    status = finish_directory(root, *directories[i]);
  }
  close(root);
  return status;
}

}  // namespace

int unzip_engine_main(int argc, char** argv) {
  OPTIONS options;
  int status = parse_options(argc, argv, options);
  if (status != UNZIP_ENGINE_OK) return status;
  const LIBZIP_API* lib = libzip_api();
  if (lib == nullptr) return fail(UNZIP_ENGINE_LIBRARY, "archive library missing", libzip_load_error());
  int error_code = 0;
  zip_t* za = lib->zip_open(options.archive.c_str(), ZIP_RDONLY, &error_code);
  if (za == nullptr) {
    zip_error_t error;
    lib->zip_error_init_with_code(&error, error_code);
    std::string detail = options.archive + ": " + lib->zip_error_strerror(&error);
    lib->zip_error_fini(&error);
    int open_status = error_code == ZIP_ER_MEMORY                             ? UNZIP_ENGINE_MEMORY
                      : (error_code == ZIP_ER_NOENT || error_code == ZIP_ER_OPEN) ? UNZIP_ENGINE_NO_ARCHIVE
                                                                               : UNZIP_ENGINE_BAD_ARCHIVE;
    return fail(open_status, "cannot open archive", detail);
  }
  status = extract_all(*lib, za, options);
  lib->zip_discard(za);
  return status;
}
