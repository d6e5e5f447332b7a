// Creation engine: minizip writes the container, the engine hands it each member's data ready
// compressed ("raw"), so the store-or-deflate choice is made on the real result and nothing is
// compressed twice. A file that fits the bounded buffer is read whole and deflated at once by
// libdeflate; a larger one is deflated by libdeflate in pieces of the buffer's size, joined into
// one stream in an unlinked scratch file beside the archive, so memory stays bounded whatever the
// file's size. The archive is written through
// a descriptor the engine opened itself (fd_stream.h), and only renamed or left in place once
// it is complete, so a failure leaves no half archive under the archive's name.
#include "zip/zip_engine.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/little_endian.h"
#include "lib/base/log_prefix.h"
#include "lib/system/file_writes.h"
#include "zip/deflate_join.h"
#include "zip/fd_stream.h"

namespace {

// Files up to this size are deflated in memory, in one call; larger ones in pieces of this size,
// each deflated in one call and joined into one stream (deflate_join.h), so that the memory used
// (an input and an output buffer of about this size, and the compressor) stays bounded whatever
// the file's size.
constexpr size_t kBufferBound = size_t{4} << 20;
constexpr size_t kChunkBytes = size_t{1} << 20;  // copying from the scratch file
// zip's levels 1..9 on libdeflate's scale 1..12: the level whose archives are about as small as
// zip's at that level (libdeflate 7 is still a little smaller than zip -9, at a third of the
// time).
constexpr int kLibdeflateLevel[10] = {0, 1, 2, 3, 4, 5, 5, 6, 6, 7};
constexpr size_t kSmallFile = 4096;
constexpr int kSmallFileLevel = 1;

// "Version made by": Unix (3), so that readers take the mode from the external attributes;
// format 2.0, or 4.5 where zip64 records are needed.
constexpr uLong kMadeByUnix = 3 << 8;
constexpr uLong kUtf8NameFlag = 0x0800;
constexpr uint64_t kZip32Limit = 0xFFFFFFFF;

struct INPUT_FILE {
  std::string path;         // as the request names it
  std::string stored_name;  // name inside the archive
  bool checked = false;     // packed only when still the file of `identity`
  ZIP_FILE_IDENTITY identity;
};

// What a failure must undo before the engine returns its status.
struct ENGINE {
  std::string created;  // the file the engine made and removes on failure
  FD_STREAM out;
  int scratch_fd = -1;
  int input_fd = -1;  // the input file being packed
  zipFile zip = nullptr;
  libdeflate_compressor* compressor = nullptr;        // at the request's level
  libdeflate_compressor* small_compressor = nullptr;  // for files up to kSmallFile
  bool any_zip64 = false;                             // a member has zip64 records
};

const char* status_text(int status) {
  switch (status) {
    case ZIP_ENGINE_MEMORY:
      return "out of memory";
    case ZIP_ENGINE_TEMP_FILE:
      return "write error on scratch file";
    case ZIP_ENGINE_READ:
      return "read error on input file";
    case ZIP_ENGINE_WRITE:
      return "write error on archive";
    case ZIP_ENGINE_CREATE:
      return "could not create archive";
    case ZIP_ENGINE_ARGUMENTS:
      return "invalid command arguments";
    case ZIP_ENGINE_OPEN:
      return "could not open input file";
    default:
      return "internal error";
  }
}

// A failure deep in the packing, carried to zip_engine_pack, which undoes what the engine made
// and returns the status.
struct ENGINE_FAILURE {
  int status;
};

// Prints the failure's lines and leaves the packing for zip_engine_pack to clean up.
[[noreturn]] void fatal(ENGINE&, int status, const std::string& detail, int io_errno) {
  if (io_errno != 0) fprintf(stderr, "zip I/O error: %s\n", strerror(io_errno));
  fprintf(stderr, "zip error: %s (%s)\n", status_text(status), log_safe_text(detail.c_str()).c_str());
  throw ENGINE_FAILURE{status};
}

// Everything the engine holds goes; the archive it created is removed.
void undo(ENGINE& engine) {
  if (engine.zip != nullptr) zipClose(engine.zip, nullptr);
  engine.zip = nullptr;
  if (engine.out.fd >= 0) close(engine.out.fd);
  engine.out.fd = -1;
  if (!engine.created.empty()) unlink(engine.created.c_str());
  if (engine.scratch_fd >= 0) close(engine.scratch_fd);
  engine.scratch_fd = -1;
  if (engine.input_fd >= 0) close(engine.input_fd);
  engine.input_fd = -1;
  if (engine.compressor != nullptr) libdeflate_free_compressor(engine.compressor);
  engine.compressor = nullptr;
  if (engine.small_compressor != nullptr) libdeflate_free_compressor(engine.small_compressor);
  engine.small_compressor = nullptr;
}

// A failed library call on the archive: the stream's errno when a write failed, else internal.
[[noreturn]] void fatal_archive(ENGINE& engine, const std::string& detail, int code) {
  if (engine.out.error != 0) fatal(engine, ZIP_ENGINE_WRITE, detail, engine.out.error);
  fatal(engine, code == ZIP_PARAMERROR ? ZIP_ENGINE_ARGUMENTS : ZIP_ENGINE_INTERNAL,
        detail + ": archive library error " + std::to_string(code), 0);
}

// Reads up to length bytes; fewer only at the end of the file, or once `expected` bytes are in
// (the size fstat gave: a regular file's read comes short only at its end, so the read that
// would only see the end is spared). -1 with errno on failure.
ssize_t read_full(int fd, unsigned char* data, size_t length, size_t expected = SIZE_MAX) {
  size_t done = 0;
  while (done < length && done != expected) {
    ssize_t n = read(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The name a file gets inside the archive: its last component for bare names, otherwise the
// relative path it was given (leading "/" and "./" removed); "" for a name that cannot be stored.
std::string stored_name_of(const std::string& path, bool bare_names) {
  if (bare_names) {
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

// The regular files to store, in request order. The same file named twice is stored once;
// two different files under one stored name are refused.
std::vector<INPUT_FILE> collect_inputs(ENGINE& engine, const ZIP_PACK_REQUEST& request) {
  std::vector<INPUT_FILE> inputs;
  std::map<std::string, std::pair<dev_t, ino_t>> seen;
  if ((!request.stored_names.empty() && request.stored_names.size() != request.files.size()) ||
      (!request.identities.empty() && request.identities.size() != request.files.size())) {
    fatal(engine, ZIP_ENGINE_ARGUMENTS, "names or identities not one per file", 0);
  }
  for (size_t k = 0; k < request.files.size(); ++k) {
    const std::string& path = request.files[k];
    struct stat info;
    if (!request.identities.empty()) {
      // Checked when it is opened.
      info.st_dev = request.identities[k].device;
      info.st_ino = request.identities[k].inode;
    } else {
      if (stat(path.c_str(), &info) != 0) fatal(engine, ZIP_ENGINE_OPEN, path, errno);
      if (!S_ISREG(info.st_mode)) continue;
    }
    const std::string& name = request.stored_names.empty() ? path : request.stored_names[k];
    INPUT_FILE input;
    input.path = path;
    input.stored_name = stored_name_of(name, request.bare_names);
    if (input.stored_name.empty() || input.stored_name.size() > 0xFFFF) {
      fatal(engine, ZIP_ENGINE_ARGUMENTS, "name cannot be stored: " + name, 0);
    }
    input.checked = !request.identities.empty();
    input.identity = {info.st_dev, info.st_ino};
    auto identity = std::make_pair(info.st_dev, info.st_ino);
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

// The archive's descriptor: the archive itself, created exclusively, or a fresh temporary
// sibling that is renamed over the archive at the end. Returns the path written.
std::string create_output(ENGINE& engine, const ZIP_PACK_REQUEST& request) {
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (request.exclusive) {
    engine.out.fd = open(request.archive.c_str(), flags, 0666);
    if (engine.out.fd < 0) fatal(engine, ZIP_ENGINE_CREATE, request.archive, errno);
    engine.created = request.archive;
    return request.archive;
  }
  for (int attempt = 0;; ++attempt) {
    std::string temp = request.archive + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    engine.out.fd = open(temp.c_str(), flags, 0666);
    if (engine.out.fd >= 0) {
      engine.created = temp;
      return temp;
    }
    if (errno != EEXIST || attempt >= 100) fatal(engine, ZIP_ENGINE_CREATE, request.archive, errno);
  }
}

void open_scratch(ENGINE& engine, const std::string& archive) {
  if (engine.scratch_fd >= 0) {
    if (ftruncate(engine.scratch_fd, 0) != 0) fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno);
    lseek(engine.scratch_fd, 0, SEEK_SET);
    return;
  }
  std::string directory = directory_of(archive);
  engine.scratch_fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (engine.scratch_fd >= 0) return;
  std::string name = directory + "/.zip-scratch-XXXXXX";
  engine.scratch_fd = mkostemp(&name[0], O_CLOEXEC);
  if (engine.scratch_fd < 0) fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno);
  unlink(name.c_str());
}

// DOS date and time (local time, two-second steps) as the headers carry it.
uLong dos_time(time_t t) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1 << 21) | (1 << 16);  // 1980-01-01
  if (tm.tm_year > 207) tm.tm_year = 207;
  return static_cast<uLong>(tm.tm_year - 80) << 25 | static_cast<uLong>(tm.tm_mon + 1) << 21 |
         static_cast<uLong>(tm.tm_mday) << 16 | static_cast<uLong>(tm.tm_hour) << 11 |
         static_cast<uLong>(tm.tm_min) << 5 | static_cast<uLong>(tm.tm_sec / 2);
}

// True for a name that is valid UTF-8 with at least one byte outside ASCII.
bool is_utf8_beyond_ascii(const std::string& name) {
  bool beyond = false;
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > name.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond = beyond || length > 1;
    i += length;
  }
  return beyond;
}

// One member's header data: written when the member starts, sizes and CRC when it ends.
struct MEMBER_HEADER {
  const INPUT_FILE* input;
  struct stat info;
  bool deflated;
  uint64_t size;
  uint64_t compressed_size;
  uint32_t crc;
};

void open_member(ENGINE& engine, const MEMBER_HEADER& member, int level) {
  zip_fileinfo zi{};
  zi.dosDate = dos_time(member.info.st_mtime);
  zi.external_fa = static_cast<uLong>(member.info.st_mode & 0xFFFF) << 16;
  // Extended timestamp (0x5455): flags "modification time present", then Unix seconds.
  auto mtime = static_cast<uint32_t>(member.info.st_mtime);
  const unsigned char extra[9] = {0x55,
                                  0x54,
                                  5,
                                  0,
                                  1,
                                  static_cast<unsigned char>(mtime),
                                  static_cast<unsigned char>(mtime >> 8),
                                  static_cast<unsigned char>(mtime >> 16),
                                  static_cast<unsigned char>(mtime >> 24)};
  bool zip64 = member.size >= kZip32Limit || member.compressed_size >= kZip32Limit;
  engine.any_zip64 = engine.any_zip64 || zip64;
  uLong made_by = kMadeByUnix | (zip64 ? 45 : 20);
  uLong flags = is_utf8_beyond_ascii(member.input->stored_name) ? kUtf8NameFlag : 0;
  int rc = zipOpenNewFileInZip4_64(engine.zip, member.input->stored_name.c_str(), &zi, extra, sizeof extra,
                                   extra, sizeof extra, nullptr, member.deflated ? Z_DEFLATED : 0,
                                   member.deflated ? level : 0, 1, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY, nullptr,
                                   0, made_by, flags, zip64 ? 1 : 0);
  if (rc != ZIP_OK) fatal_archive(engine, member.input->path, rc);
}

void write_member_data(ENGINE& engine, const MEMBER_HEADER& member, const unsigned char* data,
                       size_t length) {
  if (zipWriteInFileInZip(engine.zip, data, static_cast<unsigned>(length)) != ZIP_OK) {
    fatal_archive(engine, member.input->path, ZIP_ERRNO);
  }
}

void close_member(ENGINE& engine, const MEMBER_HEADER& member) {
  int rc = zipCloseFileInZipRaw64(engine.zip, member.size, member.crc);
  if (rc != ZIP_OK) fatal_archive(engine, member.input->path, rc);
}

// The compressor for data of this size at the request's level, made at first use. On a file of
// a few KB the fixed cost of each block (its codes chosen and written) is most of the time:
// there, libdeflate's fastest level takes two thirds of the time of level 7 for 0.7% more
// compressed data (1.9% on C headers up to 4 KB), which the archive's smaller headers more than
// make up for against zip -9. Files up to kSmallFile get at most that level.
libdeflate_compressor* compressor_for(ENGINE& engine, int level, size_t size) {
  bool small = size <= kSmallFile && kLibdeflateLevel[level] > kSmallFileLevel;
  libdeflate_compressor*& compressor = small ? engine.small_compressor : engine.compressor;
  if (compressor == nullptr) {
    compressor = libdeflate_alloc_compressor(small ? kSmallFileLevel : kLibdeflateLevel[level]);
    if (compressor == nullptr) fatal(engine, ZIP_ENGINE_MEMORY, "deflate", 0);
  }
  return compressor;
}

// A file that fits the buffer: one read, one CRC, one deflate call into a buffer one byte
// shorter than the data, so a result that does not shrink it is not kept. False when the file
// turned out larger than the buffer (it grew since it was looked at): the stream path takes it.
bool pack_in_memory(ENGINE& engine, MEMBER_HEADER& member, int fd, int level, std::vector<unsigned char>& in,
                    std::vector<unsigned char>& out) {
  // One byte more than its size, to see whether it grew since it was looked at.
  in.resize(static_cast<size_t>(member.info.st_size) + 1);
  ssize_t n = read_full(fd, in.data(), in.size(), static_cast<size_t>(member.info.st_size));
  if (n < 0) fatal(engine, ZIP_ENGINE_READ, member.input->path, errno);
  if (static_cast<size_t>(n) == in.size()) {
    if (in.size() > kBufferBound) return false;
    // It grew: read the rest, up to the bound.
    in.resize(kBufferBound + 1);
    ssize_t more = read_full(fd, in.data() + n, in.size() - static_cast<size_t>(n));
    if (more < 0) fatal(engine, ZIP_ENGINE_READ, member.input->path, errno);
    n += more;
    if (static_cast<size_t>(n) > kBufferBound) return false;
  }
  auto size = static_cast<size_t>(n);
  member.size = size;
  member.crc = libdeflate_crc32(0, in.data(), size);
  size_t compressed = 0;
  if (level > 0 && size > 1) {
    out.resize(size - 1);
    compressed = libdeflate_deflate_compress(compressor_for(engine, level, size), in.data(), size, out.data(),
                                             out.size());
  }
  member.deflated = compressed > 0;
  member.compressed_size = member.deflated ? compressed : size;
  open_member(engine, member, level);
  write_member_data(engine, member, member.deflated ? out.data() : in.data(), member.compressed_size);
  close_member(engine, member);
  return true;
}

// Copies length bytes from fd (at its current offset) into the member; the CRC of what was
// copied goes to *crc. False with errno when reading fails or the file ends early.
bool copy_into_member(ENGINE& engine, const MEMBER_HEADER& member, int fd, uint64_t length,
                      unsigned char* buffer, uint32_t* crc) {
  uint32_t sum = 0;
  while (length > 0) {
    size_t want = length < kChunkBytes ? static_cast<size_t>(length) : kChunkBytes;
    ssize_t n = read_full(fd, buffer, want);
    if (n < 0) return false;
    if (static_cast<size_t>(n) != want) {
      errno = 0;
      return false;
    }
    sum = libdeflate_crc32(sum, buffer, want);
    write_member_data(engine, member, buffer, want);
    length -= want;
  }
  *crc = sum;
  return true;
}

// A file larger than the buffer: deflated piece by piece into the scratch file while its CRC is
// taken, the pieces joined into one stream; then the member is copied from the scratch file, or
// from the input itself when deflate did not shrink it (its CRC taken again: the file must not
// have changed meanwhile). Pieces start without a window: this costs well under 0.1% of the size.
void pack_streamed(ENGINE& engine, MEMBER_HEADER& member, int fd, int level, const std::string& archive,
                   std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  if (lseek(fd, 0, SEEK_SET) != 0) fatal(engine, ZIP_ENGINE_READ, member.input->path, errno);
  in.resize(kBufferBound);
  uint64_t size = 0;
  uint64_t compressed = 0;
  uint32_t crc = 0;
  if (level > 0) {
    open_scratch(engine, archive);
    libdeflate_compressor* compressor = compressor_for(engine, level, kBufferBound);
    out.resize(libdeflate_deflate_compress_bound(compressor, kBufferBound) + kDeflateJoinSlack);
    for (bool end = false; !end;) {
      ssize_t n = read_full(fd, in.data(), kBufferBound);
      if (n < 0) fatal(engine, ZIP_ENGINE_READ, member.input->path, errno);
      end = static_cast<size_t>(n) < kBufferBound;
      if (n == 0) break;
      auto piece = static_cast<size_t>(n);
      crc = libdeflate_crc32(crc, in.data(), piece);
      size += piece;
      size_t have = libdeflate_deflate_compress(compressor, in.data(), piece, out.data(),
                                                out.size() - kDeflateJoinSlack);
      if (have > 0) have = deflate_make_joinable(out.data(), have, out.size());
      if (have == 0) fatal(engine, ZIP_ENGINE_INTERNAL, "deflate failed", 0);
      if (!vorna_write_all(engine.scratch_fd, out.data(), have))
        fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno);
      compressed += have;
    }
    if (!vorna_write_all(engine.scratch_fd, kDeflateFinalEmptyBlock, sizeof kDeflateFinalEmptyBlock))
      fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno);
    compressed += sizeof kDeflateFinalEmptyBlock;
  } else {
    size = static_cast<uint64_t>(member.info.st_size);
  }
  member.size = size;
  member.deflated = level > 0 && compressed < size;
  member.compressed_size = member.deflated ? compressed : size;
  member.crc = crc;
  open_member(engine, member, level);
  uint32_t copied_crc = 0;
  if (member.deflated) {
    if (lseek(engine.scratch_fd, 0, SEEK_SET) != 0 ||
        !copy_into_member(engine, member, engine.scratch_fd, compressed, in.data(), &copied_crc)) {
      fatal(engine, ZIP_ENGINE_TEMP_FILE, "scratch file", errno != 0 ? errno : EIO);
    }
  } else {
    if (lseek(fd, 0, SEEK_SET) != 0 || !copy_into_member(engine, member, fd, size, in.data(), &copied_crc)) {
      if (errno == 0)
        fatal(engine, ZIP_ENGINE_READ, member.input->path + ": the file shrank while it was read", 0);
      fatal(engine, ZIP_ENGINE_READ, member.input->path, errno);
    }
    if (level > 0 && copied_crc != crc) {
      fatal(engine, ZIP_ENGINE_READ, member.input->path + ": the file changed while it was read", 0);
    }
    member.crc = copied_crc;
  }
  close_member(engine, member);
}

bool left_out(int fd, const INPUT_FILE& input) {
  if (fd >= 0) close(fd);
  fprintf(stderr, "zip warning: left out: not the regular file selected (%s)\n",
          log_safe_text(input.path.c_str()).c_str());
  return false;
}

// Adds the input as a member; false when it is left out. O_NONBLOCK: whatever was swapped in at
// the name after it was chosen (a FIFO), the open returns at once.
bool add_member(ENGINE& engine, const INPUT_FILE& input, int level, const std::string& archive,
                std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  int fd = open(input.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (input.checked ? O_NOFOLLOW : 0));
  if (fd < 0 && input.checked) return left_out(fd, input);
  if (fd < 0) fatal(engine, ZIP_ENGINE_OPEN, input.path, errno);
  engine.input_fd = fd;
  MEMBER_HEADER member{&input, {}, false, 0, 0, 0};
  if (fstat(fd, &member.info) != 0) fatal(engine, ZIP_ENGINE_READ, input.path, errno);
  if (!S_ISREG(member.info.st_mode) || (input.checked && (member.info.st_dev != input.identity.device ||
                                                          member.info.st_ino != input.identity.inode))) {
    return left_out(fd, input);
  }
  bool done = static_cast<uint64_t>(member.info.st_size) <= kBufferBound &&
              pack_in_memory(engine, member, fd, level, in, out);
  if (!done) pack_streamed(engine, member, fd, level, archive, in, out);
  engine.input_fd = -1;
  close(fd);
  return true;
}

void read_back(ENGINE& engine, uint64_t offset, unsigned char* data, size_t length) {
  if (pread(engine.out.fd, data, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
    fatal(engine, ZIP_ENGINE_WRITE, "reading back the archive", errno != 0 ? errno : EIO);
  }
}

void write_back(ENGINE& engine, uint64_t offset, const unsigned char* data, size_t length) {
  if (pwrite(engine.out.fd, data, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
    fatal(engine, ZIP_ENGINE_WRITE, "archive", errno != 0 ? errno : ENOSPC);
  }
}

// Mends two things minizip leaves out, once the archive is closed. It writes zip64 end records
// only for an archive past 4 GiB, but readers need them for 65535 members and more too (the old
// record's 16-bit counts then say 0xFFFF); and it overwrites "version made by" with a bare 4.5
// in the central entry of every zip64 member, losing the Unix system byte that tells readers the
// mode bits are there.
void finish_end_records(ENGINE& engine, uint64_t count) {
  constexpr size_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56;
  uint64_t end = engine.out.position;
  unsigned char tail[kLocatorSize + kEndSize];
  if (end < sizeof tail) return;  // an empty archive: nothing to mend
  read_back(engine, end - sizeof tail, tail, sizeof tail);
  const unsigned char* eocd = tail + kLocatorSize;
  if (vorna_get_le(eocd, 4) != 0x06054b50)
    fatal(engine, ZIP_ENGINE_INTERNAL, "no end of central directory", 0);
  bool has_zip64_end = vorna_get_le(tail, 4) == 0x07064b50;
  uint64_t directory = vorna_get_le(eocd + 16, 4);
  uint64_t directory_size = vorna_get_le(eocd + 12, 4);
  if (has_zip64_end) {
    unsigned char record[kZip64EndSize];
    read_back(engine, vorna_get_le(tail + 8, 8), record, sizeof record);
    directory_size = vorna_get_le(record + 40, 8);
    directory = vorna_get_le(record + 48, 8);
  }
  // Members from 4 GiB into the archive have zip64 records too.
  if (engine.any_zip64 || end >= kZip32Limit) {
    for (uint64_t at = directory; at < directory + directory_size;) {
      unsigned char header[46];
      read_back(engine, at, header, sizeof header);
      if (vorna_get_le(header, 4) != 0x02014b50)
        fatal(engine, ZIP_ENGINE_INTERNAL, "bad central directory", 0);
      if (header[5] != kMadeByUnix >> 8) {
        header[5] = kMadeByUnix >> 8;
        write_back(engine, at + 5, header + 5, 1);
      }
      at += sizeof header + vorna_get_le(header + 28, 2) + vorna_get_le(header + 30, 2) +
            vorna_get_le(header + 32, 2);
    }
  }
  if (has_zip64_end || count < 0xFFFF) return;
  unsigned char records[kZip64EndSize + kLocatorSize + kEndSize] = {};
  unsigned char* record = records;
  vorna_put_le(record, 0x06064b50, 4);
  vorna_put_le(record + 4, kZip64EndSize - 12, 8);
  vorna_put_le(record + 12, kMadeByUnix | 45, 2);
  vorna_put_le(record + 14, 45, 2);
  vorna_put_le(record + 24, count, 8);
  vorna_put_le(record + 32, count, 8);
  vorna_put_le(record + 40, directory_size, 8);
  vorna_put_le(record + 48, directory, 8);
  unsigned char* locator = records + kZip64EndSize;
  vorna_put_le(locator, 0x07064b50, 4);
  vorna_put_le(locator + 8, end - kEndSize, 8);
  vorna_put_le(locator + 16, 1, 4);
  unsigned char* last = locator + kLocatorSize;
  memcpy(last, eocd, kEndSize);
  vorna_put_le(last + 8, 0xFFFF, 2);
  vorna_put_le(last + 10, 0xFFFF, 2);
  write_back(engine, end - kEndSize, records, sizeof records);
}

}  // namespace

namespace {

int pack(ENGINE& engine, const ZIP_PACK_REQUEST& request) {
  if (request.level < 0 || request.level > 9) {
    fatal(engine, ZIP_ENGINE_ARGUMENTS, "level " + std::to_string(request.level), 0);
  }
  if (request.archive.empty()) fatal(engine, ZIP_ENGINE_ARGUMENTS, "no archive named", 0);
  std::vector<INPUT_FILE> inputs = collect_inputs(engine, request);
  std::string written = create_output(engine, request);
  engine.zip = static_cast<zipFile>(fd_stream_open_writer(&engine.out));
  if (engine.zip == nullptr) fatal(engine, ZIP_ENGINE_MEMORY, request.archive, 0);
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  uint64_t members = 0;
  for (const INPUT_FILE& input : inputs) {
    if (add_member(engine, input, request.level, request.archive, in, out)) ++members;
  }
  int rc = zipClose(engine.zip, nullptr);
  engine.zip = nullptr;
  if (rc != ZIP_OK) fatal_archive(engine, request.archive, rc);
  finish_end_records(engine, members);
  if (engine.compressor != nullptr) libdeflate_free_compressor(engine.compressor);
  engine.compressor = nullptr;
  if (engine.small_compressor != nullptr) libdeflate_free_compressor(engine.small_compressor);
  engine.small_compressor = nullptr;
  if (engine.scratch_fd >= 0) close(engine.scratch_fd);
  engine.scratch_fd = -1;
  if (fsync(engine.out.fd) != 0) fatal(engine, ZIP_ENGINE_WRITE, request.archive, errno);
  int fd = engine.out.fd;
  engine.out.fd = -1;
  if (close(fd) != 0) fatal(engine, ZIP_ENGINE_WRITE, request.archive, errno);
  if (written != request.archive && rename(written.c_str(), request.archive.c_str()) != 0) {
    fatal(engine, ZIP_ENGINE_WRITE, request.archive, errno);
  }
  return ZIP_ENGINE_OK;
}

}  // namespace

int zip_engine_pack(const ZIP_PACK_REQUEST& request) {
  ENGINE engine;
  try {
    return pack(engine, request);
  } catch (const ENGINE_FAILURE& failure) {
    undo(engine);
    return failure.status;
  }
}
