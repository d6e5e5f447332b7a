// What a release binary must do on a host that offers it nothing: still write its report when a
// fatal signal hits it.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/e2e.h"
#include "tests/support/own_children.h"

namespace {

using vorna_test::job_xml;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// A fatal signal to the running wrapper: its report (the signal's line, "Stack trace (N
// frames):" with N frame lines, "Exiting...") and exit status 193, from whichever binary runs;
// a stripped static one gives addresses where a default build gives function names.
TEST(CrashReport, FatalSignalWritesTheReportAndExits193) {
  WRAPPER_SLOT slot;
  vorna_test::OWN_CHILDREN_GUARD guard;
  slot.write("job.xml", job_xml(vorna_test::task_element(vorna_test::prog("sleeper.sh"),
                                                         "60 " + slot.file("t.pid"))));
  pid_t pid = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", "\n")) << "the task did not start";
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  WRAPPER_RESULT r = slot.wait(pid, 30);
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(r.exit_code, 193);
  const std::string report = r.console + r.stderr_txt;
  size_t line = report.find("SIGSEGV: segmentation violation\nStack trace (");
  ASSERT_NE(line, std::string::npos) << report;
  size_t count_at = report.find('(', line) + 1;
  int frames = std::atoi(report.c_str() + count_at);
  EXPECT_GT(frames, 0) << report;
  size_t first = report.find(" frames):\n", count_at);
  ASSERT_NE(first, std::string::npos) << report;
  first += std::strlen(" frames):\n");
  size_t tail = report.find("\nExiting...\n", first);
  ASSERT_NE(tail, std::string::npos) << report;
  std::string body = report.substr(first, tail - first);
  EXPECT_EQ(static_cast<int>(std::count(body.begin(), body.end(), '\n')), frames) << report;
  pid_t task = static_cast<pid_t>(std::atoi(slot.read("t.pid").c_str()));
  WRAPPER_SLOT::end_process(task);
}

}  // namespace
