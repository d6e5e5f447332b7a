// The client's requests as the wrapper carries them out, driven through the emulator in both
// ways of attaching the message area: suspend stops the task's process and resume continues
// it; a multi-process task has the whole job stopped (its grandchildren and the daemons), an
// ordinary one only itself; quit and abort end the task and the wrapper with 0 and no finish file.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::finished_with_success;
using vorna_test::process_gone;
using vorna_test::start_session;
using vorna_test::task_xml;
using vorna_test::wait_for_state;

// The wrapper polls once a second and the runtime reads the mailbox every 0.1 s, so a request
// acts within about 1.1 s; this bound leaves room for a loaded machine, and wait_for_state
// stretches it by the wrapper's own polls when they come slower than one a second.
constexpr double kActWithin_s = 5;

class ProtocolControlTest : public ::testing::TestWithParam<AREA_KIND> {};

TEST_P(ProtocolControlTest, SuspendStopsTheTaskAndResumeContinuesIt) {
  EMULATED_JOB job(GetParam());
  job.write_fraction_job("frac.txt 0.5 60 task.pid");
  CLIENT_SESSION session(job.options);
  pid_t task = 0;
  ASSERT_TRUE(job.start(session, "task.pid", task));
  ASSERT_TRUE(wait_for_state(session, task, 'T', true, 10));
  session.request(CLIENT_REQUEST::SUSPEND);
  EXPECT_EQ(JOB_RUN_STATE::SUSPEND_REQUESTED, session.run_state());
  EXPECT_TRUE(wait_for_state(session, task, 'T', false, kActWithin_s));
  // The task is the job's only process: the emulator sees the job stopped and says so.
  EXPECT_TRUE(
      session.run_until([&] { return session.run_state() == JOB_RUN_STATE::SUSPENDED; }, kActWithin_s));
  ASSERT_EQ(1u, session.result().stopped_at_s.size());
  ASSERT_EQ(1u, session.result().requests.size());
  EXPECT_GE(session.result().stopped_at_s[0], session.result().requests[0].at_s);
  session.request(CLIENT_REQUEST::RESUME);
  EXPECT_EQ(JOB_RUN_STATE::RUNNING, session.run_state());
  EXPECT_TRUE(wait_for_state(session, task, 'T', true, kActWithin_s));
  session.request(CLIENT_REQUEST::QUIT);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(process_gone(task));
}

struct FAMILY {
  pid_t task, grandchild, daemon;
};

// A task with a child of its own beside a daemon; released through the file "release".
class FamilyJob {
 public:
  FamilyJob(AREA_KIND kind, bool multi_process) : job(kind) {
    job.add_program("proto_family.sh");
    job.add_program("proto_daemon.sh");
    job.write_job(task_xml("proto_daemon.sh", "daemon.pid", "<daemon/>\n") +
                  task_xml("proto_family.sh", ". release", multi_process ? "<multi_process/>\n" : ""));
  }
  // Starts the session, waits for the three pids, then has the client ask for a suspend.
  bool start_then_suspend(CLIENT_SESSION& session, FAMILY& f) {
    std::string error;
    if (session.start(error) != 0) return false;
    f.daemon = job.wait_for_pid(session, "daemon.pid");
    f.task = job.wait_for_pid(session, "task");
    f.grandchild = job.wait_for_pid(session, "grandchild");
    if (f.daemon <= 0 || f.task <= 0 || f.grandchild <= 0) return false;
    session.request(CLIENT_REQUEST::SUSPEND);
    return true;
  }
  // Releases the task, which then ends by itself, and runs the session to its end.
  const SESSION_RESULT& release(CLIENT_SESSION& session) {
    job.write_slot("release", "");
    return session.finish();
  }
  EMULATED_JOB job;
};

// A multi-process task is stopped as the whole job: its grandchildren and the daemon too.
TEST_P(ProtocolControlTest, MultiProcessStopsGrandchildrenAndTheDaemon) {
  FamilyJob family(GetParam(), true);
  CLIENT_SESSION session(family.job.options);
  FAMILY f;
  ASSERT_TRUE(family.start_then_suspend(session, f));
  for (pid_t p : {f.task, f.grandchild, f.daemon}) {
    EXPECT_TRUE(wait_for_state(session, p, 'T', false, kActWithin_s)) << p;
  }
  // Every process below the wrapper is stopped: the emulator sees the job suspended.
  EXPECT_TRUE(
      session.run_until([&] { return session.run_state() == JOB_RUN_STATE::SUSPENDED; }, kActWithin_s));
  session.request(CLIENT_REQUEST::RESUME);
  for (pid_t p : {f.task, f.grandchild, f.daemon}) {
    EXPECT_TRUE(wait_for_state(session, p, 'T', true, kActWithin_s)) << p;
  }
  // Released, the task ends by itself; the daemon is stopped with the job.
  const SESSION_RESULT& r = family.release(session);
  EXPECT_TRUE(finished_with_success(r));
  EXPECT_EQ(0, r.leftover_processes);
}

TEST_P(ProtocolControlTest, OrdinaryTaskIsStoppedAlone) {
  FamilyJob family(GetParam(), false);
  CLIENT_SESSION session(family.job.options);
  FAMILY f;
  ASSERT_TRUE(family.start_then_suspend(session, f));
  ASSERT_TRUE(wait_for_state(session, f.task, 'T', false, kActWithin_s));
  EXPECT_NE('T', process_state(f.grandchild));
  EXPECT_NE('T', process_state(f.daemon));
  // The grandchild and the daemon run on, so the job is not suspended, only asked to be.
  EXPECT_EQ(JOB_RUN_STATE::SUSPEND_REQUESTED, session.run_state());
  EXPECT_TRUE(session.result().stopped_at_s.empty());
  session.request(CLIENT_REQUEST::RESUME);
  EXPECT_TRUE(wait_for_state(session, f.task, 'T', true, kActWithin_s));
  const SESSION_RESULT& r = family.release(session);
  EXPECT_TRUE(finished_with_success(r));
}

// A process of the task that joined the daemon's process group and double-forked is the task's
// still (its ancestry is known through the group's processes the wrapper saw): it is stopped
// with the job, ended with the task, and its CPU time is in the task's.
TEST_P(ProtocolControlTest, ProcessHiddenInTheDaemonsGroupStaysTheTasks) {
  EMULATED_JOB job(GetParam());
  job.add_program("proto_daemon.sh");
  job.add_program("group_hop.py");
  job.write_job(task_xml("proto_daemon.sh", "daemon.pid", "<daemon/>\n") +
                task_xml("group_hop.py", "daemon.pid", "<multi_process/>\n"));
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const pid_t daemon = job.wait_for_pid(session, "daemon.pid");
  const pid_t hopper = job.wait_for_pid(session, "hopper.pid", 60);
  ASSERT_GT(daemon, 0);
  ASSERT_GT(hopper, 0) << job.read_slot("stderr.txt");
  session.request(CLIENT_REQUEST::SUSPEND);
  for (pid_t p : {hopper, daemon}) EXPECT_TRUE(wait_for_state(session, p, 'T', false, kActWithin_s)) << p;
  session.request(CLIENT_REQUEST::RESUME);
  for (pid_t p : {hopper, daemon}) EXPECT_TRUE(wait_for_state(session, p, 'T', true, kActWithin_s)) << p;
  job.write_slot("release", "");
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(finished_with_success(r));
  EXPECT_TRUE(process_gone(hopper));
  EXPECT_NE(std::string::npos, r.stderr_txt.find(" processes that group_hop.py left\n")) << r.stderr_txt;
  double reported = 0;
  for (const STATUS_REPORT& st : r.statuses) reported = std::max(reported, st.current_cpu_time);
  const double burnt =
      atof(job.read_slot("hopper.ticks").c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_GE(burnt, 0.5);
  EXPECT_GE(reported + 0.011, burnt) << r.stderr_txt;
}

// A wrapper killed outright (here by its own task) leaves its processes to the session, their
// subreaper; without the emulator program's claim on every orphan, the session still knows
// them as the job's (seen below the wrapper, or in their groups) and ends each one.
TEST_P(ProtocolControlTest, ProcessesOfAKilledWrapperAreEndedByTheSession) {
  EMULATED_JOB job(GetParam());
  for (const char* name : {"kill_wrapper.sh", "escape_task.sh", "escape_node.sh"}) job.add_program(name);
  job.write_job(task_xml("kill_wrapper.sh", ".", "<multi_process/>\n"));
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(SIGKILL, r.term_signal);
  EXPECT_GE(r.leftovers.size(), 6u);
  for (const char* f : {"dfork.pid", "setsid.pid", "ignore.pid", "busy.pid", "task.pid"}) {
    const pid_t pid = static_cast<pid_t>(atoi(job.read_slot(f).c_str()));
    ASSERT_GT(pid, 0) << f;
    EXPECT_TRUE(process_gone(pid)) << f << " " << pid;
    EXPECT_TRUE(std::any_of(r.leftovers.begin(), r.leftovers.end(),
                            [&](const LEFT_PROCESS& p) { return p.pid == pid; }))
        << f << " " << pid << " not named";
  }
}

// Quit and abort alike: the task is terminated, the wrapper exits with 0 and leaves the
// decision to the client, so it writes no finish file.
TEST_P(ProtocolControlTest, QuitAndAbortEndTaskAndWrapperWithoutFinishFile) {
  for (CLIENT_REQUEST request : {CLIENT_REQUEST::QUIT, CLIENT_REQUEST::ABORT}) {
    EMULATED_JOB job(GetParam());
    job.write_fraction_job("frac.txt 0.5 60 task.pid");
    CLIENT_SESSION session(job.options);
    pid_t task = 0;
    ASSERT_TRUE(job.start(session, "task.pid", task));
    session.request(request);
    const SESSION_RESULT& r = session.finish();
    EXPECT_TRUE(r.exited) << request_name(request);
    EXPECT_EQ(0, r.exit_code) << request_name(request);
    EXPECT_FALSE(r.has_finish) << request_name(request);
    EXPECT_FALSE(r.has_temporary_exit) << request_name(request);
    EXPECT_FALSE(r.timed_out) << request_name(request);
    EXPECT_TRUE(process_gone(task)) << request_name(request);
    EXPECT_EQ(0, r.leftover_processes) << request_name(request);
  }
}

INSTANTIATE_TEST_SUITE_P(Attach, ProtocolControlTest,
                         ::testing::Values(AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<AREA_KIND>& info) {
                           return info.param == AREA_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
                         });

}  // namespace
