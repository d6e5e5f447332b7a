// Formatting into strings of any length, the signal-safe decimal digits and the little-endian
// numbers.
#include "lib/base/format_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/base/little_endian.h"

namespace {

TEST(FormatText, WholeTextOfAnyLength) {
  const std::string long_word(5000, 'w');
  struct CASE {
    const char* name;
    std::string got;
    std::string expected;
  };
  const CASE cases[] = {
      {"plain", vorna_format("plain"), "plain"},
      {"empty", vorna_format("%s", ""), ""},
      {"numbers", vorna_format("%d %f %e", -3, 1.5, 0.25), "-3 1.500000 2.500000e-01"},
      {"longer than any buffer", vorna_format("<%s>", long_word.c_str()), "<" + long_word + ">"},
      {"a NUL byte in the text", vorna_format("a%cb", 0), std::string("a\0b", 3)},
  };
  for (const CASE& c : cases) EXPECT_EQ(c.expected, c.got) << c.name;
}

TEST(FormatText, AppendKeepsWhatIsThere) {
  std::string out = "start ";
  EXPECT_TRUE(vorna_append_format(out, "%d", 42));
  EXPECT_TRUE(vorna_append_format(out, "%s", ""));
  EXPECT_TRUE(vorna_append_format(out, " %s", std::string(3000, 'z').c_str()));
  EXPECT_EQ("start 42 " + std::string(3000, 'z'), out);
  // A wide character that the C locale cannot convert: refused, and nothing appended.
  const wchar_t unconvertible[] = {0x100, 0};
  EXPECT_FALSE(vorna_append_format(out, "%ls", unconvertible));
  EXPECT_EQ("start 42 " + std::string(3000, 'z'), out);
  EXPECT_EQ("", vorna_format("%ls", unconvertible));
}

TEST(FormatDecimal, DigitsSignAndRoom) {
  struct CASE {
    long long value;
    size_t size;
    const char* expected;  // "" when it does not fit
  };
  const CASE cases[] = {
      {0, 16, "0"},
      {7, 16, "7"},
      {-7, 16, "-7"},
      {1234567890123LL, 24, "1234567890123"},
      {LLONG_MAX, 24, "9223372036854775807"},
      {LLONG_MIN, 24, "-9223372036854775808"},
      {12345, 6, "12345"},  // exactly the room: five digits and the NUL
      {12345, 5, ""},       // one byte short
      {-1, 2, ""},
      {-1, 3, "-1"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.value);
    char out[32];
    std::memset(out, 'x', sizeof out);
    const size_t n = vorna_format_decimal(out, c.size, c.value);
    EXPECT_STREQ(c.expected, out);
    EXPECT_EQ(std::strlen(c.expected), n);
  }
  char none = 'x';
  EXPECT_EQ(0u, vorna_format_decimal(&none, 0, 5));
  EXPECT_EQ('x', none);  // no room at all: nothing written
}

TEST(LittleEndian, BytesLeastSignificantFirst) {
  struct CASE {
    uint64_t value;
    int bytes;
    std::string stored;
  };
  const CASE cases[] = {
      {0x12, 1, "\x12"},
      {0x0304, 2, "\x04\x03"},
      {0x06054b50, 4, "\x50\x4b\x05\x06"},
      {0xfedcba9876543210ULL, 8, "\x10\x32\x54\x76\x98\xba\xdc\xfe"},
      {0x1122334455ULL, 4, "\x55\x44\x33\x22"},  // the low bytes only
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.bytes);
    unsigned char p[8] = {};
    vorna_put_le(p, c.value, c.bytes);
    EXPECT_EQ(c.stored, std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(c.bytes)));
    const uint64_t mask = c.bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * c.bytes)) - 1;
    EXPECT_EQ(c.value & mask, vorna_get_le(p, c.bytes));
  }
}

}  // namespace
