// The end-of-central-directory record is found by a backward search over the last 64 KiB and
// 22 bytes (the record and the longest comment); a ZIP64 locator just before it points at the
// ZIP64 record with the full counts. Every length read from the file is checked against the
// file's size before it is used.
#include "tools/jobcheck/zip_listing.h"

#include <cstdint>
#include <cstdio>

#include "lib/base/little_endian.h"
#include "tools/jobcheck/regular_file.h"

namespace {

// The signatures are compared as little-endian numbers, so 0x06054b50 is the byte sequence 50 4b
// 05 06 in the file.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr long kEndSize = 22;
constexpr long kZip64LocatorSize = 20;
constexpr long kZip64EndSize = 56;
constexpr long kCentralSize = 46;
constexpr long kMaxComment = 65535;
// The directory is read into memory whole, so this limit (268435456 bytes) also bounds what one
// archive can make the checker allocate.
constexpr uint64_t kMaxDirectory = 256u << 20;  // more than any real job's archive needs
constexpr unsigned kUnixHost = 3;

// Owns the open file and its size. read needs is_open to have been true, because a size_ of -1
// would turn into a huge unsigned limit.
class ARCHIVE_FILE {
 public:
  explicit ARCHIVE_FILE(const std::string& path) : f_(open_regular_file(path)) {
    // size_ stays -1 when opening or seeking fails, and ftell gives -1 on failure too, so is_open
    // covers all three.
    if (f_ && std::fseek(f_, 0, SEEK_END) == 0) size_ = std::ftell(f_);
  }
  ~ARCHIVE_FILE() {
    if (f_) std::fclose(f_);
  }
  // A copy would close the same FILE a second time.
  ARCHIVE_FILE(const ARCHIVE_FILE&) = delete;
  ARCHIVE_FILE& operator=(const ARCHIVE_FILE&) = delete;

  bool is_open() const { return f_ && size_ >= 0; }
  long size() const { return size_; }
  bool read(uint64_t offset, uint64_t length, std::vector<unsigned char>& out) {
    // Subtracting instead of adding offset and length avoids overflow with 64-bit values from the
    // file: at size 100 and offset 90, a length of 20 exceeds the remaining 10 and is refused
    // before out grows.
    if (offset > static_cast<uint64_t>(size_) || length > static_cast<uint64_t>(size_) - offset) {
      return false;
    }
    out.resize(length);
    if (std::fseek(f_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return length == 0 || std::fread(out.data(), 1, length, f_) == length;
  }

 private:
  FILE* f_;
  long size_ = -1;
};

int fail(std::string& error, const char* why) {
  error = why;
  return -1;
}

}  // namespace

int list_zip_members(const std::string& path, std::vector<ZIP_MEMBER>& members, std::string& error) {
  members.clear();
  ARCHIVE_FILE file(path);
  if (!file.is_open()) return fail(error, "it cannot be read");
  if (file.size() < kEndSize) return fail(error, "it is too short for a ZIP archive");
  // At most 65557 bytes: a file of 100000 bytes is read from offset 34443 on.
  const long tail_size = file.size() < kEndSize + kMaxComment ? file.size() : kEndSize + kMaxComment;
  const uint64_t tail_start = static_cast<uint64_t>(file.size() - tail_size);
  std::vector<unsigned char> tail;
  if (!file.read(tail_start, tail_size, tail)) return fail(error, "it cannot be read");
  long end = -1;
  // Starting 22 bytes before the end keeps the whole fixed record inside tail, so the field reads
  // below need no further check.
  for (long i = tail_size - kEndSize; i >= 0; --i) {
    if (vorna_get_le(&tail[i], 4) == kEndSignature) {
      end = i;
      break;
    }
  }
  if (end < 0) return fail(error, "it has no ZIP central directory");
  uint64_t count = vorna_get_le(&tail[end + 10], 2);
  uint64_t dir_size = vorna_get_le(&tail[end + 12], 4);
  uint64_t dir_offset = vorna_get_le(&tail[end + 16], 4);
  // The test on end comes first because the index end - 20 must not go below zero.
  if (end >= kZip64LocatorSize && vorna_get_le(&tail[end - kZip64LocatorSize], 4) == kZip64LocatorSignature) {
    std::vector<unsigned char> record;
    uint64_t record_offset = vorna_get_le(&tail[end - kZip64LocatorSize + 8], 8);
    if (!file.read(record_offset, kZip64EndSize, record) ||
        vorna_get_le(record.data(), 4) != kZip64EndSignature) {
      return fail(error, "its ZIP64 directory record is damaged");
    }
    count = vorna_get_le(&record[32], 8);
    dir_size = vorna_get_le(&record[40], 8);
    dir_offset = vorna_get_le(&record[48], 8);
  }
  if (dir_size > kMaxDirectory) return fail(error, "its central directory is too large");
  std::vector<unsigned char> dir;
  if (!file.read(dir_offset, dir_size, dir)) return fail(error, "its central directory is cut short");
  size_t p = 0;
  // count is the file's claim, but a false one cannot run on: each round uses up at least 46 bytes
  // of dir or fails. A count of 0 gives an empty list and success.
  for (uint64_t i = 0; i < count; ++i) {
    // p does not pass dir.size(), as the entry test below holds before p moves, so the subtraction
    // cannot wrap.
    if (dir.size() - p < static_cast<size_t>(kCentralSize) || vorna_get_le(&dir[p], 4) != kCentralSignature) {
      members.clear();
      return fail(error, "its central directory is damaged");
    }
    const unsigned made_by = static_cast<unsigned>(vorna_get_le(&dir[p + 4], 2));
    const size_t name_length = vorna_get_le(&dir[p + 28], 2);
    const size_t extra_length = vorna_get_le(&dir[p + 30], 2);
    const size_t comment_length = vorna_get_le(&dir[p + 32], 2);
    const uint64_t attributes = vorna_get_le(&dir[p + 38], 4);
    const size_t entry = kCentralSize + name_length + extra_length + comment_length;
    if (dir.size() - p < entry) {
      members.clear();
      return fail(error, "its central directory is damaged");
    }
    ZIP_MEMBER member;
    member.name.assign(reinterpret_cast<const char*>(&dir[p + kCentralSize]), name_length);
    // The upper 16 bits hold the Unix mode: attributes of 0x81a40000 give 0x81a4, which is
    // 0100644.
    member.mode = static_cast<unsigned>(attributes >> 16);
    member.has_mode = (made_by >> 8) == kUnixHost && member.mode != 0;
    members.push_back(member);
    p += entry;
  }
  return 0;
}
