// Two wrappers in one slot: the second finds the slot locked, tries again after 35 s, then
// leaves a temporary-exit file for the client and ends with 0 while the first runs on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// Seconds since midnight of a log line's "%H:%M:%S" prefix; -1 when the line has none.
int clock_seconds(const std::string& line) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(line.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// The first line of the log that holds `part`; "" when there is none.
std::string line_with(const std::string& log, const std::string& part) {
  size_t at = log.find(part);
  if (at == std::string::npos) return "";
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return log.substr(start, log.find('\n', at) - start);
}

TEST(WrapperLock, SecondInstanceExitsTemporarily) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "45 " + slot.file("task.pid"))));
  pid_t first = slot.start();
  ASSERT_TRUE(slot.wait_for_file("task.pid", "\n"));
  ASSERT_TRUE(slot.exists("vorna_lockfile"));

  WRAPPER_RESULT second = slot.run({}, 60);
  ASSERT_TRUE(second.exited);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_FALSE(second.has_finish);
  EXPECT_EQ(slot.read("vorna_temporary_exit"),
            "600\nWaiting to acquire slot directory lock.  Another instance may be running.\n");
  std::string log = slot.read("stderr.txt");
  std::string waiting = line_with(log, " Can't acquire lockfile (-154) - waiting 35s");
  std::string exiting = line_with(log, " Can't acquire lockfile (-154) - exiting");
  ASSERT_FALSE(waiting.empty()) << log;
  ASSERT_FALSE(exiting.empty()) << log;
  int apart = (clock_seconds(exiting) - clock_seconds(waiting) + 86400) % 86400;
  EXPECT_GE(apart, 34) << waiting << "\n" << exiting;
  // The first instance still holds the slot and finishes its job normally.
  EXPECT_TRUE(slot.exists("vorna_lockfile"));
  EXPECT_FALSE(log.find("can't parse") != std::string::npos) << log;

  WRAPPER_RESULT r = slot.wait(first, 60);
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_FALSE(slot.exists("vorna_lockfile"));
}

}  // namespace
