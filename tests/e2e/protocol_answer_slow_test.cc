// The whole job answers the client within a tick: a multi_process task with three children
// beside a daemon, all five stopped by a suspend and running again after a resume, and the
// task's SIGTERM on a quit, each sent right after a status message (the wrapper has just
// polled, so its next poll is a second away). Each answer must come well before that next poll:
// in under half the poll period that the test measures between the status messages of the same
// run, so the bound follows the machine, not a constant. The latency itself is measured in
// bench/ (wrapper_bench latency).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/emulated_job.h"
#include "tools/emulator/child_processes.h"
#include "tools/emulator/monotonic_clock.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::process_gone;
using vorna_test::start_session;
using vorna_test::task_xml;

// How long a test waits for anything at all: only a stuck wrapper takes this long.
constexpr double kGiveUpS = 20;
constexpr int kRounds = 3;

class ProtocolAnswerTest : public ::testing::Test {
 protected:
  // Runs the session until the next status message has been taken.
  bool next_status(CLIENT_SESSION& session) {
    const size_t had = session.result().statuses.size();
    return session.run_until([&] { return session.result().statuses.size() > had; }, kGiveUpS);
  }
  // Sends `request` just after a status message, then runs the session until done() holds;
  // the seconds from the request to the first round that saw it, or -1.
  template <typename DONE>
  double answer_time(CLIENT_SESSION& session, CLIENT_REQUEST request, DONE done) {
    if (!next_status(session)) return -1;
    const double from = monotonic_now_s();
    session.request(request);
    if (!session.run_until(done, kGiveUpS)) return -1;
    return monotonic_now_s() - from;
  }
  // The median gap between the status messages taken so far: the wrapper's poll period here.
  static double poll_period(const SESSION_RESULT& r) {
    std::vector<double> gaps;
    for (size_t i = 1; i < r.statuses.size(); ++i)
      gaps.push_back(r.statuses[i].at_s - r.statuses[i - 1].at_s);
    if (gaps.empty()) return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
  }
};

TEST_F(ProtocolAnswerTest, SuspendResumeAndQuitReachTheWholeJobWithinATick) {
  EMULATED_JOB job;
  job.add_program("proto_daemon.sh");
  job.add_program("proto_children.sh");
  job.write_job(task_xml("proto_daemon.sh", "daemon.pid", "<daemon/>\n") +
                task_xml("proto_children.sh", ".", "<multi_process/>\n"));
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  std::vector<pid_t> five;
  for (const char* name : {"daemon.pid", "child1", "child2", "child3", "task.pid"}) {
    five.push_back(job.wait_for_pid(session, name));
    ASSERT_GT(five.back(), 0) << name;
  }
  auto all = [&](bool stopped) {
    return [&five, stopped] {
      for (pid_t p : five) {
        if ((process_state(p) == 'T') != stopped) return false;
      }
      return true;
    };
  };
  std::vector<double> answers;
  for (int round = 0; round < kRounds; ++round) {
    const double stopped = answer_time(session, CLIENT_REQUEST::SUSPEND, all(true));
    ASSERT_GE(stopped, 0) << "not all five stopped, round " << round;
    const double running = answer_time(session, CLIENT_REQUEST::RESUME, all(false));
    ASSERT_GE(running, 0) << "not all five running again, round " << round;
    answers.push_back(stopped);
    answers.push_back(running);
  }
  const double quit = answer_time(session, CLIENT_REQUEST::QUIT, [&] { return job.slot_has("term"); });
  ASSERT_GE(quit, 0) << "the task never got its SIGTERM";
  answers.push_back(quit);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
  for (pid_t p : five) EXPECT_TRUE(process_gone(p)) << p;
  const double period = poll_period(r);
  ASSERT_GT(period, 0);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_LT(answers[i], period / 2) << "answer " << i << " of " << answers.size() << " took " << answers[i]
                                      << " s; the wrapper polls every " << period << " s";
  }
}

}  // namespace
