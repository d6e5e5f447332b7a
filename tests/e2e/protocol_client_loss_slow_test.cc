// Losing the client, through the emulator: without heartbeats the wrapper gives up after 30 s;
// a client named by its pid needs no heartbeat while it lives and is missed within about 10 s
// once it is gone. Either way the task ends and the wrapper exits with 0 and no finish file.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::finished_with_success;
using vorna_test::process_gone;
using vorna_test::start_session;

void expect_gave_up(const SESSION_RESULT& r, pid_t task) {
  EXPECT_TRUE(r.exited);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_TRUE(process_gone(task));
  EXPECT_NE(std::string::npos, r.stderr_txt.find(" timer handler: client dead, exiting\n")) << r.stderr_txt;
}

TEST(ProtocolClientLoss, NoHeartbeatFor30SecondsEndsTheJob) {
  EMULATED_JOB job(AREA_KIND::SYSTEM_V);
  job.write_fraction_job("frac.txt 0.5 100 task.pid");
  job.options.heartbeat = false;
  CLIENT_SESSION session(job.options);
  pid_t task = 0;
  ASSERT_TRUE(job.start(session, "task.pid", task));
  const SESSION_RESULT& r = session.finish();
  EXPECT_GE(session.elapsed_s(), 29.0);  // not before the 30 s have passed
  expect_gave_up(r, task);
  EXPECT_NE(std::string::npos, r.stderr_txt.find(" No heartbeat from client for 30 sec - exiting\n"))
      << r.stderr_txt;
}

TEST(ProtocolClientLoss, HeartbeatsKeepALongJobAlive) {
  EMULATED_JOB job(AREA_KIND::MAPPED_FILE);
  job.write_fraction_job("frac.txt 0.5 36");
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(finished_with_success(r));
  EXPECT_EQ(std::string::npos, r.stderr_txt.find("client dead")) << r.stderr_txt;
}

TEST(ProtocolClientLoss, LiveClientPidNeedsNoHeartbeat) {
  EMULATED_JOB job(AREA_KIND::SYSTEM_V);
  job.write_fraction_job("frac.txt 0.5 36");
  job.options.stand_in_client = true;
  job.options.heartbeat = false;
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(finished_with_success(r));
}

TEST(ProtocolClientLoss, DeadClientEndsTheJobWithinTenSeconds) {
  for (AREA_KIND kind : {AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE}) {
    EMULATED_JOB job(kind);
    job.write_fraction_job("frac.txt 0.5 100 task.pid");
    job.options.stand_in_client = true;
    CLIENT_SESSION session(job.options);
    pid_t task = 0;
    ASSERT_TRUE(job.start(session, "task.pid", task));
    session.request(CLIENT_REQUEST::KILL_CLIENT);
    double killed_at = session.elapsed_s();
    // The client is probed every 10 s; termination of the task adds its own short wait.
    EXPECT_FALSE(session.run_until([] { return false; }, 20));
    EXPECT_FALSE(session.running()) << "still running " << session.elapsed_s() - killed_at
                                    << " s after the client died";
    const SESSION_RESULT& r = session.finish();
    expect_gave_up(r, task);
    EXPECT_NE(std::string::npos, r.stderr_txt.find(" VORNA client no longer exists - exiting\n"))
        << r.stderr_txt;
  }
}

}  // namespace
