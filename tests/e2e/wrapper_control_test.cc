// The client's requests as the task sees them: suspend and resume stop and continue its
// process; quit ends task and wrapper with 0 and no finish file.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/process_family.h"

namespace {

using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// Waits, serving the client, until the task is (or is no longer) stopped.
bool wait_for_state(WRAPPER_SLOT& slot, pid_t pid, bool stopped) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    char s = vorna_test::proc_state(pid);
    if ((s == 'T') == stopped && s != '?') return true;
    slot.serve_for(0.05);
  }
  return false;
}

TEST(WrapperControl, SuspendResumeAndQuit) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "60 " + slot.file("t.pid"))));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", "\n"));
  pid_t task = std::stoi(slot.read("t.pid"));

  ASSERT_TRUE(slot.send_control("<suspend/>"));
  EXPECT_TRUE(wait_for_state(slot, task, true));
  slot.serve_for(0.5);
  ASSERT_TRUE(slot.send_control("<resume/>"));
  EXPECT_TRUE(wait_for_state(slot, task, false));

  // The control slot may still hold the last message for a moment.
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    sent = slot.send_control("<quit/>");
    if (!sent) slot.serve_for(0.05);
  }
  ASSERT_TRUE(sent);
  WRAPPER_RESULT r = slot.wait(wrapper);
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_EQ(-1, kill(task, 0));  // terminated and reaped by the wrapper
  EXPECT_EQ(ESRCH, errno);
  // The job has no daemons, and its log line names none.
  EXPECT_NE(std::string::npos,
            r.stderr_txt.find(" wrapper: quit requested; ending " + prog("sleeper.sh") + "\n"))
      << r.stderr_txt;
}

// With a daemon beside the task, the line that ends the job on a quit names the daemons too.
TEST(WrapperControl, QuitWithADaemonEndsBoth) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "60 " + slot.file("d.pid"), "<daemon/>") +
                                task_element(prog("sleeper.sh"), "60 " + slot.file("t.pid"))));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", "\n"));
  ASSERT_TRUE(slot.send_control("<quit/>"));
  WRAPPER_RESULT r = slot.wait(wrapper);
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_NE(std::string::npos, r.stderr_txt.find(" wrapper: quit requested; ending " + prog("sleeper.sh") +
                                                 " and the daemons\n"))
      << r.stderr_txt;
}

}  // namespace
