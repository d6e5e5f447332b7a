// Creation engine over libzip. Each input file is deflated once, by zlib, into an unlinked scratch
// file beside the archive while its CRC is taken; a member that deflate shrinks is handed to
// libzip as ready compressed data, any other is stored from the file itself. So no member is
// compressed twice, and the store-or-deflate choice is made on the real result. libzip writes
// the archive to a temporary sibling and renames it into place, so a failure leaves no half
// archive under the archive's name.
#include "zip/zip_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zip/libzip_loader.h"

namespace {

// Extra field with the modification time in Unix seconds, which the DOS time of the headers
// (local time, two-second steps) cannot carry exactly.
constexpr zip_uint16_t kExtendedTimestampId = 0x5455;

constexpr size_t kChunkBytes = 1 << 20;

// An end-of-central-directory record and nothing else: an archive without members.
const unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

struct OPTIONS {
  bool junk_paths = false;
  int level = 6;  // 0: store every member
};

struct INPUT_FILE {
  std::string path;         // as given on the command line
  std::string stored_name;  // name inside the archive
  struct stat info;
};

// What a fatal error must undo before the process ends.
struct ENGINE {
  const LIBZIP_API* lib = nullptr;  // loaded when the first member is to be added
  zip_t* archive = nullptr;
  int scratch_fd = -1;
  off_t scratch_size = 0;
};

const char* status_text(int status) {
  switch (status) {
    case ZIP_ENGINE_MEMORY: return "out of memory";
    case ZIP_ENGINE_TEMP_FILE: return "write error on scratch file";
    case ZIP_ENGINE_READ: return "read error on input file";
    case ZIP_ENGINE_WRITE: return "write error on archive";
    case ZIP_ENGINE_CREATE: return "could not create archive";
    case ZIP_ENGINE_ARGUMENTS: return "invalid command arguments";
    case ZIP_ENGINE_OPEN: return "could not open input file";
    default: return "internal error";
  }
}

[[noreturn]] void fatal(ENGINE& engine, int status, const std::string& detail, int io_errno) {
  if (engine.archive != nullptr) engine.lib->zip_discard(engine.archive);
  if (engine.scratch_fd >= 0) close(engine.scratch_fd);
  if (io_errno != 0) fprintf(stderr, "zip I/O error: %s\n", strerror(io_errno));
  fprintf(stderr, "zip error: %s (%s)\n", status_text(status), detail.c_str());
  exit(status);
}

// libzip's error codes end here, turned into the engine's statuses.
[[noreturn]] void fatal_from_library(ENGINE& engine, zip_error_t* error, const std::string& detail,
                                     int open_status) {
  const LIBZIP_API& lib = *engine.lib;
  int code = lib.zip_error_code_zip(error);
  int io_errno = lib.zip_error_system_type(error) == ZIP_ET_SYS ? lib.zip_error_code_system(error) : 0;
  int status;
  switch (code) {
    case ZIP_ER_MEMORY: status = ZIP_ENGINE_MEMORY; break;
    case ZIP_ER_OPEN: status = open_status; break;
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_CHANGED: status = ZIP_ENGINE_READ; break;
    case ZIP_ER_TMPOPEN:
    case ZIP_ER_WRITE:
    case ZIP_ER_RENAME:
    case ZIP_ER_CLOSE:
    case ZIP_ER_REMOVE: status = ZIP_ENGINE_WRITE; break;
    default: status = ZIP_ENGINE_INTERNAL; break;
  }
  std::string text = detail;
  if (io_errno == 0) text += std::string(": ") + lib.zip_error_strerror(error);
  fatal(engine, status, text, io_errno);
}

bool write_all(int fd, const unsigned char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

OPTIONS parse_options(ENGINE& engine, int argc, char** argv, int& next) {
  OPTIONS options;
  for (next = 1; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    for (const char* p = argv[next] + 1; *p != '\0'; ++p) {
      if (*p == 'j') {
        options.junk_paths = true;
      } else if (*p >= '0' && *p <= '9') {
        options.level = *p - '0';
      } else if (*p != 'q') {
        fatal(engine, ZIP_ENGINE_ARGUMENTS, std::string("unknown option ") + argv[next], 0);
      }
    }
  }
  if (next >= argc) fatal(engine, ZIP_ENGINE_ARGUMENTS, "no archive named", 0);
  return options;
}

// The name a file gets inside the archive: its last component with -j, otherwise the relative
// path it was given (leading "/" and "./" removed); "" for a name that cannot be stored.
std::string stored_name_of(const std::string& path, bool junk_paths) {
  if (junk_paths) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  size_t begin = 0;
  while (begin < path.size()) {
    if (path[begin] == '/') {
      begin++;
    } else if (path.compare(begin, 2, "./") == 0) {
      begin += 2;
    } else {
      break;
    }
  }
  std::string name = path.substr(begin);
  std::string padded = "/" + name + "/";
  if (padded.find("/../") != std::string::npos) return "";
  return name;
}

// The regular files to store, in command-line order. The same file named twice is stored once;
// two different files under one stored name are refused.
std::vector<INPUT_FILE> collect_inputs(ENGINE& engine, const OPTIONS& options, int argc,
                                       char** argv, int first) {
  std::vector<INPUT_FILE> inputs;
  std::map<std::string, std::pair<dev_t, ino_t>> seen;
  for (int i = first; i < argc; ++i) {
    INPUT_FILE input;
    input.path = argv[i];
    if (stat(argv[i], &input.info) != 0) fatal(engine, ZIP_ENGINE_OPEN, input.path, errno);
    if (!S_ISREG(input.info.st_mode)) continue;
    input.stored_name = stored_name_of(input.path, options.junk_paths);
    if (input.stored_name.empty()) {
      fatal(engine, ZIP_ENGINE_ARGUMENTS, "name cannot be stored: " + input.path, 0);
    }
    auto identity = std::make_pair(input.info.st_dev, input.info.st_ino);
    auto found = seen.find(input.stored_name);
    if (found != seen.end()) {
      if (found->second == identity) continue;
      fatal(engine, ZIP_ENGINE_ARGUMENTS, "name stored twice: " + input.stored_name, 0);
    }
    seen.emplace(input.stored_name, identity);
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes the empty archive under a temporary sibling name, then renames it into place, as
// libzip does for a full one: an existing file or link of that name is replaced, not written.
void write_empty_archive(ENGINE& engine, const std::string& archive) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = archive + ".empty-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && attempt < 100) continue;
    if (fd < 0) fatal(engine, ZIP_ENGINE_CREATE, archive, errno);
    bool written = write_all(fd, kEmptyArchive, sizeof kEmptyArchive);
    int saved = errno;
    if (close(fd) != 0 && written) {
      written = false;
      saved = errno;
    }
    if (written && rename(temp.c_str(), archive.c_str()) == 0) return;
    if (written) saved = errno;
    unlink(temp.c_str());
    fatal(engine, ZIP_ENGINE_CREATE, archive, saved);
  }
}

void open_scratch(ENGINE& engine, const std::string& archive) {
  std::string directory = directory_of(archive);
  engine.scratch_fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (engine.scratch_fd >= 0) return;
  std::string name = directory + "/.zip-scratch-XXXXXX";
  engine.scratch_fd = mkostemp(&name[0], O_CLOEXEC);
  // A file that cannot be made beside the archive means the archive cannot be made either.
  if (engine.scratch_fd < 0) fatal(engine, ZIP_ENGINE_CREATE, archive, errno);
  unlink(name.c_str());
}

// One deflated member waiting in the scratch file.
struct PACKED_MEMBER {
  const LIBZIP_API* lib;
  int scratch_fd;
  off_t offset;
  zip_uint64_t compressed_size;
  zip_uint64_t size;
  zip_uint32_t crc;
  time_t mtime;
  zip_uint16_t level_flags;  // general-purpose bits 1 and 2: the deflate level class
  zip_uint64_t position = 0;
  zip_error_t error;
};

// The argument block of a source command, as libzip's ZIP_SOURCE_GET_ARGS takes it (that macro
// calls libzip by its linked name).
template <typename ARGS>
ARGS* source_args(PACKED_MEMBER* member, void* data, zip_uint64_t length) {
  if (length < sizeof(ARGS)) {
    member->lib->zip_error_set(&member->error, ZIP_ER_INVAL, 0);
    return nullptr;
  }
  return static_cast<ARGS*>(data);
}

// A libzip source of ready deflated data: libzip copies it into the archive as it is.
zip_int64_t packed_member_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* member = static_cast<PACKED_MEMBER*>(state);
  const LIBZIP_API& lib = *member->lib;
  switch (command) {
    case ZIP_SOURCE_OPEN:
      member->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      zip_uint64_t left = member->compressed_size - member->position;
      size_t wanted = static_cast<size_t>(length < left ? length : left);
      size_t done = 0;
      while (done < wanted) {
        ssize_t n = pread(member->scratch_fd, static_cast<char*>(data) + done, wanted - done,
                          member->offset + static_cast<off_t>(member->position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          lib.zip_error_set(&member->error, ZIP_ER_READ, n < 0 ? errno : EIO);
          return -1;
        }
        done += static_cast<size_t>(n);
      }
      member->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = source_args<zip_stat_t>(member, data, length);
      if (st == nullptr) return -1;
      lib.zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                  ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
      st->size = member->size;
      st->comp_size = member->compressed_size;
      st->crc = member->crc;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      st->mtime = member->mtime;
      return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* attributes = source_args<zip_file_attributes_t>(member, data, length);
      if (attributes == nullptr) return -1;
      attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributes->general_purpose_bit_flags = member->level_flags;
      attributes->general_purpose_bit_mask = 0x0006;
      return 0;
    }
    case ZIP_SOURCE_ERROR:
      return lib.zip_error_to_data(&member->error, data, length);
    case ZIP_SOURCE_FREE:
      lib.zip_error_fini(&member->error);
      delete member;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return lib.zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      lib.zip_error_set(&member->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// How the headers tell readers the deflate effort: maximum, normal, fast or super fast.
zip_uint16_t level_flags(int level) {
  if (level >= 8) return 0x0002;
  if (level >= 3) return 0x0000;
  return level == 2 ? 0x0004 : 0x0006;
}

// Reusable buffers and deflate state for all members.
struct COMPRESSOR {
  z_stream stream{};
  std::unique_ptr<unsigned char[]> in{new unsigned char[kChunkBytes]};
  std::unique_ptr<unsigned char[]> out{new unsigned char[kChunkBytes]};
};

// Deflates one input file into the scratch file. Returns the member when deflate made it
// smaller, null when it is to be stored.
PACKED_MEMBER* deflate_input(ENGINE& engine, COMPRESSOR& compressor, const INPUT_FILE& input, int level) {
  int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(engine, ZIP_ENGINE_OPEN, input.path, errno);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  z_stream& z = compressor.stream;
  deflateReset(&z);
  off_t offset = engine.scratch_size;
  uLong crc = crc32(0L, Z_NULL, 0);
  zip_uint64_t size = 0;
  for (;;) {
    ssize_t n = read(fd, compressor.in.get(), kChunkBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      fatal(engine, ZIP_ENGINE_READ, input.path, saved);
    }
    crc = crc32(crc, compressor.in.get(), static_cast<uInt>(n));
    size += static_cast<zip_uint64_t>(n);
    z.next_in = compressor.in.get();
    z.avail_in = static_cast<uInt>(n);
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = compressor.out.get();
      z.avail_out = kChunkBytes;
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) fatal(engine, ZIP_ENGINE_INTERNAL, "deflate failed", 0);
      size_t have = kChunkBytes - z.avail_out;
      if (!write_all(engine.scratch_fd, compressor.out.get(), have)) {
        close(fd);
        fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno != 0 ? errno : ENOSPC);
      }
      engine.scratch_size += static_cast<off_t>(have);
    } while (z.avail_out == 0);
    if (n == 0) break;
  }
  close(fd);
  auto compressed = static_cast<zip_uint64_t>(engine.scratch_size - offset);
  if (compressed >= size) return nullptr;
  auto* member = new PACKED_MEMBER;
  member->lib = engine.lib;
  member->scratch_fd = engine.scratch_fd;
  member->offset = offset;
  member->compressed_size = compressed;
  member->size = size;
  member->crc = static_cast<zip_uint32_t>(crc);
  member->mtime = input.info.st_mtime;
  member->level_flags = level_flags(level);
  engine.lib->zip_error_init(&member->error);
  return member;
}

void set_member_attributes(ENGINE& engine, zip_uint64_t index, const INPUT_FILE& input) {
  const LIBZIP_API& lib = *engine.lib;
  zip_t* za = engine.archive;
  auto mode = static_cast<zip_uint32_t>(input.info.st_mode & 0xFFFF);
  auto mtime = static_cast<zip_uint32_t>(input.info.st_mtime);
  const zip_uint8_t timestamp[5] = {1, static_cast<zip_uint8_t>(mtime), static_cast<zip_uint8_t>(mtime >> 8),
                                    static_cast<zip_uint8_t>(mtime >> 16), static_cast<zip_uint8_t>(mtime >> 24)};
  if (lib.zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
      lib.zip_file_set_mtime(za, index, input.info.st_mtime, 0) != 0 ||
      lib.zip_file_extra_field_set(za, index, kExtendedTimestampId, ZIP_EXTRA_FIELD_NEW, timestamp,
                               sizeof timestamp, ZIP_FL_LOCAL | ZIP_FL_CENTRAL) < 0) {
    fatal_from_library(engine, lib.zip_get_error(za), input.path, ZIP_ENGINE_OPEN);
  }
}

void add_member(ENGINE& engine, COMPRESSOR* compressor, const INPUT_FILE& input, int level) {
  const LIBZIP_API& lib = *engine.lib;
  zip_t* za = engine.archive;
  PACKED_MEMBER* packed = compressor != nullptr ? deflate_input(engine, *compressor, input, level) : nullptr;
  zip_source_t* source = packed != nullptr ? lib.zip_source_function(za, packed_member_source, packed)
                                           : lib.zip_source_file(za, input.path.c_str(), 0, -1);
  if (source == nullptr) {
    if (packed != nullptr) delete packed;
    fatal_from_library(engine, lib.zip_get_error(za), input.path, ZIP_ENGINE_OPEN);
  }
  zip_int64_t index = lib.zip_file_add(za, input.stored_name.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    lib.zip_source_free(source);
    fatal_from_library(engine, lib.zip_get_error(za), input.path, ZIP_ENGINE_OPEN);
  }
  auto at = static_cast<zip_uint64_t>(index);
  int rc = packed != nullptr ? lib.zip_set_file_compression(za, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level))
                             : lib.zip_set_file_compression(za, at, ZIP_CM_STORE, 0);
  if (rc != 0) fatal_from_library(engine, lib.zip_get_error(za), input.path, ZIP_ENGINE_OPEN);
  set_member_attributes(engine, at, input);
}

}  // namespace

int zip_engine_main(int argc, char** argv) {
  ENGINE engine;
  int next = 0;
  OPTIONS options = parse_options(engine, argc, argv, next);
  std::string archive = argv[next];
  std::vector<INPUT_FILE> inputs = collect_inputs(engine, options, argc, argv, next + 1);
  // libzip removes an archive that has no members when it closes it.
  if (inputs.empty()) {
    write_empty_archive(engine, archive);
    return ZIP_ENGINE_OK;
  }

  engine.lib = libzip_api();
  if (engine.lib == nullptr) fatal(engine, ZIP_ENGINE_INTERNAL, libzip_load_error(), 0);
  int error_code = 0;
  engine.archive = engine.lib->zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (engine.archive == nullptr) {
    zip_error_t error;
    engine.lib->zip_error_init_with_code(&error, error_code);
    fatal_from_library(engine, &error, archive, ZIP_ENGINE_CREATE);
  }
  std::unique_ptr<COMPRESSOR> compressor;
  if (options.level > 0) {
    open_scratch(engine, archive);
    compressor.reset(new COMPRESSOR);
    // Raw deflate (no zlib wrapper), as ZIP members carry it.
    if (deflateInit2(&compressor->stream, options.level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      fatal(engine, ZIP_ENGINE_MEMORY, "deflate", 0);
    }
  }
  for (const INPUT_FILE& input : inputs) add_member(engine, compressor.get(), input, options.level);
  if (compressor) deflateEnd(&compressor->stream);
  if (engine.lib->zip_close(engine.archive) != 0) {
    fatal_from_library(engine, engine.lib->zip_get_error(engine.archive), archive, ZIP_ENGINE_OPEN);
  }
  engine.archive = nullptr;
  if (engine.scratch_fd >= 0) close(engine.scratch_fd);
  return ZIP_ENGINE_OK;
}
