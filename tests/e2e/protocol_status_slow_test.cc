// A full status mailbox, seen through the emulator in both ways of attaching the message area:
// it costs only the messages the wrapper could not place.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::finished_with_success;
using vorna_test::start_session;
using vorna_test::task_xml;

class ProtocolStatusSlowTest : public ::testing::TestWithParam<AREA_KIND> {};

// While the client leaves a status message unread, the wrapper neither blocks nor overwrites
// it; once the mailbox is emptied the next message carries the progress made meanwhile.
TEST_P(ProtocolStatusSlowTest, FullStatusSlotLosesOnlyThoseMessages) {
  EMULATED_JOB job(GetParam());
  job.add_program("proto_ticker.sh");
  job.write_job(task_xml("proto_ticker.sh", "frac.txt 9 0.5",
                         "<fraction_done_filename>frac.txt</fraction_done_filename>\n"));
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  ASSERT_TRUE(session.run_until([&] { return !session.result().statuses.empty(); }, 20));
  session.set_take_status(false);
  std::string held;
  ASSERT_TRUE(session.run_until([&] { return session.area().peek(SLOT_STATUS_OUT, held); }, 10));
  STATUS_REPORT held_report = parse_status_message(held, 0);
  ASSERT_TRUE(held_report.complete) << held;
  ASSERT_LT(held_report.fraction_done, 0.6) << held;
  // The task has moved on by at least two of the wrapper's one-second polls.
  ASSERT_TRUE(
      session.run_until([&] { return job.read_slot("frac.txt").find("0.7\n") != std::string::npos; }, 20));
  std::string still;
  ASSERT_TRUE(session.area().peek(SLOT_STATUS_OUT, still));
  EXPECT_EQ(held, still);
  size_t taken = session.result().statuses.size();
  session.set_take_status(true);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(finished_with_success(r));
  ASSERT_GT(r.statuses.size(), taken + 1);
  EXPECT_EQ(held, r.statuses[taken].text);  // the held message itself, untouched
  EXPECT_GE(r.statuses[taken + 1].fraction_done, 0.7) << r.statuses[taken + 1].text;
}

INSTANTIATE_TEST_SUITE_P(Attach, ProtocolStatusSlowTest,
                         ::testing::Values(AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<AREA_KIND>& info) {
                           return info.param == AREA_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
                         });

}  // namespace
