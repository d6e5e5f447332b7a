// Trickle-up messages through the emulator in both ways of attaching the message area: with
// "--trickle" the wrapper writes "trickle_up.xml" and tells the client through the trickle-up
// mailbox; without it, nothing is sent.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::start_session;

class ProtocolTrickleTest : public ::testing::TestWithParam<AREA_KIND> {};

// The period counts the job's run time in one-second polls: with 2 the first message reports
// 2 seconds.
TEST_P(ProtocolTrickleTest, TricklePeriodGivesTheFileAndTheNotice) {
  EMULATED_JOB job(GetParam());
  job.write_fraction_job("frac.txt 0.5 60");
  job.options.wrapper_args = {"--trickle", "2"};
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  ASSERT_TRUE(session.run_until([&] { return !session.result().trickles.empty(); }, 20));
  const TRICKLE_RECORD& t = session.result().trickles.front();
  EXPECT_EQ("<have_new_trickle_up/>\n", t.notice);
  EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>2.000000</cpu_time>", t.file);
  session.request(CLIENT_REQUEST::QUIT);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(0u, job.read_slot("trickle_up.xml").find("<variety>cpu_time</variety>\n<cpu_time>"));
}

TEST_P(ProtocolTrickleTest, NoTricklePeriodSendsNothing) {
  EMULATED_JOB job(GetParam());
  job.write_fraction_job("frac.txt 0.5 3");
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(r.trickles.empty());
  EXPECT_FALSE(job.slot_has("trickle_up.xml"));
}

INSTANTIATE_TEST_SUITE_P(Attach, ProtocolTrickleTest,
                         ::testing::Values(AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<AREA_KIND>& info) {
                           return info.param == AREA_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
                         });

}  // namespace
