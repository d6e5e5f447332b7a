// Reading job.xml: task and daemon lists, the graphics flag, unexpected items, and the two
// failures (no file, malformed file).
#include "wrapper/job_file.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "wrapper/driver_state.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

// Runs load_job_file() on a job.xml written into a temporary directory that is also the current
// one, since the loader opens the file by its bare name. Its results land in the globals
// job_tasks, job_daemons and graphics_enabled, so SetUp empties them before each test and the
// tests read them after load().
class JobFile : public ::testing::Test {
 protected:
  void SetUp() override {
    job_tasks.clear();
    job_daemons.clear();
    graphics_enabled = false;
  }
  // Writes job.xml and loads it, keeping what it printed in err.
  int load(const std::string& xml) {
    dir.write("job.xml", xml);
    // The capture has to be collected before the next one starts, because gtest allows only one
    // stderr capturer at a time.
    testing::internal::CaptureStderr();
    int retval = load_job_file();
    err = testing::internal::GetCapturedStderr();
    return retval;
  }
  TempDir dir;
  // Declared after dir because members are initialised in declaration order and this one needs
  // dir.path(); it is also destroyed first, while dir still exists.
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
  ASSERT_EQ(2u, job_tasks.size());
  EXPECT_EQ("a", job_tasks[0].application);
  EXPECT_EQ("b", job_tasks[1].application);
  EXPECT_DOUBLE_EQ(2, job_tasks[1].weight);
  // Both daemon forms go to this list, so the file order a, d1, b, d2 splits into a, b and d1, d2,
  // each keeping its own order.
  ASSERT_EQ(2u, job_daemons.size());
  EXPECT_EQ("d1", job_daemons[0].application);
  EXPECT_EQ("d2", job_daemons[1].application);
  EXPECT_EQ("", err);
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
    // The flag starts at the opposite of the expected value, so the load must really write it: the
    // row with 0 starts from true and has to end at false.
    graphics_enabled = !c.enabled;
    // Without the element this row shows only that loading does not turn the flag on.
    if (!*c.element) graphics_enabled = false;
    ASSERT_EQ(0, load(std::string("<job_desc>") + c.element + "</job_desc>")) << c.element;
    EXPECT_EQ(c.enabled, graphics_enabled) << c.element;
  }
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

TEST_F(JobFile, FailedTaskParseDropsTheTask) {
  // The input ends before the task's end tag, so even the application already read must not leave
  // an entry in job_tasks.
  EXPECT_EQ(-112, load("<job_desc><task><application>a</application>"));
  EXPECT_TRUE(job_tasks.empty());
}

TEST_F(JobFile, MalformedFiles) {
  // Empty file, wrong root element, unclosed root, unclosed root after a complete task, and no
  // tags: one code covers them. The globals are not reset between rows, so only the return value
  // is compared.
  const char* cases[] = {"", "<other></other>", "<job_desc>", "<job_desc><task></task>",
                         "plain text"};
  for (const char* xml : cases) EXPECT_EQ(-112, load(xml)) << xml;
}

TEST_F(JobFile, MissingFile) {
  // load() cannot be used here, since it would create the file.
  testing::internal::CaptureStderr();
  EXPECT_EQ(-108, load_job_file());
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find(" can't open job file job.xml\n")) << out;
}

TEST_F(JobFile, SoftLinkedJobFile) {
  dir.write("real_job.xml", "<job_desc><task><application>x</application></task></job_desc>");
  ASSERT_EQ(0, load("<soft_link>" + dir.file("real_job.xml") + "</soft_link>\n"));
  ASSERT_EQ(1u, job_tasks.size());
  EXPECT_EQ("x", job_tasks[0].application);
}

}  // namespace
