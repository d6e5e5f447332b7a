// Extraction engine: minizip reads the container (the central directory, and each member's local
// header, checked against it); the engine reads each member's data itself from the descriptor it
// opened, inflating it with libdeflate in one call when it fits the bounded buffers and with
// zlib in a stream otherwise, and checks size and CRC itself. It reads the whole member list
// first and refuses the archive before writing anything when a member could land outside the
// target directory, is a link or a device, has a refused name, or when the archive passes a cap
// or its charge (declared sizes in blocks, each file and directory at least a block and its
// name) the limit. Writing then walks each member's directories with openat and
// O_NOFOLLOW, so a link put in place after the check is not followed either. A member that fits
// the buffers is checked in memory and created in place of the old file (removed first, the new
// one created exclusively); a larger one goes through a temporary file renamed over the old one. Directory
// modes and times are applied last, deepest first, so that writing into a directory neither fails on its
// final mode nor changes its final time.
#include "zip/unzip_engine.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/little_endian.h"
#include "lib/base/log_prefix.h"
#include "lib/system/file_writes.h"
#include "zip/fd_stream.h"

namespace {

// Extra field with the modification time in Unix seconds (more exact than the DOS time).
constexpr uint16_t kExtendedTimestampId = 0x5455;
// Members whose compressed and uncompressed sizes both fit are inflated in one call, as long as
// the two buffers together (the data alone for a stored member) stay within kBufferedBytes.
constexpr uint64_t kBufferBound = uint64_t{32} << 20;
constexpr uint64_t kBufferedBytes = uint64_t{48} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr uLong kUnixSystem = 3;
// An end-of-central-directory record can give at most this many members; an archive with more
// and no zip64 record says 0xFFFF.
constexpr uint64_t kZip32Entries = 0xFFFF;
constexpr uint64_t kZip32Limit = 0xFFFFFFFF;

struct MEMBER {
  unz64_file_pos position{};       // where its central directory entry is
  std::string name;                // as stored
  std::vector<std::string> parts;  // path components without "." and empty ones
  bool is_directory = false;
  bool deflated = false;  // else stored
  bool has_mode = false;  // the archive holds Unix permission bits for it
  mode_t mode = 0;        // permission bits only: no set-id, no sticky bit
  time_t mtime = 0;
  uint32_t crc = 0;
  uint64_t size = 0;  // declared by the central directory
  uint64_t compressed_size = 0;
  bool has_zip64_offset = false;  // its local header lies 4 GiB or more into the archive, at
  uint64_t zip64_offset = 0;
};

// State shared by the members of one extraction.
struct EXTRACTION {
  unzFile zip = nullptr;
  FD_STREAM in;
  uint64_t archive_size = 0;
  uint64_t charge = 0;  // what the members take against the size limit
  mode_t umask = 022;
  libdeflate_decompressor* decompressor = nullptr;
  std::vector<unsigned char> packed;                           // compressed data of a buffered member
  std::vector<unsigned char> unpacked;                         // its data
  std::vector<char> name_buffer = std::vector<char>(0x10000);  // a central entry's name
  std::vector<unsigned char> extra_buffer = std::vector<unsigned char>(0x10000);  // and extra fields
};

int fail(int status, const std::string& what, const std::string& detail) {
  fprintf(stderr, "unzip error: %s (%s)\n", what.c_str(), log_safe_text(detail.c_str()).c_str());
  return status;
}

int fail_errno(int status, const std::string& what, const std::string& detail, int error) {
  return fail(status, what, detail + ": " + strerror(error));
}

// The process's umask, without changing it where the kernel reports it (other threads may be
// creating files meanwhile).
mode_t process_umask() {
  FILE* f = fopen("/proc/self/status", "re");
  if (f != nullptr) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) found = sscanf(line, "Umask: %o", &value) == 1;
    fclose(f);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  mode_t mask = umask(022);
  umask(mask);
  return mask;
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

// A field of 2 or 4 bytes.
uint32_t little_endian(const unsigned char* p, int bytes) {
  return static_cast<uint32_t>(vorna_get_le(p, bytes));
}

// The exact time of an extended-timestamp field among the central extra fields, else the DOS
// time (local time).
time_t member_mtime(const unsigned char* extra, size_t length, const tm_unz& dos) {
  for (size_t at = 0; at + 4 <= length;) {
    uint32_t id = little_endian(extra + at, 2);
    uint32_t size = little_endian(extra + at + 2, 2);
    if (at + 4 + size > length) break;
    if (id == kExtendedTimestampId && size >= 5 && (extra[at + 4] & 1) != 0) {
      return static_cast<time_t>(little_endian(extra + at + 5, 4));
    }
    at += 4 + size;
  }
  struct tm tm {};
  tm.tm_year = static_cast<int>(dos.tm_year) - 1900;
  tm.tm_mon = static_cast<int>(dos.tm_mon);
  tm.tm_mday = static_cast<int>(dos.tm_mday);
  tm.tm_hour = static_cast<int>(dos.tm_hour);
  tm.tm_min = static_cast<int>(dos.tm_min);
  tm.tm_sec = static_cast<int>(dos.tm_sec);
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : t;
}

// The sizes of a zip64 extra field (0x0001) among the central extra fields, for each size still
// at 0xFFFFFFFF, and the local header's offset when the field goes on to hold one: some builds of
// the container library leave them unread. (Where the library has read the sizes, the offset
// taken here may be a size; it is used only when the library itself cannot find the header, and
// is checked against the header it points to.)
void apply_zip64_fields(const unsigned char* extra, size_t length, MEMBER& member) {
  for (size_t at = 0; at + 4 <= length;) {
    uint32_t id = little_endian(extra + at, 2);
    uint32_t field = little_endian(extra + at + 2, 2);
    if (at + 4 + field > length) return;
    if (id == 0x0001) {
      size_t next = at + 4;
      const size_t end = next + field;
      for (uint64_t* value : {&member.size, &member.compressed_size}) {
        if (*value != kZip32Limit) continue;
        if (next + 8 > end) return;
        *value = uint64_t{little_endian(extra + next + 4, 4)} << 32 | little_endian(extra + next, 4);
        next += 8;
      }
      if (next + 8 <= end) {
        member.has_zip64_offset = true;
        member.zip64_offset =
            uint64_t{little_endian(extra + next + 4, 4)} << 32 | little_endian(extra + next, 4);
      }
      return;
    }
    at += 4 + field;
  }
}

// Reads and checks the current member's entry; a member that must not be extracted refuses the
// archive.
int read_member(EXTRACTION& x, const UNZIP_REQUEST& request, MEMBER& member) {
  unz_file_info64 info;
  std::vector<char>& name = x.name_buffer;
  std::vector<unsigned char>& extra = x.extra_buffer;
  if (unzGetCurrentFileInfo64(x.zip, &info, name.data(), name.size(), extra.data(), extra.size(), nullptr,
                              0) != UNZ_OK ||
      unzGetFilePos64(x.zip, &member.position) != UNZ_OK) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "unreadable member entry", request.archive);
  }
  member.name.assign(name.data(), std::min<size_t>(info.size_filename, name.size()));
  if ((info.flag & 0x0041) != 0) return fail(UNZIP_ENGINE_UNSUPPORTED, "encrypted member", member.name);
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return fail(UNZIP_ENGINE_UNSUPPORTED, "unsupported compression method", member.name);
  }
  mode_t unix_mode = (info.version >> 8) == kUnixSystem ? static_cast<mode_t>(info.external_fa >> 16) : 0;
  mode_t type = unix_mode & S_IFMT;
  // zip records what it read from a pipe with the FIFO's mode: its data are a plain file's.
  if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFIFO) {
    return fail(UNZIP_ENGINE_REFUSED, "member is neither a file nor a directory", member.name);
  }
  if (member.name.empty() || member.name[0] == '/') {
    return fail(UNZIP_ENGINE_REFUSED, "absolute member name", member.name);
  }
  if (member.name.find('\0') != std::string::npos) {
    return fail(UNZIP_ENGINE_REFUSED, "member name with a NUL byte", member.name.c_str());
  }
  if (member.name.size() > UNZIP_MAX_NAME_BYTES) {
    return fail(UNZIP_ENGINE_TOO_LARGE, "member name too long", member.name.substr(0, 100) + "...");
  }
  member.parts = split_path(member.name);
  if (member.parts.size() > UNZIP_MAX_DEPTH) {
    return fail(UNZIP_ENGINE_TOO_LARGE, "member path too deep", member.name);
  }
  if (std::find(member.parts.begin(), member.parts.end(), "..") != member.parts.end()) {
    return fail(UNZIP_ENGINE_REFUSED, "member name with a .. component", member.name);
  }
  member.is_directory = member.name.back() == '/' || type == S_IFDIR;
  if (member.parts.empty() && !member.is_directory) {
    return fail(UNZIP_ENGINE_REFUSED, "member name without a file name", member.name);
  }
  if (request.refuse_name) {
    const char* reason = request.refuse_name(member.name);
    if (reason != nullptr) return fail(UNZIP_ENGINE_REFUSED, reason, member.name);
  }
  member.deflated = info.compression_method == Z_DEFLATED;
  member.has_mode = unix_mode != 0;
  member.mode = unix_mode & 0777;
  member.crc = static_cast<uint32_t>(info.crc);
  member.size = info.uncompressed_size;
  member.compressed_size = info.compressed_size;
  size_t extra_length = std::min<size_t>(info.size_file_extra, extra.size());
  apply_zip64_fields(extra.data(), extra_length, member);
  member.mtime = member_mtime(extra.data(), extra_length, info.tmu_date);
  return UNZIP_ENGINE_OK;
}

// The whole member list, in central directory order.
int read_members(EXTRACTION& x, const UNZIP_REQUEST& request, std::vector<MEMBER>& members) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(x.zip, &global) != UNZ_OK) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "unreadable end of central directory", request.archive);
  }
  if (global.number_entry == 0) return UNZIP_ENGINE_OK;
  const std::string too_many =
      request.archive + ": more than " + std::to_string(UNZIP_MAX_MEMBERS) + " members";
  if (global.number_entry > UNZIP_MAX_MEMBERS)
    return fail(UNZIP_ENGINE_TOO_LARGE, "too many members", too_many);
  int rc = unzGoToFirstFile(x.zip);
  while (rc == UNZ_OK) {
    // A count of 0xFFFF may stand for more: the entries themselves are counted too.
    if (members.size() == UNZIP_MAX_MEMBERS)
      return fail(UNZIP_ENGINE_TOO_LARGE, "too many members", too_many);
    members.emplace_back();
    int status = read_member(x, request, members.back());
    if (status != UNZIP_ENGINE_OK) return status;
    rc = unzGoToNextFile(x.zip);
  }
  // With a count of 0xFFFF the library reads on until an entry's signature does not match.
  bool capped_count_ended =
      global.number_entry == kZip32Entries && members.size() >= kZip32Entries && rc == UNZ_BADZIPFILE;
  if (rc != UNZ_END_OF_LIST_OF_FILE && !capped_count_ended) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "unreadable member entry", request.archive);
  }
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
      if (saved == ELOOP)
        return fail(UNZIP_ENGINE_REFUSED, "member path passes through a symbolic link", member.name);
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot open directory", join_path(member.parts, k + 1), saved);
    }
    fd = next;
  }
  *out = fd;
  return UNZIP_ENGINE_OK;
}

int write_all(int fd, const MEMBER& member, const unsigned char* data, size_t length) {
  if (vorna_write_all(fd, data, length)) return UNZIP_ENGINE_OK;
  return fail_errno(UNZIP_ENGINE_WRITE, "cannot write file", member.name, errno);
}

int damaged(const MEMBER& member, const char* why) {
  return fail(UNZIP_ENGINE_BAD_ARCHIVE, "damaged member", member.name + ": " + why);
}

// Reads length bytes of the archive at offset; false when it ends first or reading fails.
bool read_archive(EXTRACTION& x, uint64_t offset, unsigned char* data, size_t length) {
  return fd_stream_read(&x.in, offset, data, length) == length;
}

// A member whose sizes fit the buffers: one read, one libdeflate call that must give exactly
// the declared size, one CRC; *data then points at the member's bytes.
int unpack_buffered(EXTRACTION& x, const MEMBER& member, uint64_t offset, const unsigned char** data) {
  // The buffers keep their size from member to member, unless the two would pass the bound.
  size_t unpacked = member.deflated ? static_cast<size_t>(member.size) : 0;
  if (std::max(x.packed.capacity(), static_cast<size_t>(member.compressed_size)) +
          std::max(x.unpacked.capacity(), unpacked) >
      kBufferedBytes) {
    std::vector<unsigned char>().swap(x.packed);
    std::vector<unsigned char>().swap(x.unpacked);
  }
  x.packed.resize(static_cast<size_t>(member.compressed_size));
  if (!read_archive(x, offset, x.packed.data(), x.packed.size()))
    return damaged(member, "the archive ends early");
  *data = x.packed.data();
  if (member.deflated) {
    if (x.decompressor == nullptr) x.decompressor = libdeflate_alloc_decompressor();
    if (x.decompressor == nullptr) return fail(UNZIP_ENGINE_MEMORY, "out of memory", member.name);
    x.unpacked.resize(static_cast<size_t>(member.size));
    libdeflate_result rc = libdeflate_deflate_decompress(x.decompressor, x.packed.data(), x.packed.size(),
                                                         x.unpacked.data(), x.unpacked.size(), nullptr);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return damaged(member, "more data than its size");
    if (rc != LIBDEFLATE_SUCCESS) return damaged(member, "invalid compressed data");
    *data = x.unpacked.data();
  } else if (member.compressed_size != member.size) {
    return damaged(member, "stored sizes differ");
  }
  if (libdeflate_crc32(0, *data, static_cast<size_t>(member.size)) != member.crc)
    return damaged(member, "bad CRC");
  return UNZIP_ENGINE_OK;
}

// A larger member: read and written in chunks; never more than the declared size is written.
int copy_streamed(EXTRACTION& x, const MEMBER& member, uint64_t offset, int fd) {
  std::unique_ptr<unsigned char[]> in(new unsigned char[kChunkBytes]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kChunkBytes]);
  z_stream z{};
  if (member.deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
    return fail(UNZIP_ENGINE_MEMORY, "out of memory", member.name);
  uint64_t left_in = member.compressed_size;
  uint64_t written = 0;
  uint32_t crc = 0;
  int status = UNZIP_ENGINE_OK;
  bool ended = false;
  while (status == UNZIP_ENGINE_OK && !ended) {
    size_t want = left_in < kChunkBytes ? static_cast<size_t>(left_in) : kChunkBytes;
    if (want == 0 && !member.deflated) break;
    if (want == 0) {
      status = damaged(member, "the compressed data end early");
      break;
    }
    if (!read_archive(x, offset + (member.compressed_size - left_in), in.get(), want)) {
      status = damaged(member, "the archive ends early");
      break;
    }
    left_in -= want;
    if (!member.deflated) {
      if (written + want > member.size) {
        status = damaged(member, "more data than its size");
        break;
      }
      crc = libdeflate_crc32(crc, in.get(), want);
      status = write_all(fd, member, in.get(), want);
      written += want;
      continue;
    }
    z.next_in = in.get();
    z.avail_in = static_cast<uInt>(want);
    while (status == UNZIP_ENGINE_OK && !ended && (z.avail_in > 0 || z.avail_out == 0)) {
      z.next_out = out.get();
      z.avail_out = kChunkBytes;
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        status = damaged(member, "invalid compressed data");
        break;
      }
      ended = rc == Z_STREAM_END;
      size_t have = kChunkBytes - z.avail_out;
      if (written + have > member.size) {
        status = damaged(member, "more data than its size");
        break;
      }
      crc = libdeflate_crc32(crc, out.get(), have);
      status = write_all(fd, member, out.get(), have);
      written += have;
      if (rc == Z_BUF_ERROR) break;
    }
  }
  if (member.deflated) inflateEnd(&z);
  if (status != UNZIP_ENGINE_OK) return status;
  if (written != member.size) return damaged(member, "less data than its size");
  if (crc != member.crc) return damaged(member, "bad CRC");
  return UNZIP_ENGINE_OK;
}

// Checks the local header at start against the central entry (signature, method, name: the
// container library compares only the name's length) and gives where the data begin behind it.
bool check_local_header(EXTRACTION& x, const MEMBER& member, uint64_t start, uint64_t* data) {
  constexpr size_t kLocalHeaderSize = 30;
  unsigned char header[kLocalHeaderSize];
  if (!read_archive(x, start, header, sizeof header)) return false;
  uint32_t name_length = little_endian(header + 26, 2);
  uint32_t extra_length = little_endian(header + 28, 2);
  if (little_endian(header, 4) != 0x04034b50 ||
      little_endian(header + 8, 2) != (member.deflated ? Z_DEFLATED : 0) ||
      name_length != member.name.size()) {
    return false;
  }
  std::string name(name_length, '\0');
  if (!read_archive(x, start + sizeof header, reinterpret_cast<unsigned char*>(&name[0]), name_length) ||
      name != member.name) {
    return false;
  }
  *data = start + sizeof header + name_length + extra_length;
  return true;
}

// Where the member's data begin, behind its local header. The container library finds the
// header; where it cannot read a zip64 offset (some builds of it leave the central entry's zip64
// fields unread, so a header 4 GiB or more into the archive is not found), the engine takes the
// offset itself (counted from the start of the file: an archive with bytes before it is refused
// then). Either way the header is checked against the central entry.
bool local_data_offset(EXTRACTION& x, const MEMBER& member, uint64_t* offset) {
  unz64_file_pos position = member.position;
  int method = 0;
  if (unzGoToFilePos64(x.zip, &position) == UNZ_OK &&
      unzOpenCurrentFile2(x.zip, &method, nullptr, 1) == UNZ_OK) {
    uint64_t data = unzGetCurrentFileZStreamPos64(x.zip);
    int extra_length = unzGetLocalExtrafield(x.zip, nullptr, 0);
    unzCloseCurrentFile(x.zip);
    uint64_t before = 30 + member.name.size() + static_cast<uint64_t>(extra_length < 0 ? 0 : extra_length);
    return extra_length >= 0 && data >= before && check_local_header(x, member, data - before, offset) &&
           *offset == data;
  }
  return member.has_zip64_offset && check_local_header(x, member, member.zip64_offset, offset);
}

// Where the member's data begin, found through its local header (checked against the central
// entry), and lying whole inside the archive.
int member_data_offset(EXTRACTION& x, const MEMBER& member, uint64_t* offset) {
  if (!local_data_offset(x, member, offset)) {
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "cannot read member", member.name + ": bad local header");
  }
  if (*offset > x.archive_size || member.compressed_size > x.archive_size - *offset) {
    return damaged(member, "the archive ends early");
  }
  return UNZIP_ENGINE_OK;
}

// Gives the new file the member's time and closes it; fd is closed either way.
int finish_file(int fd, const MEMBER& member, int status) {
  const struct timespec times[2] = {{member.mtime, 0}, {member.mtime, 0}};
  if (status == UNZIP_ENGINE_OK && futimens(fd, times) != 0) {
    status = fail_errno(UNZIP_ENGINE_WRITE, "cannot set file attributes", member.name, errno);
  }
  if (close(fd) != 0 && status == UNZIP_ENGINE_OK) {
    status = fail_errno(UNZIP_ENGINE_WRITE, "cannot write file", member.name, errno);
  }
  return status;
}

// A member checked whole in memory goes straight under its name: whatever stands there (a file, a
// link, a FIFO; not a directory) is removed and the file created exclusively, never through a
// link. A failed write removes the file again. (A wrapper killed meanwhile leaves the file cut
// short; the next start unpacks the archive again and replaces it.)
int write_in_place(int directory, const MEMBER& member, const unsigned char* data) {
  const char* base = member.parts.back().c_str();
  // Created with the member's mode, which the umask filters as for any new file.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t mode = member.has_mode ? member.mode : 0666;
  int fd = openat(directory, base, flags, mode);
  if (fd < 0 && errno == EEXIST) {
    if (unlinkat(directory, base, 0) != 0 && errno != ENOENT) {
      return fail_errno(UNZIP_ENGINE_WRITE, "cannot replace file", member.name, errno);
    }
    fd = openat(directory, base, flags, mode);
  }
  if (fd < 0) return fail_errno(UNZIP_ENGINE_WRITE, "cannot create file", member.name, errno);
  int status = finish_file(fd, member, write_all(fd, member, data, static_cast<size_t>(member.size)));
  if (status != UNZIP_ENGINE_OK) unlinkat(directory, base, 0);
  return status;
}

// A member too large to check in memory is written to a temporary file in its directory and
// renamed over its name once it has passed its checks, so a damaged one leaves the old file.
int write_streamed(EXTRACTION& x, int directory, const MEMBER& member, uint64_t offset) {
  static unsigned counter = 0;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = ".unzip-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    fd = openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                member.has_mode ? member.mode : 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail_errno(UNZIP_ENGINE_WRITE, "cannot create file", member.name, errno);
  int status = finish_file(fd, member, copy_streamed(x, member, offset, fd));
  if (status == UNZIP_ENGINE_OK &&
      renameat(directory, temp.c_str(), directory, member.parts.back().c_str()) != 0) {
    status = fail_errno(UNZIP_ENGINE_WRITE, "cannot replace file", member.name, errno);
  }
  if (status != UNZIP_ENGINE_OK) unlinkat(directory, temp.c_str(), 0);
  return status;
}

int extract_file(EXTRACTION& x, int root, const MEMBER& member) {
  uint64_t offset = 0;
  int status = member_data_offset(x, member, &offset);
  const unsigned char* data = nullptr;
  bool fits = member.size <= kBufferBound && member.compressed_size <= kBufferBound &&
              member.compressed_size + (member.deflated ? member.size : 0) <= kBufferedBytes;
  if (status == UNZIP_ENGINE_OK && fits) status = unpack_buffered(x, member, offset, &data);
  if (status != UNZIP_ENGINE_OK) return status;
  int directory = root;
  status = open_directories(root, member, member.parts.size() - 1, &directory);
  if (status != UNZIP_ENGINE_OK) return status;
  status = fits ? write_in_place(directory, member, data) : write_streamed(x, directory, member, offset);
  if (directory != root) close(directory);
  return status;
}

int finish_directory(const EXTRACTION& x, int root, const MEMBER& member) {
  int fd = root;
  int status = open_directories(root, member, member.parts.size(), &fd);
  if (status != UNZIP_ENGINE_OK) return status;
  const struct timespec times[2] = {{member.mtime, 0}, {member.mtime, 0}};
  if ((member.has_mode && fchmod(fd, member.mode & ~x.umask) != 0) || futimens(fd, times) != 0) {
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

uint64_t add_capped(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What a file takes on disk at least: its data in whole blocks (one for an empty file) and its
// directory entry.
uint64_t file_charge(const MEMBER& member) {
  uint64_t blocks = member.size / UNZIP_BLOCK_BYTES + (member.size % UNZIP_BLOCK_BYTES != 0 ? 1 : 0);
  return add_capped(std::max<uint64_t>(blocks, 1) * UNZIP_BLOCK_BYTES, member.parts.back().size());
}

// The members' charge against the size limit (x.charge), each directory counted once, whether
// a member names it or only passes through it; past the cap on directories the archive is
// refused. Directories are told apart by their parent's number and their name, so the work is
// in proportion to the names' length.
int charge_members(EXTRACTION& x, const UNZIP_REQUEST& request, const std::vector<MEMBER>& members) {
  std::unordered_map<std::string, uint32_t> directories;
  uint64_t total = 0;
  for (const MEMBER& member : members) {
    size_t depth = member.is_directory ? member.parts.size() : member.parts.size() - 1;
    uint32_t parent = 0;  // the target
    for (size_t k = 0; k < depth; ++k) {
      std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
      key += member.parts[k];
      auto found = directories.find(key);
      if (found != directories.end()) {
        parent = found->second;
        continue;
      }
      if (directories.size() == UNZIP_MAX_DIRECTORIES) {
        return fail(
            UNZIP_ENGINE_TOO_LARGE, "too many directories",
            request.archive + ": more than " + std::to_string(UNZIP_MAX_DIRECTORIES) + " directories");
      }
      parent = static_cast<uint32_t>(directories.size() + 1);
      directories.emplace(std::move(key), parent);
      total = add_capped(total, UNZIP_BLOCK_BYTES + member.parts[k].size());
    }
    if (!member.is_directory) total = add_capped(total, file_charge(member));
  }
  x.charge = total;
  return UNZIP_ENGINE_OK;
}

int check_size_limit(const EXTRACTION& x, const UNZIP_REQUEST& request) {
  if (request.size_limit == 0) return UNZIP_ENGINE_OK;
  uint64_t total = add_capped(x.charge, request.size_used != nullptr ? *request.size_used : 0);
  if (total <= request.size_limit) return UNZIP_ENGINE_OK;
  return fail(UNZIP_ENGINE_TOO_LARGE, "archive larger than the disk budget",
              request.archive + ": " + std::to_string(total) + " bytes, budget " +
                  std::to_string(request.size_limit) + " bytes");
}

int extract_all(EXTRACTION& x, const UNZIP_REQUEST& request) {
  std::vector<MEMBER> members;
  int status = read_members(x, request, members);
  if (status == UNZIP_ENGINE_OK) status = charge_members(x, request, members);
  if (status == UNZIP_ENGINE_OK) status = check_size_limit(x, request);
  if (status == UNZIP_ENGINE_OK) status = make_target_directory(request.target);
  if (status != UNZIP_ENGINE_OK) return status;
  int root = open(request.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return fail_errno(UNZIP_ENGINE_WRITE, "cannot open target directory", request.target, errno);
  for (const MEMBER& member : members) {
    status = check_member_path(root, member);
    if (status != UNZIP_ENGINE_OK) break;
  }
  std::vector<const MEMBER*> directories;
  for (size_t i = 0; i < members.size() && status == UNZIP_ENGINE_OK; ++i) {
    const MEMBER& member = members[i];
    if (member.is_directory) {
      // A member naming the target itself ("./") leaves it as it is.
      if (member.parts.empty()) continue;
      int fd = root;
      status = open_directories(root, member, member.parts.size(), &fd);
      if (fd != root) close(fd);
      directories.push_back(&member);
    } else {
      status = extract_file(x, root, member);
    }
  }
  std::stable_sort(directories.begin(), directories.end(),
                   [](const MEMBER* a, const MEMBER* b) { return a->parts.size() > b->parts.size(); });
  for (size_t i = 0; i < directories.size() && status == UNZIP_ENGINE_OK; ++i) {
    status = finish_directory(x, root, *directories[i]);
  }
  close(root);
  return status;
}

}  // namespace

int unzip_engine_extract(const UNZIP_REQUEST& request) {
  if (request.archive.empty()) return fail(UNZIP_ENGINE_ARGUMENTS, "no archive named", "");
  if (request.target.empty())
    return fail(UNZIP_ENGINE_ARGUMENTS, "no target directory named", request.archive);
  EXTRACTION x;
  // O_NONBLOCK: a FIFO at the archive's name must not hold the open until someone writes it.
  x.in.fd = open(request.archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (x.in.fd < 0) {
    return fail_errno(errno == ENOMEM ? UNZIP_ENGINE_MEMORY : UNZIP_ENGINE_NO_ARCHIVE, "cannot open archive",
                      request.archive, errno);
  }
  // Only a regular file is an archive: a FIFO would take data meant for someone else, and a
  // device such as /dev/zero never ends.
  struct stat st;
  if (fstat(x.in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(x.in.fd);
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "cannot open archive", request.archive + ": not a regular file");
  }
  fcntl(x.in.fd, F_SETFL, fcntl(x.in.fd, F_GETFL) & ~O_NONBLOCK);
  x.archive_size = static_cast<uint64_t>(st.st_size);
  x.zip = fd_stream_open_reader(&x.in);
  if (x.zip == nullptr) {
    close(x.in.fd);
    return fail(UNZIP_ENGINE_BAD_ARCHIVE, "cannot open archive", request.archive + ": not a zip archive");
  }
  x.umask = process_umask();
  int status = extract_all(x, request);
  if (status == UNZIP_ENGINE_OK && request.size_used != nullptr) {
    *request.size_used = add_capped(*request.size_used, x.charge);
  }
  unzClose(x.zip);
  if (x.decompressor != nullptr) libdeflate_free_decompressor(x.decompressor);
  close(x.in.fd);
  return status;
}
