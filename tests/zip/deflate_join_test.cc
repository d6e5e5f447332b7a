// Pieces deflated one by one by libdeflate, made joinable and followed by the final empty block,
// must inflate with zlib (as unzip and Python's zipfile do) to the pieces' data in order, ending
// exactly where the joined stream ends; what is no complete deflate stream is refused untouched.
#include "zip/deflate_join.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

using BYTES = std::vector<unsigned char>;

BYTES random_data(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  BYTES data(n);
  for (unsigned char& c : data) c = static_cast<unsigned char>(gen());
  return data;
}

BYTES text_data(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  static const char* const kWords[] = {"energy", "step", "converged", "residual", "sample", "=", "\n"};
  std::string s;
  while (s.size() < n) s += std::string(kWords[gen() % 7]) + " " + std::to_string(gen() % 1000) + " ";
  return BYTES(s.begin(), s.begin() + static_cast<long>(n));
}

// Text with a random stretch in the middle: coded blocks around stored ones.
BYTES mixed_data(size_t n, uint32_t seed) {
  BYTES data = text_data(n, seed);
  BYTES noise = random_data(n / 3, seed + 1);
  std::copy(noise.begin(), noise.end(), data.begin() + static_cast<long>(n / 3));
  return data;
}

BYTES deflated(libdeflate_compressor* compressor, const BYTES& data) {
  BYTES out(libdeflate_deflate_compress_bound(compressor, data.size()) + kDeflateJoinSlack);
  size_t length = libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size());
  EXPECT_GT(length, 0u);
  out.resize(length);
  return out;
}

// Inflates a raw deflate stream with zlib; false unless it ends exactly at the end of the input.
bool inflate_whole(const BYTES& stream, BYTES* data) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  unsigned char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    data->insert(data->end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

struct PIECES_CASE {
  const char* name;
  BYTES (*make)(size_t n, uint32_t seed);
  std::vector<size_t> sizes;  // of the pieces, in order
};

const PIECES_CASE kPiecesCases[] = {
    {"text", text_data, {700000, 1, 300000, 4096}},
    {"random: stored blocks", random_data, {200000, 65535, 65536, 3}},
    {"text and random in one piece", mixed_data, {900000, 500000}},
    {"one byte again and again", [](size_t n, uint32_t) { return BYTES(n, 'x'); }, {100000, 7, 1, 258}},
    {"empty pieces", text_data, {0, 5000, 0}},
};

TEST(DeflateJoin, JoinedPiecesInflateToTheirDataInOrder) {
  size_t short_padding = 0;  // pieces that took one more byte for the stored block's header
  size_t long_padding = 0;   // pieces whose padding held it
  for (int level : {1, 6, 7, 12}) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    ASSERT_NE(compressor, nullptr);
    for (const PIECES_CASE& c : kPiecesCases) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      BYTES expected;
      BYTES stream;
      uint32_t seed = 1;
      for (size_t size : c.sizes) {
        BYTES data = c.make(size, seed++);
        expected.insert(expected.end(), data.begin(), data.end());
        BYTES piece = deflated(compressor, data);
        size_t length = piece.size();
        piece.resize(length + kDeflateJoinSlack);
        size_t joinable = deflate_make_joinable(piece.data(), length, piece.size());
        ASSERT_TRUE(joinable == length + 4 || joinable == length + 5) << joinable << " from " << length;
        (joinable == length + 5 ? short_padding : long_padding)++;
        stream.insert(stream.end(), piece.begin(), piece.begin() + static_cast<long>(joinable));
      }
      stream.insert(stream.end(), kDeflateFinalEmptyBlock, kDeflateFinalEmptyBlock + 2);
      BYTES inflated;
      ASSERT_TRUE(inflate_whole(stream, &inflated));
      EXPECT_TRUE(inflated == expected) << inflated.size() << " bytes, expected " << expected.size();
    }
    libdeflate_free_compressor(compressor);
  }
  // Both ways of ending a piece were taken.
  EXPECT_GT(short_padding, 0u);
  EXPECT_GT(long_padding, 0u);
}

// What is no complete stream ending in its last byte, or has no room behind it, is refused and
// left as it was.
TEST(DeflateJoin, WhatIsNoCompleteStreamIsRefusedUntouched) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  ASSERT_NE(compressor, nullptr);
  const BYTES whole = deflated(compressor, text_data(100000, 3));
  libdeflate_free_compressor(compressor);
  struct CASE {
    const char* name;
    BYTES data;
    size_t room;  // capacity beyond the data
  };
  BYTES cut(whole.begin(), whole.end() - 10);
  BYTES trailing = whole;
  trailing.push_back(0);
  BYTES reserved_type = {0x07, 0x00};  // final block of the reserved type 3
  BYTES stored_mismatch = {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'};
  const CASE cases[] = {
      {"cut short", cut, kDeflateJoinSlack},
      {"a byte behind the end", trailing, kDeflateJoinSlack},
      {"random bytes", random_data(5000, 9), kDeflateJoinSlack},
      {"reserved block type", reserved_type, kDeflateJoinSlack},
      {"stored lengths that disagree", stored_mismatch, kDeflateJoinSlack},
      {"no room behind it", whole, kDeflateJoinSlack - 1},
      {"empty", {}, kDeflateJoinSlack},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    BYTES buffer = c.data;
    buffer.resize(c.data.size() + c.room, 0xAA);
    BYTES before = buffer;
    EXPECT_EQ(deflate_make_joinable(buffer.data(), c.data.size(), buffer.size()), 0u);
    EXPECT_TRUE(buffer == before);
  }
}

}  // namespace
