// Where a piece's last block starts and ends is found by walking its blocks: stored blocks by
// their lengths, coded ones by decoding every symbol (nothing is written out; the lengths of
// matches and their distances are only skipped). The walk checks the piece as far as it reads it:
// a reserved block type, a code that does not decode, a stored block whose lengths disagree, or a
// stream that runs past the data or ends before its last byte make it no piece.
#include "zip/deflate_join.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the stream's bits, lowest first, as deflate packs them; past the end it reads zeros and
// says so in overrun().
class BIT_READER {
 public:
  BIT_READER(const unsigned char* data, size_t length) : data_(data), length_(length) {}

  // The next count bits (count <= 24), not consumed.
  uint32_t peek(unsigned count) const {
    size_t byte = static_cast<size_t>(position_ >> 3);
    uint32_t window = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (byte + 4 <= length_) {
      memcpy(&window, data_ + byte, 4);
    } else
#endif
    {
      for (size_t k = 0; k < 4; ++k) {
        uint32_t b = byte + k < length_ ? data_[byte + k] : 0;
        window |= b << (8 * k);
      }
    }
    return (window >> (position_ & 7)) & ((uint32_t{1} << count) - 1);
  }
  void skip(uint64_t count) { position_ += count; }
  uint32_t take(unsigned count) {
    uint32_t value = peek(count);
    skip(count);
    return value;
  }
  void align() { position_ = (position_ + 7) & ~uint64_t{7}; }
  uint64_t position() const { return position_; }
  bool overrun() const { return position_ > uint64_t{length_} * 8; }

 private:
  const unsigned char* data_;
  size_t length_;
  uint64_t position_ = 0;
};

// A canonical prefix code as one table indexed by the next max_bits bits of the stream: each
// entry holds the symbol and the code's length; kNoCode where no code starts with those bits.
struct PREFIX_CODE {
  static constexpr uint32_t kNoCode = 0xFFFFFFFF;
  std::vector<uint32_t> table;
  unsigned max_bits = 0;

  // From the code lengths of symbols 0..count-1 (0: not used). False for lengths that no prefix
  // code has (an over-full set); an incomplete set is allowed, its missing codes decode to nothing.
  bool build(const uint8_t* lengths, size_t count) {
    unsigned per_length[16] = {};
    max_bits = 0;
    for (size_t s = 0; s < count; ++s) {
      per_length[lengths[s]]++;
      if (lengths[s] > max_bits) max_bits = lengths[s];
    }
    per_length[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    int64_t left = 1;
    for (unsigned bits = 1; bits <= 15; ++bits) {
      left = left * 2 - per_length[bits];
      if (left < 0) return false;
      code = (code + per_length[bits - 1]) << 1;
      next[bits] = code;
    }
    table.assign(size_t{1} << max_bits, kNoCode);
    for (size_t s = 0; s < count; ++s) {
      unsigned bits = lengths[s];
      if (bits == 0) continue;
      uint32_t c = next[bits]++;
      uint32_t reversed = 0;
      for (unsigned k = 0; k < bits; ++k) reversed |= ((c >> k) & 1) << (bits - 1 - k);
      for (size_t at = reversed; at < table.size(); at += size_t{1} << bits) {
        table[at] = static_cast<uint32_t>(s) | bits << 16;
      }
    }
    return true;
  }

  // The next symbol, consumed; -1 where no code matches.
  int decode(BIT_READER& in) const {
    uint32_t entry = table[in.peek(max_bits)];
    if (entry == kNoCode) return -1;
    in.skip(entry >> 16);
    return static_cast<int>(entry & 0xFFFF);
  }
};

// Extra bits of the length symbols 257..285 and of the distance symbols 0..29.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned kDistanceExtra(int symbol) {
  return symbol < 4 ? 0 : static_cast<unsigned>(symbol / 2 - 1);
}

// The order in which a dynamic block lists the lengths of the code-length code.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool read_dynamic_codes(BIT_READER& in, PREFIX_CODE& literals, PREFIX_CODE& distances) {
  unsigned literal_count = in.take(5) + 257;
  unsigned distance_count = in.take(5) + 1;
  unsigned length_count = in.take(4) + 4;
  if (literal_count > 286 || distance_count > 30) return false;
  uint8_t code_lengths[19] = {};
  for (unsigned k = 0; k < length_count; ++k)
    code_lengths[kCodeLengthOrder[k]] = static_cast<uint8_t>(in.take(3));
  PREFIX_CODE lengths_code;
  if (!lengths_code.build(code_lengths, 19)) return false;
  uint8_t lengths[286 + 30] = {};
  for (unsigned at = 0; at < literal_count + distance_count;) {
    int symbol = lengths_code.decode(in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 16) {
      lengths[at++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (symbol == 16) {
      if (at == 0) return false;
      value = lengths[at - 1];
      repeat = 3 + in.take(2);
    } else if (symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (at + repeat > literal_count + distance_count) return false;
    memset(lengths + at, value, repeat);
    at += repeat;
  }
  if (lengths[256] == 0) return false;  // no end code
  return literals.build(lengths, literal_count) && distances.build(lengths + literal_count, distance_count);
}

void fixed_codes(PREFIX_CODE& literals, PREFIX_CODE& distances) {
  uint8_t lengths[288];
  memset(lengths, 8, 144);
  memset(lengths + 144, 9, 112);
  memset(lengths + 256, 7, 24);
  memset(lengths + 280, 8, 8);
  literals.build(lengths, 288);
  memset(lengths, 5, 30);
  distances.build(lengths, 30);
}

// Skips one coded block's symbols up to and including its end code.
bool skip_symbols(BIT_READER& in, const PREFIX_CODE& literals, const PREFIX_CODE& distances) {
  for (;;) {
    int symbol = literals.decode(in);
    if (symbol < 0 || in.overrun()) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    in.skip(kLengthExtra[symbol - 257]);
    int distance = distances.decode(in);
    if (distance < 0 || distance > 29) return false;
    in.skip(kDistanceExtra(distance));
  }
}

}  // namespace

size_t deflate_make_joinable(unsigned char* data, size_t length, size_t capacity) {
  if (capacity < length + kDeflateJoinSlack) return 0;
  BIT_READER in(data, length);
  PREFIX_CODE literals;
  PREFIX_CODE distances;
  uint64_t final_bit = 0;
  for (bool final = false; !final;) {
    final_bit = in.position();
    final = in.take(1) != 0;
    unsigned type = in.take(2);
    if (type == 0) {
      in.align();
      uint32_t size = in.take(16);
      uint32_t check = in.take(16);
      if ((size ^ check) != 0xFFFF) return 0;
      in.skip(uint64_t{size} * 8);
    } else if (type == 1 || type == 2) {
      if (type == 1) {
        fixed_codes(literals, distances);
      } else if (!read_dynamic_codes(in, literals, distances)) {
        return 0;
      }
      if (!skip_symbols(in, literals, distances)) return 0;
    } else {
      return 0;
    }
    if (in.overrun()) return 0;
  }
  uint64_t end = in.position();
  uint64_t padding = uint64_t{length} * 8 - end;
  if (padding >= 8) return 0;  // the stream ends before the data do
  data[final_bit >> 3] &= static_cast<unsigned char>(~(1u << (final_bit & 7)));
  if (padding > 0) data[length - 1] &= static_cast<unsigned char>((1u << (8 - padding)) - 1);
  // The empty stored block: three zero header bits right behind the last block (in its padding
  // when there is room, else in one more byte), then its lengths from the next byte boundary.
  size_t at = length;
  if (padding < 3) data[at++] = 0;
  const unsigned char lengths[4] = {0x00, 0x00, 0xFF, 0xFF};
  memcpy(data + at, lengths, sizeof lengths);
  return at + sizeof lengths;
}
