// Tests of a second instance started in a slot whose lock another instance holds. Each waits
// through the runtime's fixed 35 s pause before its second lock attempt.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "api/runtime.h"
#include "api/runtime_state.h"
#include "tests/support/slot_process.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::fork_in_dir;
using vorna_test::lock_holder;
using vorna_test::publish_file;
using vorna_test::TempDir;
using vorna_test::wait_for_exit;
using vorna_test::wait_for_file;

constexpr double kDeadlineS = 30;
constexpr double kSecondInstanceDeadlineS = 120;  // the 35 s pause and then some

bool exited_with(int wait_status, int code) {
  return wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

// The first instance: starts, says so, and holds the slot until told to go.
pid_t start_first_instance(const TempDir& slot) {
  pid_t pid = fork_in_dir(slot.path(), [] {
    vorna_runtime_start(recording_main_program_options());
    publish_file("first_ready", "");
    wait_for_file("first_go", 2 * kSecondInstanceDeadlineS);
    runtime_exit(0);
  });
  if (pid > 0 && !wait_for_file(slot.file("first_ready"), kDeadlineS)) {
    ADD_FAILURE() << "first instance did not start";
  }
  return pid;
}

// A second instance whose start-up must not return.
pid_t start_second_instance(const TempDir& slot) {
  return fork_in_dir(slot.path(), [] {
    vorna_runtime_start(recording_main_program_options());
    publish_file("second_returned", "");
  });
}

// Starts the first instance and then a second one, and waits for the second to leave: exited
// with 0, its start-up never having returned. The pids go to first and second.
::testing::AssertionResult second_instance_left(const TempDir& slot, pid_t& first, pid_t& second) {
  first = start_first_instance(slot);
  if (first <= 0) return ::testing::AssertionFailure() << "first instance not started";
  second = start_second_instance(slot);
  if (second <= 0) return ::testing::AssertionFailure() << "second instance not started";
  int status = wait_for_exit(second, kSecondInstanceDeadlineS);
  if (!exited_with(status, 0)) return ::testing::AssertionFailure() << "second instance: status " << status;
  if (slot.exists("second_returned")) return ::testing::AssertionFailure() << "second start-up returned";
  return ::testing::AssertionSuccess();
}

// Tells the first instance to go; whether it then exits with 0.
bool first_instance_ends(const TempDir& slot, pid_t first) {
  publish_file(slot.file("first_go"), "");
  return exited_with(wait_for_exit(first, kDeadlineS), 0);
}

std::string line_of(pid_t pid, const char* text) { return "(" + std::to_string(pid) + "): " + text + "\n"; }

// The second instance tries twice, 35 s apart, then asks the client for a restart in 600 s and
// exits with 0, leaving the first instance's lock and lock file alone.
TEST(SlotLock, SecondInstanceLeavesThroughTemporaryExit) {
  TempDir slot;
  pid_t first = 0, second = 0;
  ASSERT_TRUE(second_instance_left(slot, first, second));
  EXPECT_EQ(slot.read("vorna_temporary_exit"),
            "600\nWaiting to acquire slot directory lock.  Another instance may be running.\n");
  std::string log = slot.read("stderr.txt");
  size_t waiting = log.find(line_of(second, "Can't acquire lockfile (-154) - waiting 35s"));
  size_t exiting = log.find(line_of(second, "Can't acquire lockfile (-154) - exiting"));
  ASSERT_NE(waiting, std::string::npos) << log;
  ASSERT_NE(exiting, std::string::npos) << log;
  EXPECT_LT(waiting, exiting);
  EXPECT_EQ(lock_holder(slot.file("vorna_lockfile")), first);

  EXPECT_TRUE(first_instance_ends(slot, first));
  EXPECT_FALSE(slot.exists("vorna_lockfile"));
}

// When even the temporary-exit file cannot be created, the second instance still leaves at once
// rather than run beside the first: it never reads the init data.
TEST(SlotLock, SecondInstanceExitsWhenTemporaryExitFileCannotBeCreated) {
  TempDir slot;
  ASSERT_EQ(mkdir(slot.file("vorna_temporary_exit").c_str(), 0755), 0);
  pid_t first = 0, second = 0;
  ASSERT_TRUE(second_instance_left(slot, first, second));
  std::string log = slot.read("stderr.txt");
  EXPECT_NE(log.find(line_of(second, "Can't acquire lockfile (-154) - exiting")), std::string::npos) << log;
  EXPECT_EQ(log.find(line_of(second, "Can't open init data file - running in standalone mode")),
            std::string::npos)
      << log;
  EXPECT_EQ(lock_holder(slot.file("vorna_lockfile")), first);

  EXPECT_TRUE(first_instance_ends(slot, first));
}

}  // namespace
