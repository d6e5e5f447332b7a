// The wrapper binary against careless and hostile job and init data files: a job file of
// millions of unknown elements, byte-order marks, a negative time limit, a fraction-done name
// of the wrapper's own, credentials in odd places and messages of the init data read once.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::contains;
using vorna_test::count_of;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::status_values;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// A 9 MB job file of unknown elements logs 100 lines and one that counts the rest, not a line
// (or more) for each element, and the job still runs.
TEST(CarelessInput, HugeJobFileOfUnknownTagsLogsALittle) {
  WRAPPER_SLOT slot;
  const int unknown = 450000;
  const std::string element = "<unknown_element_x/>";  // 20 bytes: 9 MB in all
  std::string body;
  body.reserve(unknown * element.size() + 200);
  for (int i = 0; i < unknown; i++) body += element;
  std::string out = slot.file("out.txt");
  slot.write("job.xml", job_xml(body + task_element(prog("append_line.sh"), out + " ran")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ("ran\n", slot.read("out.txt"));
  EXPECT_EQ(100u, count_of(r.console, " unexpected tag in job.xml: unknown_element_x/\n"));
  EXPECT_TRUE(contains(
      r.console, " " + std::to_string(unknown - 100) + " more unexpected items in job.xml passed over\n"))
      << r.console.substr(0, 4000);
  EXPECT_LT(r.console.size() + r.stderr_txt.size(), 20000u);
}

// An editor's byte-order mark before either document: the job runs, connected to the client.
TEST(CarelessInput, ByteOrderMarksAreSkipped) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("init_data.xml", "\xEF\xBB\xBF" + slot.read("init_data.xml"));
  std::string out = slot.file("out.txt");
  slot.write("job.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" +
                            job_xml(task_element(prog("append_line.sh"), out + " ran")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ("ran\n", slot.read("out.txt"));
  EXPECT_FALSE(contains(r.stderr_txt, "standalone")) << r.stderr_txt;
  EXPECT_FALSE(status_values(r, "fraction_done").empty()) << "no status reached the client";
}

// A negative time limit is no limit: the task finishes its work.
TEST(CarelessInput, NegativeTimeLimitMeansNoLimit) {
  WRAPPER_SLOT slot;
  std::string out = slot.file("out.txt");
  slot.write("job.xml", job_xml(task_element("/bin/sh", "-c 'sleep 1.5; echo done > " + out + "'",
                                             "<time_limit>-1</time_limit>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("done\n", slot.read("out.txt"));
  EXPECT_FALSE(contains(r.stderr_txt, "reached time limit")) << r.stderr_txt;
}

// The fraction-done file is deleted before each launch: naming the checkpoint there is refused
// as a job file that cannot be read, and the checkpoint survives. The reason, given before the
// log exists, is in stderr.txt too, in the same form.
TEST(CarelessInput, FractionDoneNameOfTheCheckpointIsRefused) {
  WRAPPER_SLOT slot;
  slot.write("wrapper_checkpoint.txt", "0 0.000000 0.000000\n");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), slot.file("out.txt") + " x",
                                             "<fraction_done_filename>wrapper_checkpoint.txt"
                                             "</fraction_done_filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(-112 & 0xff, r.exit_code);
  EXPECT_EQ("-112\n", r.finish);
  const std::string reason = " fraction_done_filename wrapper_checkpoint.txt of task " +
                             prog("append_line.sh") + " is a file of the wrapper; refused\n";
  EXPECT_TRUE(contains(r.console, reason)) << r.console;
  EXPECT_TRUE(contains(r.stderr_txt, reason)) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " can't parse job file: -112\n")) << r.stderr_txt;
  EXPECT_FALSE(slot.exists("out.txt"));
  EXPECT_EQ("0 0.000000 0.000000\n", slot.read("wrapper_checkpoint.txt"));
}

// The driver and the runtime both read init_data.xml: each message appears once, and a key or
// password in an odd place appears never, on the console or in stderr.txt.
TEST(CarelessInput, InitDataMessagesOnceAndCredentialsNever) {
  WRAPPER_SLOT slot;
  slot.connect_client(
      "stray words\n"
      "<user_name><authenticator>K3Y0FTHEACC0UNT</authenticator></user_name>\n"
      "<slot><http_user_passwd>PR0XYPASSW0RD</http_user_passwd></slot>\n");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), slot.file("out.txt") + " x")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.exit_code);
  const std::string all = r.console + r.stderr_txt;
  EXPECT_EQ(1u, count_of(all, "unexpected text in init_data.xml: stray words\n")) << all;
  EXPECT_FALSE(contains(all, "K3Y0FTHEACC0UNT")) << all;
  EXPECT_FALSE(contains(all, "PR0XYPASSW0RD")) << all;
}

// Every message that carries a text of job.xml, the task's child's included (a stream it cannot
// open, a working directory it cannot enter, written between fork and exec), writes a line end
// of that text as an escape: a value holding a line end and a line of the wrapper's own form
// cannot forge that line in the log. Each case makes the wrapper print its message (the escaped
// text is there) and no line of the log or the console begins with the forged text. One CTest
// test a case, so they run side by side.
const char kForged[] = "12:00:00 (1): called vorna_finish(0)";

struct FORGED_LINE_CASE {
  const char* what;
  std::string application;  // empty: append_line.sh
  std::string command_line;
  std::string extra;  // further task elements
};

void PrintTo(const FORGED_LINE_CASE& c, std::ostream* os) { *os << c.what; }

class OutsideText : public ::testing::TestWithParam<FORGED_LINE_CASE> {};

TEST_P(OutsideText, NeverForgesALogLine) {
  const FORGED_LINE_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(c.application.empty() ? prog("append_line.sh") : c.application,
                                             c.command_line, c.extra)));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console;
  const std::string log = r.console + "\n" + r.stderr_txt;
  EXPECT_TRUE(contains(log, std::string("\\n") + kForged)) << log;
  EXPECT_FALSE(contains(log, std::string("\n") + kForged)) << log;
}

const std::string kLineEnd = std::string("\n") + kForged;

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideText,
    ::testing::Values(
        FORGED_LINE_CASE{"StdoutFile", "", "x y",
                         "<stdout_filename>nodir/out" + kLineEnd + "</stdout_filename>"},
        FORGED_LINE_CASE{"StdinFile", "", "x y", "<stdin_filename>nodir/in" + kLineEnd + "</stdin_filename>"},
        FORGED_LINE_CASE{"StderrFile", "", "x y",
                         "<stderr_filename>nodir/err" + kLineEnd + "</stderr_filename>"},
        FORGED_LINE_CASE{"WorkingDirectory", "", "x y", "<exec_dir>nodir" + kLineEnd + "</exec_dir>"},
        FORGED_LINE_CASE{"Application", "nodir/app" + kLineEnd, "", ""},
        FORGED_LINE_CASE{"CommandLine", "", "x" + kLineEnd, ""}),
    [](const ::testing::TestParamInfo<FORGED_LINE_CASE>& info) { return std::string(info.param.what); });

}  // namespace
