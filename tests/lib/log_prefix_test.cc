#include "lib/log_prefix.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

std::string clock_text_now() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string expected_prefix(const std::string& clock) {
  return clock + " (" + std::to_string(getpid()) + "):";
}

// The prefix is the local time, a blank and the pid in parentheses with a colon, nothing more.
TEST(LogPrefix, IsLocalTimeThenPid) {
  char buf[256];
  std::string before = clock_text_now();
  char* result = vorna_log_prefix(buf, sizeof buf);
  std::string after = clock_text_now();
  ASSERT_EQ(result, buf);
  std::string got = buf;
  EXPECT_TRUE(got == expected_prefix(before) || got == expected_prefix(after)) << got;
}

// Small buffers get the leading bytes of the prefix, terminated, and nothing past their end is
// touched; sizes 1 and 0 must not write before the buffer or past its size.
TEST(LogPrefix, SmallBuffersGetTruncatedPrefix) {
  const int sizes[] = {0, 1, 2, 8, 9, 12};
  for (int size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    char guarded[32];
    memset(guarded, 'X', sizeof guarded);
    char* buf = guarded + 4;  // bytes before the buffer are watched too
    std::string full;
    std::string full_again;
    // Read the full prefix on both sides so a change of second between calls is detected.
    do {
      char whole[256];
      full = vorna_log_prefix(whole, sizeof whole);
      memset(guarded, 'X', sizeof guarded);
      ASSERT_EQ(vorna_log_prefix(buf, size), buf);
      full_again = vorna_log_prefix(whole, sizeof whole);
    } while (full != full_again);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guarded[i], 'X') << "byte before the buffer, " << i;
    if (size == 0) {
      EXPECT_EQ(buf[0], 'X');
    } else {
      EXPECT_EQ(std::string(buf), full.substr(0, static_cast<size_t>(size - 1)));
    }
    for (int i = size; i < 24; ++i) EXPECT_EQ(buf[i], 'X') << "byte past the buffer, " << i;
  }
}

// The size-8 case: exactly the first 7 bytes, i.e. the time without its seconds' last digit.
TEST(LogPrefix, SizeEightGivesFirstSevenBytes) {
  char buf[8];
  std::string before = clock_text_now();
  vorna_log_prefix(buf, sizeof buf);
  std::string after = clock_text_now();
  std::string got = buf;
  EXPECT_EQ(got.size(), 7u);
  EXPECT_TRUE(got == before.substr(0, 7) || got == after.substr(0, 7)) << got;
}

// A null buffer is handed back without being written to.
TEST(LogPrefix, NullBufferIsReturned) { EXPECT_EQ(vorna_log_prefix(nullptr, 16), nullptr); }

}  // namespace
