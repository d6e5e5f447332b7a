// The CPU time the wrapper reports for a task against the kernel's account of the task's tree,
// as the task itself reads it (its own and its ended descendants' user and system time, with
// every child waited for): a parallel build and a run of many short programs. Mid-run, a status
// taken a full poll after a batch ended must match that batch's figure within 2%; at the end the
// log line, the last status and the checkpoint all carry one figure, within 2% of the task's
// last account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>

#include "tests/support/emulated_job.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::start_session;
using vorna_test::task_xml;

struct CPU_CASE {
  const char* name;
  const char* mode;
  int batches;
};

void PrintTo(const CPU_CASE& c, std::ostream* os) { *os << c.name; }

const CPU_CASE kCases[] = {
    {"ParallelBuild", "make", 2},
    {"ManyShortPrograms", "short", 3},
};

// 2%, and never less than what the two readings of the same kernel counters can differ by with
// no error in either: the task's figure is rounded to hundredths (half a hundredth), and each is
// a sum of user and system times truncated to clock ticks, whose split the kernel may move by a
// tick between the two moments (two ticks in all).
double tolerance(double truth) { return std::max(0.02 * truth, 0.025); }

// The number after the line that starts with `prefix` in text; -1 when there is none.
double reported(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atof(line.c_str() + prefix.size());
  }
  return -1;
}

class CpuTimeTest : public ::testing::TestWithParam<CPU_CASE> {};

TEST_P(CpuTimeTest, ReportedCpuTimeIsTheKernelsAccountOfTheWholeTree) {
  const CPU_CASE& c = GetParam();
  EMULATED_JOB job;
  job.add_program("cpu_batches.py");
  job.write_job(
      task_xml("cpu_batches.py", std::string(c.mode) + " " + std::to_string(c.batches) + " cpu_report.txt"));
  job.options.deadline_s = 240;
  CLIENT_SESSION session(job.options);
  ASSERT_TRUE(start_session(session));

  for (int b = 0; b < c.batches; ++b) {
    const std::string prefix = "batch " + std::to_string(b) + " ";
    double truth = -1;
    ASSERT_TRUE(session.run_until(
        [&] {
          truth = reported(job.read_slot("cpu_report.txt"), prefix);
          return truth >= 0;
        },
        180))
        << session.result().stderr_txt;
    const double seen_at = session.elapsed_s();
    const size_t from = session.result().statuses.size();
    session.run_until([&] { return session.elapsed_s() > seen_at + 2.4; }, 5);
    int checked = 0;
    const auto& statuses = session.result().statuses;
    for (size_t i = from; i < statuses.size(); ++i) {
      if (statuses[i].at_s <= seen_at + 1.2 || !statuses[i].complete) continue;
      EXPECT_NEAR(truth, statuses[i].current_cpu_time, tolerance(truth)) << prefix;
      std::printf("%s %s: kernel %.2f s, reported %.3f s\n", c.name, prefix.c_str(), truth,
                  statuses[i].current_cpu_time);
      ++checked;
    }
    EXPECT_GT(checked, 0) << "no status a poll after " << prefix;
  }

  const SESSION_RESULT& r = session.finish();
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  const double truth = reported(job.read_slot("cpu_report.txt"), "end ");
  ASSERT_GT(truth, 0);
  const std::string line = " cpu_batches.py exited; CPU time ";
  const size_t at = r.stderr_txt.find(line);
  ASSERT_NE(std::string::npos, at) << r.stderr_txt;
  const double at_exit = std::atof(r.stderr_txt.c_str() + at + line.size());
  EXPECT_NEAR(truth, at_exit, tolerance(truth));
  std::printf("%s at exit: kernel %.2f s, reported %.3f s\n", c.name, truth, at_exit);
  // The kernel's account is never more than what the wrapper saw of it.
  EXPECT_GE(at_exit + 0.011, truth);

  // One figure throughout: the checkpoint and the last status carry the one at exit, and the
  // reports never fall.
  int done = 0;
  double checkpoint_cpu = 0, run_time = 0;
  ASSERT_EQ(3, std::sscanf(job.read_slot("wrapper_checkpoint.txt").c_str(), "%d %lf %lf", &done,
                           &checkpoint_cpu, &run_time));
  EXPECT_EQ(1, done);
  EXPECT_NEAR(at_exit, checkpoint_cpu, 1e-6);
  ASSERT_FALSE(r.statuses.empty());
  // The status message carries the figure in %e: six digits after the first.
  EXPECT_NEAR(at_exit, r.statuses.back().current_cpu_time, std::max(1e-6, at_exit * 5e-6));
  for (size_t i = 1; i < r.statuses.size(); ++i) {
    EXPECT_GE(r.statuses[i].current_cpu_time, r.statuses[i - 1].current_cpu_time) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Workloads, CpuTimeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CPU_CASE>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
