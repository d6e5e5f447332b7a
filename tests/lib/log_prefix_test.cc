#include "lib/base/log_prefix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using vorna_test::TempDir;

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

// What `body` writes to descriptor 2, taken from the file the descriptor was sent to before
// anything flushes the stream: stderr is unbuffered, so a line is in the file when the call
// returns.
std::string written_to_stderr(const std::function<void()>& body) {
  TempDir dir;
  const std::string path = dir.file("stderr.txt");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  close(fd);
  body();
  const std::string text = dir.read("stderr.txt");
  dup2(saved, STDERR_FILENO);
  close(saved);
  return text;
}

struct LOG_LINE_CASE {
  const char* name;
  std::function<void()> write;
  std::string text;  // what follows the prefix and its blank
};

// A line is the prefix, a blank, the formatted text and one line end, exactly: a format without
// a line end gets one, so the next message starts a line of its own; and a text longer than the
// helper's own buffer comes out whole.
TEST(LogLine, IsThePrefixABlankAndTheFormattedText) {
  const std::string long_name(3000, 'n');
  const LOG_LINE_CASE cases[] = {
      {"arguments", [] { log_line("wrapper: running %s (%s)\n", "/bin/true", "--x"); },
       "wrapper: running /bin/true (--x)\n"},
      {"numbers", [] { log_line("%s exited; CPU time %f\n", "app", 1.5); },
       "app exited; CPU time 1.500000\n"},
      {"a format without a line end ended all the same",
       [] { log_line("start_timer_thread(): %s(): %d", "pthread_create", 11); },
       "start_timer_thread(): pthread_create(): 11\n"},
      {"a format with two line ends gives one", [] { log_line("done\n\n"); }, "done\n"},
      {"percent sign", [] { log_line("%d%% done\n", 50); }, "50% done\n"},
      {"controls in an argument escaped, the format's line end kept",
       [] { log_line("unexpected text in job.xml: %s\n", "a\nb\r\x1b[2J\x7f\tc\\n"); },
       "unexpected text in job.xml: a\\nb\\r\\x1b[2J\\x7f\tc\\n\n"},
      {"a line end inside a format escaped too", [] { log_line("one\ntwo\n"); }, "one\\ntwo\n"},
      {"an argument's own line end merged into the format's",
       [] { log_line("can't parse %s\n", "no status here\n"); }, "can't parse no status here\n"},
      {"long text", [&] { log_line("can't open job file %s\n", long_name.c_str()); },
       "can't open job file " + long_name + "\n"},
  };
  for (const LOG_LINE_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = clock_text_now();
    std::string got = written_to_stderr(c.write);
    std::string after = clock_text_now();
    EXPECT_TRUE(got == expected_prefix(before) + " " + c.text || got == expected_prefix(after) + " " + c.text)
        << got;
  }
}

}  // namespace
