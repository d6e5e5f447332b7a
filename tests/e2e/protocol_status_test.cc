// What the wrapper reports to the client, seen through the emulator in both ways of attaching
// the message area: status messages byte for byte with the fraction done rising by the tasks'
// weights, the graphics status file in its exact layout, and standalone mode on a short area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::finished_with_success;
using vorna_test::start_session;
using vorna_test::task_xml;

std::string status_text(double cpu, double checkpoint_cpu, double fraction) {
  char text[512];
  snprintf(text, sizeof text,
           "<current_cpu_time>%e</current_cpu_time>\n<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
           "<fraction_done>%e</fraction_done>\n",
           cpu, checkpoint_cpu, fraction);
  return text;
}

// The graphics status text with the values of the three time elements replaced by "N", each
// checked to be written with six decimals ("" when one is not); `updated` gets the first.
std::string graphics_skeleton(const std::string& text, double& updated) {
  std::string out = text;
  for (const char* name : {"updated_time", "cpu_time", "elapsed_time"}) {
    std::string open = std::string("<") + name + ">";
    size_t from = out.find(open);
    if (from == std::string::npos) return "";
    from += open.size();
    size_t to = out.find('<', from);
    if (to == std::string::npos) return "";
    std::string value = out.substr(from, to - from);
    size_t point = value.find('.');
    if (point == std::string::npos || point == 0 || value.size() - point - 1 != 6 ||
        value.find_first_not_of("0123456789.") != std::string::npos) {
      return "";
    }
    if (open == "<updated_time>") updated = std::stod(value);
    out.replace(from, to - from, "N");
  }
  return out;
}

std::string expected_skeleton(int suspended) {
  return "<graphics_status>\n"
         "    <updated_time>N</updated_time>\n"
         "    <cpu_time>N</cpu_time>\n"
         "    <elapsed_time>N</elapsed_time>\n"
         "    <fraction_done>1.000000</fraction_done>\n"
         "    <vorna_status>\n"
         "        <no_heartbeat>0</no_heartbeat>\n"
         "        <suspended>" +
         std::to_string(suspended) +
         "</suspended>\n"
         "        <quit_request>0</quit_request>\n"
         "        <abort_request>0</abort_request>\n"
         "        <network_suspended>0</network_suspended>\n"
         "    </vorna_status>\n"
         "</graphics_status>\n";
}

class ProtocolStatusTest : public ::testing::TestWithParam<AREA_KIND> {};

// Two tasks of weights 1 and 3, each reporting half of its work done: the job's fraction goes
// 0.125 while the first runs, 0.25 when it ends, 0.625 while the second runs, 1 at the end.
// The driver's messages are not scaled by the init data's fraction range.
TEST_P(ProtocolStatusTest, StatusMessagesAreExactAndFollowTheWeights) {
  EMULATED_JOB job(GetParam());
  job.add_program("proto_fraction.sh");
  job.write_job(
      task_xml("proto_fraction.sh", "frac_a.txt 0.5 2",
               "<fraction_done_filename>frac_a.txt</fraction_done_filename>\n<weight>1</weight>\n") +
      task_xml("proto_fraction.sh", "frac_b.txt 0.5 2",
               "<fraction_done_filename>frac_b.txt</fraction_done_filename>\n<weight>3</weight>\n"));
  job.options.init_data.fraction_done_start = 0.5;
  job.options.init_data.fraction_done_end = 0.75;
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  ASSERT_TRUE(finished_with_success(r));
  ASSERT_FALSE(r.statuses.empty());

  std::vector<double> fractions;
  for (const STATUS_REPORT& s : r.statuses) {
    ASSERT_TRUE(s.complete) << s.text;
    EXPECT_EQ(status_text(s.current_cpu_time, s.checkpoint_cpu_time, s.fraction_done), s.text);
    fractions.push_back(s.fraction_done);
  }
  for (size_t i = 1; i < fractions.size(); ++i) EXPECT_LE(fractions[i - 1], fractions[i]) << i;
  for (double expected : {0.125, 0.25, 0.625}) {
    char line[64];
    snprintf(line, sizeof line, "<fraction_done>%e</fraction_done>\n", expected);
    bool seen = false;
    for (const STATUS_REPORT& s : r.statuses) seen = seen || s.text.find(line) != std::string::npos;
    EXPECT_TRUE(seen) << "no status with fraction done " << expected;
  }
  for (const STATUS_REPORT& s : r.statuses) {
    EXPECT_TRUE(s.fraction_done == 0 || s.fraction_done == 0.125 || s.fraction_done == 0.25 ||
                s.fraction_done == 0.625 || s.fraction_done == 1)
        << s.text;
  }
  // The last one is sent when the last task has ended: its CPU time is all checkpointed.
  const STATUS_REPORT& last = r.statuses.back();
  EXPECT_EQ(status_text(last.checkpoint_cpu_time, last.checkpoint_cpu_time, 1), last.text);
}

// The graphics status file, as a graphics program reads it, while running and while suspended.
TEST_P(ProtocolStatusTest, GraphicsStatusHasTheExactLayout) {
  EMULATED_JOB job(GetParam());
  job.add_program("proto_fraction.sh");
  job.write_job(task_xml("proto_fraction.sh", "frac.txt 0.5 30 task.pid",
                         "<fraction_done_filename>frac.txt</fraction_done_filename>\n") +
                "<enable_graphics_support/>\n");
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  // The file is rewritten in place every second, so a read may catch it half written.
  std::string text;
  double updated = 0;
  auto shows = [&](int suspended) {
    return session.run_until(
        [&] {
          text = job.read_slot("graphics_status.xml");
          return graphics_skeleton(text, updated) == expected_skeleton(suspended);
        },
        20);
  };
  ASSERT_TRUE(shows(0)) << text;
  EXPECT_LT(std::abs(updated - static_cast<double>(time(nullptr))), 60) << text;
  session.request(CLIENT_REQUEST::SUSPEND);
  EXPECT_TRUE(shows(1)) << text;
  session.request(CLIENT_REQUEST::RESUME);
  EXPECT_TRUE(shows(0)) << text;
  session.request(CLIENT_REQUEST::QUIT);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
}

// An area shorter than the protocol's 8192 bytes is not attached: the job runs standalone.
TEST_P(ProtocolStatusTest, ShortAreaGivesStandaloneMode) {
  EMULATED_JOB job(GetParam());
  job.write_fraction_job("frac.txt 0.5 2", "<fraction_done_filename>frac.txt</fraction_done_filename>\n");
  job.options.area_size = 4096;
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(finished_with_success(r));
  EXPECT_NE(std::string::npos,
            r.stderr_txt.find(" Can't set up shared mem: -1. Will run in standalone mode.\n"))
      << r.stderr_txt;
  EXPECT_TRUE(r.statuses.empty());
}

INSTANTIATE_TEST_SUITE_P(Attach, ProtocolStatusTest,
                         ::testing::Values(AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<AREA_KIND>& info) {
                           return info.param == AREA_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
                         });

}  // namespace
