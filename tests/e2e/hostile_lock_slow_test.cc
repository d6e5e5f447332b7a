// Something other than a regular file at the lock file's name: a link planted out of the slot,
// or a FIFO. The wrapper neither locks nor creates anything through the link, nor waits on the
// FIFO; it counts the lock as not taken, tries again after 35 s, then leaves a temporary-exit
// file for the client, having run nothing. Slow: the second try comes after the fixed 35 s.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::job_xml;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

std::string outside_path(const WRAPPER_SLOT& slot) { return slot.path() + "/../outside"; }

struct LOCK_CASE {
  const char* name;
  std::function<void(const WRAPPER_SLOT&)> plant;
  bool outside_exists_after;  // the link's target, when there is one
};

const LOCK_CASE kLockCases[] = {
    {"LinkToAFileOutside",
     [](const WRAPPER_SLOT& slot) {
       slot.write("../outside", "keep");
       symlink(outside_path(slot).c_str(), slot.file("vorna_lockfile").c_str());
     },
     true},
    {"DanglingLinkOutOfTheSlot",
     [](const WRAPPER_SLOT& slot) {
       symlink(outside_path(slot).c_str(), slot.file("vorna_lockfile").c_str());
     },
     false},
    {"Fifo", [](const WRAPPER_SLOT& slot) { mkfifo(slot.file("vorna_lockfile").c_str(), 0600); }, false},
};

void PrintTo(const LOCK_CASE& c, std::ostream* os) { *os << c.name; }

class UnusableLockFile : public testing::TestWithParam<LOCK_CASE> {};

TEST_P(UnusableLockFile, WrapperLeavesThroughATemporaryExit) {
  const LOCK_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  c.plant(slot);
  slot.write("job.xml", job_xml(task_element("/bin/sh", "-c 'echo yes > ran'")));
  WRAPPER_RESULT r = slot.run({}, 60);
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_FALSE(slot.exists("ran"));
  EXPECT_EQ("600\nWaiting to acquire slot directory lock.  Another instance may be running.\n",
            slot.read("vorna_temporary_exit"));
  EXPECT_NE(std::string::npos, r.stderr_txt.find("Can't acquire lockfile (-121) - waiting 35s"))
      << r.stderr_txt;
  EXPECT_NE(std::string::npos, r.stderr_txt.find("Can't acquire lockfile (-121) - exiting")) << r.stderr_txt;
  if (c.outside_exists_after) {
    EXPECT_EQ("keep", vorna_test::read_file(outside_path(slot)));
  } else {
    struct stat st;
    EXPECT_NE(0, lstat(outside_path(slot).c_str(), &st)) << "the wrapper created a file outside the slot";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, UnusableLockFile, testing::ValuesIn(kLockCases),
                         [](const testing::TestParamInfo<LOCK_CASE>& info) { return info.param.name; });

}  // namespace
