// Tests for the text stream's three back ends.
#include "lib/text/text_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/text/mfile.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::stream_with;

// At the end of the text read_char keeps returning -1 and must not move past the terminator,
// however often it is called.
TEST(TextIoRead, MemoryCharactersAndPushBack) {
  TEXT_IO io;
  io.init_read_buffer("ab");
  EXPECT_EQ('a', io.read_char());
  EXPECT_EQ('b', io.read_char());
  EXPECT_EQ('b', io.unget_char('b'));
  EXPECT_EQ('b', io.read_char());
  for (int i = 0; i < 3; i++) EXPECT_EQ(-1, io.read_char());
  // Pushing back the end changes nothing.
  EXPECT_EQ(-1, io.unget_char(-1));
  EXPECT_EQ(-1, io.read_char());
}

// In memory the byte 0xFF reads as -1, the same value as the end of the text. The position still
// moves on, as the 'z' after it shows, so -1 alone does not prove that the text is used up.
TEST(TextIoRead, MemoryHighBytesAreSigned) {
  TEXT_IO io;
  io.init_read_buffer("\xE9\xFFz");
  EXPECT_EQ(static_cast<signed char>('\xE9'), io.read_char());
  EXPECT_EQ(-1, io.read_char());  // 0xFF as a signed char
  EXPECT_EQ('z', io.read_char());
}

// A stream gives 0xFF as 255, distinct from -1. The end shows in is_eof once a read has run into
// it.
TEST(TextIoRead, StreamCharactersAndPushBack) {
  FILE* f = stream_with("a\xFF");
  ASSERT_NE(nullptr, f);
  TEXT_IO io;
  io.init_file(f);
  EXPECT_FALSE(io.is_eof());
  EXPECT_EQ('a', io.read_char());
  EXPECT_EQ(255, io.read_char());
  EXPECT_EQ(255, io.unget_char(255));
  EXPECT_EQ(255, io.read_char());
  EXPECT_EQ(-1, io.read_char());
  EXPECT_TRUE(io.is_eof());
  fclose(f);
}

// Only a stream counts for is_eof: a memory buffer with unread text also reports the end, so loops
// over memory must go by the results of the reads.
TEST(TextIoRead, NoStreamIsAtEof) {
  TEXT_IO io;
  EXPECT_TRUE(io.is_eof());
  EXPECT_EQ(-1, io.read_char());
  io.init_read_buffer("x");
  EXPECT_TRUE(io.is_eof());
}

// From memory a line is returned only if its newline is there: "one\ntwo" yields one line and
// "two" is lost.
TEST(TextIoReadLine, Memory) {
  struct {
    const char* text;
    int size;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo", 256, {"one\n"}},
      {"one\ntwo\n", 256, {"one\n", "two\n"}},
      {"\n\nx\n", 256, {"\n", "\n", "x\n"}},
      {"abcdef\nxy\n", 4, {"abc", "xy\n"}},  // the rest of a long line is dropped
      {"", 256, {}},
      {"no newline", 256, {}},
  };
  for (const auto& c : cases) {
    TEXT_IO io;
    io.init_read_buffer(c.text);
    std::vector<std::string> lines;
    char buf[256];
    while (io.read_line(buf, c.size)) lines.emplace_back(buf);
    EXPECT_EQ(c.lines, lines) << c.text;
  }
}

TEST(TextIoReadLine, StreamDeliversLongLinesInPiecesAndLastLine) {
  FILE* f = stream_with("abcdef\ntwo");
  ASSERT_NE(nullptr, f);
  TEXT_IO io;
  io.init_file(f);
  char buf[8];
  std::vector<std::string> lines;
  while (io.read_line(buf, 4)) lines.emplace_back(buf);
  EXPECT_EQ((std::vector<std::string>{"abc", "def", "\n", "two"}), lines);
  fclose(f);
}

// The result is the formatted length, not what was stored: the second call returns 6 although just
// "efg" fits beside "abcd" and the terminator in 8 bytes.
TEST(TextIoPrintf, WriteBufferAppendsAndCutsOff) {
  char buf[16];
  memset(buf, 'Z', sizeof buf);
  TEXT_IO io;
  io.init_write_buffer(buf, 8);
  EXPECT_STREQ("", buf);
  EXPECT_EQ(4, io.printf("%s", "abcd"));
  EXPECT_EQ(6, io.printf("%s", "efghij"));
  EXPECT_STREQ("abcdefg", buf);
  EXPECT_EQ('Z', buf[8]);
  io.printf("more");
  EXPECT_STREQ("abcdefg", buf);
}

TEST(TextIoPrintf, StreamAndMfileBackEnds) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  TEXT_IO io;
  io.init_file(f);
  EXPECT_EQ(8, io.printf("<n>%d</n>", 5));
  // C requires repositioning between writing to a stream and reading from it.
  rewind(f);
  char line[32] = "";
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("<n>5</n>", line);

  // The MFILE takes precedence over the stream.
  MFILE mf;
  io.init_mfile(&mf);
  EXPECT_EQ(3, io.printf("%s", "abc"));
  EXPECT_STREQ("abc", mf.buf);
  // The position is still 8, where fgets left it after "<n>5</n>", so "abc" did not reach the
  // stream.
  EXPECT_EQ(8, ftell(f));
  fclose(f);
}

}  // namespace
