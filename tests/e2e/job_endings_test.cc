// Every way a job ends, as the client sees it: the message line, the finish file (or none) and
// the exit status, one case each, run with the real wrapper in a fresh slot. These are the
// endings that docs/exit_status.md and docs/log_messages.md list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <regex>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::job_xml;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

struct ENDING_CASE {
  const char* name;
  std::function<void(const WRAPPER_SLOT&)> prepare;  // writes job.xml and whatever else
  const char* line;                                  // a line of the log (regular expression)
  const char* finish;                                // the finish file's contents; null: none
  int exit_status;
};

void PrintTo(const ENDING_CASE& c, std::ostream* os) { *os << c.name; }

std::string zip_output(const std::string& patterns) {
  return "<zip_output><zipfilename>out.zip</zipfilename>" + patterns + "</zip_output>";
}

const ENDING_CASE kEndings[] = {
    {"Done", [](const WRAPPER_SLOT& s) { s.write("job.xml", job_xml(task_element("/bin/sh", "-c true"))); },
     "called vorna_finish\\(0\\)", "0\n", 0},
    {"TaskFailed",
     [](const WRAPPER_SLOT& s) { s.write("job.xml", job_xml(task_element("/bin/sh", "-c 'exit 3'"))); },
     "wrapper: /bin/sh exited with code 3", "195\n", 195},
    {"JobFileCutShort", [](const WRAPPER_SLOT& s) { s.write("job.xml", "<job_desc><task>"); },
     "can't parse job file: -112", "-112\n", 144},
    {"CheckpointPastTheLastTask",
     [](const WRAPPER_SLOT& s) {
       s.write("job.xml", job_xml(task_element("/bin/sh", "-c true")));
       s.write("wrapper_checkpoint.txt", "5 0 0\n");
     },
     "Checkpoint file: ntasks_completed too large: 5 > 1", "1\n", 1},
    {"PatternThatDoesNotCompile",
     [](const WRAPPER_SLOT& s) {
       s.write("job.xml",
               job_xml(task_element("/bin/sh", "-c true") + zip_output("<filename>(abc</filename>")));
     },
     "re_comp_w\\(\\) failed: -4", nullptr, 1},
    {"ApplicationMissing",
     [](const WRAPPER_SLOT& s) { s.write("job.xml", job_xml(task_element("/no/such/program", ""))); },
     "application /no/such/program missing", nullptr, 1},
    {"InputArchiveDamaged",
     [](const WRAPPER_SLOT& s) {
       s.write("in.zip", "this is not an archive");
       s.write("job.xml", job_xml("<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>" +
                                  task_element("/bin/sh", "-c true")));
     },
     "vorna_unzip\\(\\) error: [0-9]+", nullptr, 1},
    // The task leaves a directory where the output archive is built: the engine cannot create
    // it, and says so.
    {"OutputArchiveCannotBeBuilt",
     [](const WRAPPER_SLOT& s) {
       s.write("job.xml",
               job_xml(task_element("/bin/sh", "-c 'mkdir wrapper_output_archive.tmp; echo x > a.out'") +
                       zip_output("<filename>\\.out$</filename>")));
     },
     "vorna_zip\\(\\) failed: 15", nullptr, 1},
};

class JobEnding : public ::testing::TestWithParam<ENDING_CASE> {};

TEST_P(JobEnding, GivesItsLineFinishFileAndStatus) {
  const ENDING_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  c.prepare(slot);
  WRAPPER_RESULT r = slot.run();
  const std::string log = r.console + r.stderr_txt;
  ASSERT_TRUE(r.exited) << log;
  EXPECT_EQ(c.exit_status, r.exit_code) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(c.line))) << log;
  if (c.finish) {
    EXPECT_TRUE(r.has_finish) << log;
    EXPECT_EQ(c.finish, r.finish);
  } else {
    EXPECT_FALSE(r.has_finish) << r.finish;
  }
  // However it ended, the wrapper's working files of the output stage are gone.
  EXPECT_FALSE(slot.exists("vorna_lockfile")) << log;
}

INSTANTIATE_TEST_SUITE_P(Endings, JobEnding, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<ENDING_CASE>& info) { return info.param.name; });

}  // namespace
