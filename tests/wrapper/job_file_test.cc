// Reading job.xml: task and daemon lists, the graphics flag, unexpected items, and the two
// failures (no file, malformed file).
#include "wrapper/job_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/error_codes.h"
#include "tests/support/temp_dir.h"
#include "wrapper/archive_stages.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_confine.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

class JobFile : public ::testing::Test {
 protected:
  void SetUp() override { job.reset(); }
  // Writes job.xml and loads it, keeping what it printed in err.
  int load(const std::string& xml) {
    dir.write("job.xml", xml);
    testing::internal::CaptureStderr();
    int retval = load_job_file(job, TASK_MACROS());
    err = testing::internal::GetCapturedStderr();
    return retval;
  }
  JOB job;
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  std::string err;
};

TEST_F(JobFile, TasksAndDaemonsInDocumentOrder) {
  ASSERT_EQ(0, load("<?xml version=\"1.0\"?>\n<!-- a job -->\n<job_desc>\n"
                    "<task><application>a</application></task>\n"
                    "<task><application>d1</application><daemon/></task>\n"
                    "<task><application>b</application><weight>2</weight></task>\n"
                    "<task><application>d2</application><daemon>1</daemon></task>\n"
                    "</job_desc>\n"));
  ASSERT_EQ(2u, job.tasks.size());
  EXPECT_EQ("a", job.tasks[0].application);
  EXPECT_EQ("b", job.tasks[1].application);
  EXPECT_DOUBLE_EQ(2, job.tasks[1].weight);
  ASSERT_EQ(2u, job.daemons.size());
  EXPECT_EQ("d1", job.daemons[0].application);
  EXPECT_EQ("d2", job.daemons[1].application);
  EXPECT_EQ("", err);
}

// The record forgets all that a job file and a run put into it: a second job read into it after
// a reset starts from nothing of the first.
TEST_F(JobFile, ResetForgetsEverythingOfTheJobBefore) {
  job.thread_count = 4;
  job.gpu_device = 1;
  job.trickle_period = 60;
  job.total_run_time = 30;
  job.last_trickle_run_time = 20;
  std::strcpy(job.init_data.project_dir, "/proj");
  ASSERT_EQ(0, load("<job_desc><task><application>a</application></task>"
                    "<task><application>d</application><daemon/></task><enable_graphics_support/>"
                    "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>"
                    "<zip_output><zipfilename>out.zip</zipfilename><filename>x</filename></zip_output>"
                    "</job_desc>"));
  ASSERT_EQ(1u, job.archives.output_name_patterns.size());
  job.reset();
  const JOB fresh;
  EXPECT_EQ(fresh.thread_count, job.thread_count);
  EXPECT_EQ(fresh.gpu_device, job.gpu_device);
  EXPECT_EQ(0, job.trickle_period);
  EXPECT_EQ(0, job.total_run_time);
  EXPECT_EQ(0, job.last_trickle_run_time);
  EXPECT_STREQ("", job.init_data.project_dir);
  EXPECT_TRUE(job.tasks.empty());
  EXPECT_TRUE(job.daemons.empty());
  EXPECT_FALSE(job.graphics_enabled);
  EXPECT_TRUE(job.archives.input_archive_names.empty());
  EXPECT_EQ("", job.archives.output_archive_name);
  EXPECT_TRUE(job.archives.output_name_patterns.empty());
}

TEST_F(JobFile, GraphicsFlagForms) {
  struct {
    const char* element;
    bool enabled;
  } cases[] = {
      {"<enable_graphics_support/>", true},
      {"<enable_graphics_support>1</enable_graphics_support>", true},
      {"<enable_graphics_support>0</enable_graphics_support>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    job.graphics_enabled = !c.enabled;
    if (!*c.element) job.graphics_enabled = false;
    ASSERT_EQ(0, load(std::string("<job_desc>") + c.element + "</job_desc>")) << c.element;
    EXPECT_EQ(c.enabled, job.graphics_enabled) << c.element;
  }
}

TEST_F(JobFile, ConfineForms) {
  struct {
    const char* element;
    bool confine;
    std::vector<std::string> allow_write;
    bool allow_network;
  } cases[] = {
      {"", false, {}, false},
      {"<confine/>", true, {}, false},
      {"<confine></confine>", true, {}, false},
      {"<confine>\n<allow_network/>\n</confine>", true, {}, true},
      {"<confine><allow_write>out</allow_write><allow_write>$PROJECT_DIR/cache</allow_write></confine>",
       true,
       {"out", "/proj/cache"},
       false},
  };
  for (const auto& c : cases) {
    job.reset();
    dir.write("job.xml",
              std::string("<job_desc>") + c.element + "<task><application>a</application></task></job_desc>");
    TASK_MACROS macros;
    macros.project_dir = "/proj";
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, load_job_file(job, macros)) << c.element;
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.element;
    EXPECT_EQ(c.confine, job.confine.confine) << c.element;
    EXPECT_EQ(c.allow_write, job.confine.allow_write) << c.element;
    EXPECT_EQ(c.allow_network, job.confine.allow_network) << c.element;
    EXPECT_EQ(1u, job.tasks.size()) << c.element;
    job.tasks.clear();
  }
}

TEST_F(JobFile, ConfineReportsWhatItDoesNotKnowAndFailsWhenCutShort) {
  ASSERT_EQ(0, load("<job_desc><confine><allow_writes>x</allow_writes></confine></job_desc>"));
  EXPECT_TRUE(job.confine.confine);
  EXPECT_NE(std::string::npos, err.find("unexpected tag in job.xml: allow_writes\n")) << err;
  EXPECT_TRUE(job.confine.allow_write.empty());
  EXPECT_EQ(ERR_XML_PARSE, load("<job_desc><confine><allow_write>x</allow_write>"));
}

// An unknown element is not skipped: its start tag, text and end tag are reported one by one.
TEST_F(JobFile, UnknownElementGivesThreeMessages) {
  ASSERT_EQ(0, load("<job_desc><foo>bar</foo></job_desc>"));
  auto a = err.find(" unexpected tag in job.xml: foo\n");
  auto b = err.find(" unexpected text in job.xml: bar\n");
  auto c = err.find(" unexpected tag in job.xml: /foo\n");
  ASSERT_NE(std::string::npos, a) << err;
  ASSERT_NE(std::string::npos, b) << err;
  ASSERT_NE(std::string::npos, c) << err;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
}

// Stray texts and tag names come from the job author: their line ends and controls are written
// as escapes, so each message stays one line of the log.
TEST_F(JobFile, StrayTextWithLineEndsStaysOneLine) {
  ASSERT_EQ(0, load("<job_desc>\n  stray\n\nte\rxt\x1b[2J<fo\x07o>x</fo\x07o></job_desc>"));
  EXPECT_NE(std::string::npos, err.find(" unexpected text in job.xml: stray\\n\\nte\\rxt\\x1b[2J\n")) << err;
  EXPECT_NE(std::string::npos, err.find(" unexpected tag in job.xml: fo\\x07o\n")) << err;
  EXPECT_EQ(std::string::npos, err.find('\r')) << err;
  EXPECT_EQ(std::string::npos, err.find('\x1b')) << err;
  EXPECT_EQ(std::string::npos, err.find('\x07')) << err;
  // Four messages and the line that points to the checker.
  EXPECT_EQ(5, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find(" vorna_jobcheck job.xml names each")) << err;
}

TEST_F(JobFile, FailedTaskParseDropsTheTask) {
  EXPECT_EQ(-112, load("<job_desc><task><application>a</application>"));
  EXPECT_TRUE(job.tasks.empty());
}

TEST_F(JobFile, MalformedFiles) {
  const char* cases[] = {"", "<other></other>", "<job_desc>", "<job_desc><task></task>", "plain text"};
  for (const char* xml : cases) EXPECT_EQ(-112, load(xml)) << xml;
}

TEST_F(JobFile, MissingFile) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(-108, load_job_file(job, TASK_MACROS()));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find(" can't open job file job.xml\n")) << out;
}

TEST_F(JobFile, SoftLinkedJobFile) {
  dir.write("real_job.xml", "<job_desc><task><application>x</application></task></job_desc>");
  ASSERT_EQ(0, load("<soft_link>" + dir.file("real_job.xml") + "</soft_link>\n"));
  ASSERT_EQ(1u, job.tasks.size());
  EXPECT_EQ("x", job.tasks[0].application);
}

size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

// One limit for the whole file: the messages of the job_desc loop, of the task parser and of the
// archive readers count together; the rest are counted in one closing line.
TEST_F(JobFile, UnexpectedItemMessagesAreLimitedPerFile) {
  std::string xml = "<job_desc>";
  for (int i = 0; i < 40; i++) xml += "<odd" + std::to_string(i) + "/>";
  xml += "<task><application>a</application>";
  for (int i = 0; i < 40; i++) xml += "<x/>text" + std::to_string(i);
  xml += "</task><unzip_input>";
  for (int i = 0; i < 40; i++) xml += "<y/>";
  xml += "</unzip_input><zip_output>stray<zipfilename>out.zip</zipfilename></zip_output>";
  xml += "</job_desc>";
  // 40 + 40 + 40 + 1 messages, and the line that points to the checker.
  ASSERT_EQ(0, load(xml));
  EXPECT_EQ(102u, count_lines(err)) << err;
  EXPECT_NE(std::string::npos, err.find(" unexpected tag in job.xml: odd39/\n")) << err;
  EXPECT_NE(std::string::npos, err.find(" TASK::parse(): unexpected text text39\n")) << err;
  EXPECT_NE(std::string::npos, err.find(" unexpected tag in job.xml: y/\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("stray")) << err;
  EXPECT_NE(std::string::npos, err.find(" 21 more unexpected items in job.xml passed over\n")) << err;
  ASSERT_EQ(1u, job.tasks.size());
  EXPECT_EQ("out.zip", job.archives.output_archive_name);
}

// The limit counts per file read: a second read starts again.
TEST_F(JobFile, LimitStartsAgainForEachRead) {
  std::string xml = "<job_desc>";
  for (int i = 0; i < 100; i++) xml += "<odd/>";
  xml += "</job_desc>";
  ASSERT_EQ(0, load(xml));
  EXPECT_EQ(101u, count_lines(err));  // and the line that points to the checker
  ASSERT_EQ(0, load(xml));
  EXPECT_EQ(101u, count_lines(err));
  EXPECT_EQ(std::string::npos, err.find("passed over")) << err;
}

// The fraction-done file is deleted before each launch, so a name of one of the wrapper's files
// is refused; names elsewhere in the slot, and outside it (never deleted), are taken.
TEST_F(JobFile, FractionDoneNamesOfTheWrapperAreRefused) {
  const struct {
    const char* name;
    bool daemon;
    int result;
  } cases[] = {
      {"wrapper_checkpoint.txt", false, -112},
      {"./job.xml", false, -112},
      {"init_data.xml", true, -112},
      {"vorna_lockfile", false, -112},
      {".//stderr.txt", false, -112},
      {"out.zip", false, -112},
      {"fraction_done", false, 0},
      {"sub/job.xml", false, 0},
      {"../slot2/wrapper_checkpoint.txt", false, 0},
      {"/tmp/fraction", false, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    std::string task = std::string("<task><application>app</application><fraction_done_filename>") + c.name +
                       "</fraction_done_filename>" + (c.daemon ? "<daemon/>" : "") + "</task>";
    // The archive is named after the task: the check waits for the whole file.
    EXPECT_EQ(c.result, load("<job_desc>" + task +
                             "<zip_output><zipfilename>out.zip</zipfilename></zip_output>"
                             "</job_desc>"))
        << c.name;
    bool reported = err.find(std::string(" fraction_done_filename ") + c.name +
                             " of task app is a file of the wrapper; refused\n") != std::string::npos;
    EXPECT_EQ(c.result != 0, reported) << c.name << ": " << err;
  }
}

TEST_F(JobFile, FractionDoneRefusalAsTheCheckerSeesIt) {
  EXPECT_TRUE(fraction_done_name_is_refused("wrapper_checkpoint.txt", ""));
  EXPECT_TRUE(fraction_done_name_is_refused("./out.zip", "out.zip"));
  EXPECT_FALSE(fraction_done_name_is_refused("out.zip", ""));
  EXPECT_FALSE(fraction_done_name_is_refused("", ""));
  EXPECT_FALSE(fraction_done_name_is_refused("/abs/job.xml", ""));
}

TEST_F(JobFile, ByteOrderMarkIsPassedOver) {
  ASSERT_EQ(0, load("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<job_desc>\n"
                    "<task><application>a</application></task>\n</job_desc>\n"));
  ASSERT_EQ(1u, job.tasks.size());
  EXPECT_EQ("", err);
}

// Text inside a credential element is kept out of the messages here too.
TEST_F(JobFile, CredentialElementsAreNotShown) {
  ASSERT_EQ(0, load("<job_desc><authenticator>s3cret</authenticator>"
                    "<task><application>a</application><http_user_passwd>pw0rd"
                    "</http_user_passwd></task>after</job_desc>"));
  EXPECT_EQ(std::string::npos, err.find("s3cret")) << err;
  EXPECT_EQ(std::string::npos, err.find("pw0rd")) << err;
  EXPECT_NE(std::string::npos, err.find(" unexpected text in job.xml: after\n")) << err;
}

}  // namespace
