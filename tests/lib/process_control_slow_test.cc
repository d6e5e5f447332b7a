// Termination of tasks that outlast the ten one-second waits, under the runtime's 0.1 s
// SIGALRM: each case takes about ten seconds.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "lib/system/process_control.h"
#include "tests/support/interval_alarm.h"
#include "tests/support/process_family.h"

namespace {

using vorna_test::FamilyOptions;
using vorna_test::OnSigterm;
using vorna_test::ProcessFamily;

using vorna_test::INTERVAL_ALARM;
using vorna_test::monotonic_s;

// SIGALRM every 0.1 s, as the runtime runs it; a wait that a signal cuts short would give the
// task about one second instead of ten.
class TerminateWithAlarmsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(alarm_.ok()); }

  static bool still_running(pid_t child) { return waitpid(child, nullptr, WNOHANG) == 0; }

 private:
  INTERVAL_ALARM alarm_;
};

// The task survives (no SIGKILL), after ten full seconds of grace; then the task and its
// child get SIGTERM again.
TEST_F(TerminateWithAlarmsTest, TaskThatIgnoresSigtermSurvivesTenSeconds) {
  FamilyOptions options;
  options.on_sigterm = OnSigterm::kCount;
  ProcessFamily family(options);
  ASSERT_TRUE(family.ok());
  double start = monotonic_s();
  terminate_descendants(family.child());
  double grace_s = monotonic_s() - start;
  EXPECT_GE(grace_s, 10.0);
  EXPECT_TRUE(still_running(family.child()));
  // The first SIGTERM and the final ones are seconds apart; the final two may merge.
  EXPECT_GE(family.wait_for_sigterms(family.child(), 2), 2);
  EXPECT_GE(family.wait_for_sigterms(family.grandchild(), 1), 1);
  EXPECT_EQ(0, kill(family.grandchild(), 0));
  EXPECT_EQ(0, family.release_and_reap());
}

// A daemon is a direct child too: it keeps the wait going for the full ten seconds and is
// signalled at the end, while the task itself was reaped during the wait.
TEST_F(TerminateWithAlarmsTest, RunningDaemonKeepsWaitAndIsSignalled) {
  FamilyOptions task_options;
  task_options.grandchild = false;
  ProcessFamily task(task_options);
  FamilyOptions daemon_options;
  daemon_options.grandchild = false;
  daemon_options.on_sigterm = OnSigterm::kCount;
  ProcessFamily daemon(daemon_options);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(daemon.ok());
  terminate_descendants(task.child());
  EXPECT_TRUE(waitpid(task.child(), nullptr, WNOHANG) < 0 && errno == ECHILD);
  EXPECT_GE(daemon.wait_for_sigterms(daemon.child(), 1), 1);
  EXPECT_TRUE(still_running(daemon.child()));
  EXPECT_EQ(0, daemon.release_and_reap());
}

}  // namespace
