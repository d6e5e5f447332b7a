// Runs of the wrapper that take longer: resuming from a checkpoint, the time limit, a wrapper
// killed mid-job and started again, and the nice values of every priority.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::contains;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::status_values;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// Tasks before the saved index are skipped and count as done; the next one starts from the
// saved CPU time, and the run time goes on from the saved value. The task that runs lasts 1.5 s,
// so that the wrapper polls it (a wrapper under an emulator may first look only after a task
// that ends at once has ended).
TEST(WrapperRestart, ResumesAfterTwoCompletedTasks) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  std::string log = slot.file("order.log");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), log + " one") +
                                task_element(prog("append_line.sh"), log + " two") +
                                task_element(prog("append_line.sh"), log + " three 1.5")));
  slot.write("wrapper_checkpoint.txt", "2 5.000000 10.000000\n");
  WRAPPER_RESULT r = slot.run();
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  EXPECT_EQ("three\n", slot.read("order.log"));
  auto cpu = status_values(r, "current_cpu_time");
  ASSERT_FALSE(cpu.empty());
  for (double c : cpu) EXPECT_GE(c, 5.0);
  auto fractions = status_values(r, "fraction_done");
  ASSERT_FALSE(fractions.empty());
  EXPECT_NEAR(2.0 / 3, fractions.front(), 1e-6);
  int n = 0;
  double ck_cpu = 0, run_time = 0;
  ASSERT_EQ(3,
            std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf %lf", &n, &ck_cpu, &run_time));
  EXPECT_EQ(3, n);
  EXPECT_GE(ck_cpu, 5.0);
  EXPECT_GE(run_time, 11.0);
  // The log tells where the run resumed and with what CPU time, before the task runs.
  const std::string resumed = " wrapper: resuming from the checkpoint at task 3 of 3 (" +
                              prog("append_line.sh") + ") with CPU time 5.000000\n";
  const size_t at = r.stderr_txt.find(resumed);
  EXPECT_NE(std::string::npos, at) << r.stderr_txt;
  EXPECT_LT(at, r.stderr_txt.find(" wrapper: running ")) << r.stderr_txt;
}

// A checkpoint that counts every task done: the start only finishes, and says so; a first
// start (no checkpoint) says nothing of one.
TEST(WrapperRestart, ResumeLineAfterTheLastTaskAndNoneOnAFirstStart) {
  WRAPPER_SLOT slot;
  std::string log = slot.file("order.log");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), log + " one")));
  WRAPPER_RESULT first = slot.run();
  ASSERT_EQ(0, first.exit_code) << first.stderr_txt;
  EXPECT_FALSE(contains(first.stderr_txt, "resuming from the checkpoint")) << first.stderr_txt;

  WRAPPER_SLOT again;
  again.write("job.xml", job_xml(task_element(prog("append_line.sh"), log + " two")));
  again.write("wrapper_checkpoint.txt", "1 2.500000 4.000000\n");
  WRAPPER_RESULT r = again.run();
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  EXPECT_EQ("one\n", slot.read("order.log"));
  EXPECT_TRUE(contains(r.stderr_txt,
                       " wrapper: resuming from the checkpoint after the last task with CPU time "
                       "2.500000\n"))
      << r.stderr_txt;
}

// A task ended by its time limit counts as success.
TEST(WrapperRestart, TimeLimitCountsAsSuccess) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "60 " + slot.file("t.pid"),
                                             "<time_limit>2</time_limit>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(contains(r.stderr_txt, " reached time limit 2\n")) << r.stderr_txt;
  EXPECT_EQ("1 ", slot.read("wrapper_checkpoint.txt").substr(0, 2));
}

// The wrapper killed with SIGKILL while its second task runs leaves a whole checkpoint; a new
// wrapper finishes the job without running the first task again.
TEST(WrapperRestart, KilledWrapperIsRestartedAndCompletes) {
  WRAPPER_SLOT slot;
  std::string log = slot.file("order.log");
  slot.write("job.xml",
             job_xml(task_element(prog("append_line.sh"), log + " first") +
                     task_element(prog("resumable.sh"), slot.file("mark") + " " + slot.file("t2.pid"))));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t2.pid", "\n"));
  WRAPPER_SLOT::end_process(wrapper);
  // The task outlived its wrapper and came back to the test, which ends it.
  WRAPPER_SLOT::end_process(std::atoi(slot.read("t2.pid").c_str()));
  int n = -1;
  double cpu = -1, run_time = -1;
  ASSERT_EQ(3, std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf %lf", &n, &cpu, &run_time));
  EXPECT_EQ(1, n);

  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ("first\n", slot.read("order.log"));
  EXPECT_EQ("2 ", slot.read("wrapper_checkpoint.txt").substr(0, 2));
}

// The nice value the task sees for each priority; a task without priority runs at 19.
TEST(WrapperRestart, NiceValuesOfPriorities) {
  if (geteuid() != 0) GTEST_SKIP() << "priorities 4 and 5 need root";
  const int table[][2] = {{1, 19}, {2, 10}, {3, 0}, {4, -10}, {5, -16}, {0, 0}, {7, 0}};
  WRAPPER_SLOT slot;
  std::string tasks;
  for (const auto& row : table) {
    tasks += task_element(prog("report.py"), slot.file("r" + std::to_string(row[0])),
                          "<priority>" + std::to_string(row[0]) + "</priority>");
  }
  tasks += task_element(prog("report.py"), slot.file("rdefault"));
  slot.write("job.xml", job_xml(tasks));
  WRAPPER_RESULT r = slot.run();
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  for (const auto& row : table) {
    EXPECT_TRUE(contains(slot.read("r" + std::to_string(row[0])), "nice=" + std::to_string(row[1]) + "\n"))
        << "priority " << row[0];
  }
  EXPECT_TRUE(contains(slot.read("rdefault"), "nice=19\n"));
}

}  // namespace
