// Stopping, continuing and terminating real process families; the state letters come from
// /proc, read independently of the code under test.
#include "lib/system/process_control.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "lib/system/process_table.h"
#include "tests/support/process_family.h"

namespace {

using vorna_test::FamilyOptions;
using vorna_test::OnSigterm;
using vorna_test::proc_state;
using vorna_test::ProcessFamily;
using vorna_test::wait_for_proc_state;

FamilyOptions family_options(bool grandchild, OnSigterm on_sigterm) {
  FamilyOptions options;
  options.grandchild = grandchild;
  options.on_sigterm = on_sigterm;
  return options;
}

// True when `pid` is no longer an unreaped child of this process: someone reaped it.
bool already_reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(SetDescendantsRunningTest, StopsAndContinuesChildAndGrandchild) {
  ProcessFamily family(family_options(true, OnSigterm::kDefault));
  ASSERT_TRUE(family.ok());
  set_descendants_running(false);
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T'));
  EXPECT_TRUE(wait_for_proc_state(family.grandchild(), 'T'));
  EXPECT_NE('T', proc_state(getpid()));
  set_descendants_running(true);
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T', true));
  EXPECT_TRUE(wait_for_proc_state(family.grandchild(), 'T', true));
  EXPECT_EQ(0, family.release_and_reap());
}

TEST(SetProcessRunningTest, StopsAndContinuesOneProcessOnly) {
  ProcessFamily family(family_options(true, OnSigterm::kDefault));
  ASSERT_TRUE(family.ok());
  EXPECT_EQ(0, set_process_running(family.child(), false));
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T'));
  EXPECT_NE('T', proc_state(family.grandchild()));
  EXPECT_EQ(0, set_process_running(family.child(), true));
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T', true));
  EXPECT_EQ(0, family.release_and_reap());
}

// kill() with 0 or -1 would signal a whole group or every process; continuing is harmless,
// so a missing guard shows as a result of 0 without damage.
TEST(SetProcessRunningTest, RefusesIdsThatNameGroups) {
  const int32_t ids[] = {0, -1, -12345};
  for (int32_t id : ids) {
    SCOPED_TRACE(id);
    errno = 0;
    EXPECT_EQ(-1, set_process_running(id, true));
    EXPECT_EQ(EINVAL, errno);
  }
}

TEST(AnyChildWaitableTest, OnlyDirectChildrenCount) {
  ProcessFamily family(family_options(true, OnSigterm::kDefault));
  ASSERT_TRUE(family.ok());
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    bool waitable;
  } cases[] = {
      {"empty", {}, false},
      {"not ours", {1}, false},
      {"grandchild", {family.grandchild()}, false},
      {"group ids, while a child exists", {0, -1}, false},
      {"running child", {family.grandchild(), family.child()}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.waitable, any_child_waitable(c.ids));
  }
  EXPECT_FALSE(already_reaped(family.child()));
  EXPECT_EQ(0, family.release_and_reap());
}

TEST(AnyChildWaitableTest, ReapsAnEndedChild) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // An ended child stays waitable until reaped, so this waits for its exit.
  ASSERT_TRUE(wait_for_proc_state(child, 'Z'));
  EXPECT_TRUE(any_child_waitable({child}));
  EXPECT_TRUE(already_reaped(child));
  EXPECT_FALSE(any_child_waitable({child}));
}

TEST(SignalAllTest, SendsSigtermToEach) {
  ProcessFamily family(family_options(true, OnSigterm::kCount));
  ASSERT_TRUE(family.ok());
  signal_all({family.child(), family.grandchild()});
  EXPECT_EQ(1, family.wait_for_sigterms(family.child(), 1));
  EXPECT_EQ(1, family.wait_for_sigterms(family.grandchild(), 1));
  EXPECT_EQ(0, family.release_and_reap());
}

TEST(TerminateDescendantsTest, TaskThatEndsOnSigtermIsReaped) {
  ProcessFamily family(family_options(false, OnSigterm::kDefault));
  ASSERT_TRUE(family.ok());
  terminate_descendants(family.child());
  EXPECT_TRUE(already_reaped(family.child()));
}

// Without a SIGCONT after the SIGTERM, a stopped task could not run its handler: the wait
// would run out with the task still stopped and unreaped.
TEST(TerminateDescendantsTest, StoppedTaskThatHandlesSigtermEnds) {
  ProcessFamily family(family_options(false, OnSigterm::kExit));
  ASSERT_TRUE(family.ok());
  ASSERT_EQ(0, set_process_running(family.child(), false));
  ASSERT_TRUE(wait_for_proc_state(family.child(), 'T'));
  terminate_descendants(family.child());
  EXPECT_TRUE(already_reaped(family.child()));
  EXPECT_EQ(1, family.wait_for_sigterms(family.child(), 1));
}

TEST(TerminateDescendantsTest, WithoutTaskSignalsEveryStoppedDescendant) {
  ProcessFamily family(family_options(true, OnSigterm::kExit));
  ASSERT_TRUE(family.ok());
  set_descendants_running(false);
  ASSERT_TRUE(wait_for_proc_state(family.child(), 'T'));
  ASSERT_TRUE(wait_for_proc_state(family.grandchild(), 'T'));
  terminate_descendants(0);
  EXPECT_EQ(1, family.wait_for_sigterms(family.child(), 1));
  EXPECT_EQ(1, family.wait_for_sigterms(family.grandchild(), 1));
  int status = family.release_and_reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A process is named by its id and start time: the same id with another start time (the id
// given again to a newer process) is not that process, and gets no signal.
TEST(SameProcessTest, OnlyTheProcessWithItsOwnStartTimeIsSignalled) {
  ProcessFamily family(family_options(false, OnSigterm::kDefault));
  ASSERT_TRUE(family.ok());
  PROC_STAT st;
  ASSERT_EQ(0, read_proc_stat(family.child(), st));
  const PROCESS_KEY key{family.child(), st.starttime};
  const PROCESS_KEY other_start{family.child(), st.starttime + 1};
  int32_t pgrp = 0;
  EXPECT_TRUE(same_process_runs(key, &pgrp));
  EXPECT_EQ(st.pgrp, pgrp);
  EXPECT_FALSE(same_process_runs(other_start));
  EXPECT_FALSE(signal_same_process(other_start, SIGSTOP));
  EXPECT_NE('T', proc_state(family.child()));
  EXPECT_TRUE(signal_same_process(key, SIGSTOP));
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T'));
  EXPECT_TRUE(signal_same_process(key, SIGCONT));
  EXPECT_TRUE(wait_for_proc_state(family.child(), 'T', true));
  EXPECT_EQ(0, family.release_and_reap());
  EXPECT_FALSE(same_process_runs(key));
  EXPECT_FALSE(signal_same_process(key, SIGCONT));
}

}  // namespace
