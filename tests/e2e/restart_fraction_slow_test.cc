// The fraction done across a quit and a restart: the checkpoint keeps the fraction reported when
// it was taken, and the restarted wrapper reports it until the resumed task writes its own, so
// the client never sees the job fall back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::status_values;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

bool send_quit(WRAPPER_SLOT& slot) {
  for (int i = 0; i < 100; ++i) {
    if (slot.send_control("<quit/>")) return true;
    slot.serve_for(0.05);
  }
  return false;
}

// Two tasks of equal weight: the first done, the second quit at its own checkpoint with 0.5
// of its share, so the job stood at 0.75. After the restart the statuses stay at 0.75 while the
// task is quiet, then follow it (0.875) to the end.
TEST(RestartFraction, NeverFallsBelowTheCheckpointAfterAQuit) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  const std::string args = slot.file("state") + " " + slot.file("progress") + " " + slot.file("t.pid");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), slot.file("order.log") + " first") +
                                task_element(prog("resume_fraction.sh"), args,
                                             "<checkpoint_filename>state</checkpoint_filename>"
                                             "<fraction_done_filename>progress</fraction_done_filename>")));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("wrapper_checkpoint.txt", " 0.750000\n"))
      << slot.read("wrapper_checkpoint.txt");
  ASSERT_TRUE(slot.wait_for_file("t.pid", "\n"));
  slot.serve_for(1.5);
  ASSERT_TRUE(send_quit(slot));
  WRAPPER_RESULT first = slot.wait(wrapper);
  ASSERT_TRUE(first.exited) << first.stderr_txt;
  ASSERT_EQ(0, first.exit_code) << first.stderr_txt;
  EXPECT_FALSE(first.has_finish);
  std::vector<double> before = status_values(first, "fraction_done");
  ASSERT_FALSE(before.empty());
  const double at_quit = before.back();
  EXPECT_DOUBLE_EQ(0.75, at_quit);
  int n = -1;
  double cpu = -1, run_time = -1, fraction = -1;
  ASSERT_EQ(4, std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf %lf %lf", &n, &cpu, &run_time,
                           &fraction));
  EXPECT_EQ(1, n);
  EXPECT_DOUBLE_EQ(0.75, fraction);

  WRAPPER_RESULT second = slot.run();
  ASSERT_TRUE(finished_with_success(second));
  EXPECT_EQ("first\n", slot.read("order.log"));
  std::vector<double> all = status_values(second, "fraction_done");
  ASSERT_GT(all.size(), before.size());
  const std::vector<double> after(all.begin() + before.size(), all.end());
  // At least the two quiet seconds of the resumed task are held at the checkpoint's value.
  ASSERT_GE(after.size(), 4u);
  EXPECT_DOUBLE_EQ(at_quit, after[0]);
  EXPECT_DOUBLE_EQ(at_quit, after[1]);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_GE(after[i], at_quit) << "status " << i << " after the restart";
    if (i > 0) {
      EXPECT_GE(after[i], after[i - 1]) << "status " << i << " after the restart";
    }
  }
  EXPECT_NE(after.end(), std::find(after.begin(), after.end(), 0.875));
  EXPECT_DOUBLE_EQ(1.0, after.back());
}

}  // namespace
