// Tests for the in-memory output buffer and its one-piece write to disk.
#include "lib/text/mfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Copies exactly len bytes, so a NUL inside the content shows as a difference instead of ending
// the comparison. Needs a non-null buf, so it can't be called right after take_buffer() or
// close().
std::string content(const MFILE& m) { return std::string(m.buf, static_cast<size_t>(m.len)); }

TEST(Mfile, AppendsFromEveryWriter) {
  MFILE m;
  EXPECT_EQ(0, m.len);
  // write() returns whole items, not bytes: the first call takes only "abc" of the six characters,
  // the second adds 2 * 2 = 4 bytes but returns 2.
  EXPECT_EQ(3u, m.write("abcdef", 1, 3));
  EXPECT_EQ(2u, m.write("xyxy", 2, 2));
  EXPECT_EQ(4, m.puts("<a/>"));
  EXPECT_EQ('\n', m._putchar('\n'));
  // The result counts only what this call added: 9 characters of "<n>42</n>" plus "!" make 10.
  EXPECT_EQ(10, m.printf("<n>%d</n>%s", 42, "!"));
  EXPECT_EQ("abcxyxy<a/>\n<n>42</n>!", content(m));
  // The terminator sits at buf[len] and is not counted in len.
  EXPECT_EQ('\0', m.buf[m.len]);
  EXPECT_EQ(static_cast<int>(strlen(m.buf)), m.len);
}

TEST(Mfile, PutcharReturnsSignedValue) {
  MFILE m;
  // 0xE9 is 233, which as a signed char is 233 - 256 = -23; the stored byte is unchanged.
  EXPECT_EQ(-23, m._putchar(0xE9));
  EXPECT_EQ("\xE9", content(m));
}

TEST(Mfile, GrowsPastInitialSize) {
  MFILE m;
  std::string chunk(1000, 'k');
  for (int i = 0; i < 200; i++) m.puts(chunk.c_str());
  EXPECT_EQ(200000, m.len);
  EXPECT_EQ(std::string(200000, 'k'), content(m));
}

TEST(Mfile, VprintfLimit) {
  MFILE m;
  // 99999 characters and their terminator fill the 100000-byte limit exactly; one character more
  // is refused.
  std::string fits(99999, 'f');
  EXPECT_EQ(99999, m.printf("%s", fits.c_str()));
  EXPECT_EQ(99999, m.len);

  std::string too_long(100000, 'g');
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, m.printf("%s", too_long.c_str()));
  EXPECT_EQ(
      "ERROR: buffer too small in MFILE::vprintf()\n"
      "ERROR: format: %s\n"
      "ERROR: k=100000, BUFSIZE=100000\n",
      testing::internal::GetCapturedStderr());
  // A refused call must leave the earlier content and length as they were.
  EXPECT_EQ(99999, m.len);
  EXPECT_EQ(fits, content(m));
}

TEST(Mfile, TakeBufferHandsOverAndStartsAfresh) {
  MFILE m;
  m.puts("first");
  char* buf = nullptr;
  int len = -1;
  m.take_buffer(buf, len);
  ASSERT_NE(nullptr, buf);
  EXPECT_EQ(5, len);
  EXPECT_STREQ("first", buf);
  EXPECT_EQ(nullptr, m.buf);
  EXPECT_EQ(0, m.len);
  free(buf);

  // After each handover a different writer is the first to find buf null, so printf, write and
  // _putchar must each be able to start a new buffer.
  m.printf("%s", "second");
  ASSERT_NE(nullptr, m.buf);
  EXPECT_EQ("second", content(m));
  m.take_buffer(buf, len);
  free(buf);
  m.write("wxyz", 1, 4);
  EXPECT_EQ("wxyz", content(m));
  m.take_buffer(buf, len);
  free(buf);
  m._putchar('c');
  EXPECT_EQ("c", content(m));
}

class MfileOnDisk : public testing::Test {
 protected:
  vorna_test::TempDir dir;
};

TEST_F(MfileOnDisk, FlushWritesContentAndEmptiesBuffer) {
  MFILE m;
  EXPECT_EQ(-1, m.tell());
  ASSERT_EQ(0, m.open(dir.file("out.xml").c_str(), "w"));
  m.printf("<a>%d</a>\n", 1);
  // tell() gives the position in the file, not in the buffer: the 9 buffered bytes count only once
  // flush() has written them.
  EXPECT_EQ(0, m.tell());
  EXPECT_EQ(0, m.flush());
  EXPECT_EQ(0, m.len);
  EXPECT_EQ(9, m.tell());
  m.puts("<b/>\n");
  // The second element was never flushed, so close() has to write it.
  EXPECT_EQ(0, m.close());
  EXPECT_EQ(nullptr, m.f);
  EXPECT_EQ(nullptr, m.buf);
  EXPECT_EQ("<a>1</a>\n<b/>\n", dir.read("out.xml"));
  EXPECT_EQ(0, m.close());
}

TEST_F(MfileOnDisk, OpenOfMissingFileForReading) {
  MFILE m;
  EXPECT_EQ(-108, m.open(dir.file("missing").c_str(), "r"));
  EXPECT_EQ(nullptr, m.f);
}

TEST(MfileFlushErrors, FullDevice) {
  // Small content stays in the stream's buffer, so the failure shows at fflush.
  MFILE small;
  ASSERT_EQ(0, small.open("/dev/full", "w"));
  small.puts("x");
  EXPECT_EQ(-216, small.flush());
  // A failed flush still empties the buffer, so calling it again would not write the lost content.
  EXPECT_EQ(0, small.len);
  small.close();

  // Content larger than the stream's buffer is written directly and comes up short.
  MFILE large;
  ASSERT_EQ(0, large.open("/dev/full", "w"));
  std::string big(1 << 20, 'b');
  large.puts(big.c_str());
  EXPECT_EQ(-105, large.flush());
  EXPECT_EQ(0, large.len);
  large.close();
}

TEST(MfileFlushErrors, NotOpen) {
  MFILE m;
  m.puts("lost");
  EXPECT_EQ(-105, m.flush());
  EXPECT_EQ(0, m.len);
}

// Sizes whose product or sum wraps are refused as a failed allocation (std::bad_alloc after the
// line), never corrupting the heap; the text written so far stays.
TEST(MfileDeathTest, WriteSizeOverflowIsAFailedAllocation) {
  {
    MFILE m;
    testing::internal::CaptureStderr();
    EXPECT_THROW(m.write("x", UINT64_MAX / 2 + 1, 2), std::bad_alloc);
    EXPECT_EQ("ERROR: realloc() failed in MFILE::write(); len 0 size 9223372036854775808 nitems 2\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0, m.len);
  }
  MFILE m;
  m.puts("abc");
  testing::internal::CaptureStderr();
  EXPECT_THROW(m.write("x", 1, uint64_t{1} << 31), std::bad_alloc);
  EXPECT_EQ("ERROR: realloc() failed in MFILE::write(); len 3 size 1 nitems 2147483648\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(3, m.len);
  EXPECT_STREQ("abc", m.buf);
}

// Uncaught, the failure ends the process through abort: no exit(), no static destructors.
TEST(MfileDeathTest, AnUncaughtFailedAllocationAborts) {
  // As in the wrapper, where nothing catches it (here past gtest's own catch).
  auto uncaught = []() noexcept {
    MFILE m;
    m.write("x", UINT64_MAX / 2 + 1, 2);
  };
  EXPECT_EXIT(uncaught(), testing::KilledBySignal(SIGABRT),
              "ERROR: realloc\\(\\) failed in MFILE::write\\(\\)");
}

}  // namespace
