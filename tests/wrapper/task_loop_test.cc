// The job's fraction-done arithmetic and the run-time trickle.
#include "wrapper/task_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "tests/support/temp_dir.h"
#include "wrapper/driver_state.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

// Makes one task for each weight, in the same order, so tasks[i] in a test has weights[i]. The
// other fields keep their defaults.
std::vector<TASK> tasks_with(std::vector<double> weights) {
  std::vector<TASK> tasks(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) tasks[i].weight = weights[i];
  return tasks;
}

// The weights are kept as given and only summed: 1 + 3 + 0 = 4, so the second task stands for 3/4
// of the job. A single zero weight is valid and gives that task no share.
TEST(JobWeights, SharesFollowWeights) {
  auto tasks = tasks_with({1, 3, 0});
  JOB_WEIGHTS w(tasks);
  EXPECT_FALSE(w.equal_shares);
  EXPECT_DOUBLE_EQ(4, w.total);
  EXPECT_DOUBLE_EQ(3, w.weight(tasks[1]));
  EXPECT_DOUBLE_EQ(0, w.weight(tasks[2]));
}

// Weights that add up to nothing usable would give 0/0; each task then counts the same.
TEST(JobWeights, ZeroOrNonFiniteTotalGivesEqualShares) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The sums are 0, 0, NaN and infinity. The second row shows that the total decides, not the
  // single weights: 1 and -1 are both finite but cancel out.
  std::vector<std::vector<double>> cases = {{0, 0, 0}, {1, -1}, {nan, 1}, {inf, 1}};
  for (const auto& weights : cases) {
    auto tasks = tasks_with(weights);
    JOB_WEIGHTS w(tasks);
    EXPECT_TRUE(w.equal_shares);
    // With equal shares the total is the number of tasks, here 3, 2, 2 and 2, so that weights of 1
    // still add up to it.
    EXPECT_DOUBLE_EQ(static_cast<double>(weights.size()), w.total);
    for (const TASK& t : tasks) EXPECT_DOUBLE_EQ(1, w.weight(t));
  }
}

TEST(ReportedFraction, ClampedAndNeverNan) {
  EXPECT_DOUBLE_EQ(0.5, reported_fraction(0.5));
  EXPECT_DOUBLE_EQ(0, reported_fraction(-0.1));
  EXPECT_DOUBLE_EQ(1, reported_fraction(1.5));
  // NaN would pass through a plain clamp or not depending on how its comparisons are written, so
  // it has its own row: it counts as no progress.
  EXPECT_DOUBLE_EQ(0, reported_fraction(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_DOUBLE_EQ(1, reported_fraction(std::numeric_limits<double>::infinity()));
}

// The checkpoint's fraction, held for the task that a restart resumes, stays inside that task's
// span of the job (a job.xml edited between runs cannot make it jump), and none stays none.
TEST(ResumedFraction, KeptWithinTheTasksSpan) {
  // The second and third values bound the span and the fourth is its length. A held 0.2 is raised
  // to 0.5, 0.9 is lowered to 0.75, and 0.6 stays.
  const TASK_SPAN span{1, 0.5, 0.75, 0.25};
  // A sum of shares can end just above 1 through rounding; a held fraction of 1 must still come
  // back as exactly 1.
  const TASK_SPAN last{1, 0.5, 1.0000001, 0.5000001};
  EXPECT_EQ(std::optional<double>(0.6), resumed_fraction(0.6, span));
  EXPECT_EQ(std::optional<double>(0.5), resumed_fraction(0.2, span));
  EXPECT_EQ(std::optional<double>(0.75), resumed_fraction(0.9, span));
  EXPECT_EQ(std::optional<double>(1), resumed_fraction(1, last));
  EXPECT_EQ(std::nullopt, resumed_fraction(std::nullopt, span));
  // A negative fraction means that none was held. It is not raised to the start of the span, as
  // 0.2 is.
  EXPECT_EQ(std::nullopt, resumed_fraction(-1, span));
  EXPECT_EQ(std::nullopt, resumed_fraction(std::numeric_limits<double>::quiet_NaN(), span));
}

class Trickle : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first so that the period set after it stands.
    job.reset();
    job.trickle_period = 3600;
  }
  JOB job;
  TempDir dir;
  // Must be declared after dir: members are built in this order and destroyed in reverse, so the
  // directory exists for as long as it is the working directory.
  ScopedCwd cwd{dir.path()};
};

// The run time since the last trickle is what counts. 3600 sends and is remembered; 7199 is only
// 3599 further on and sends nothing; 7200 completes the next period.
TEST_F(Trickle, SentOncePerPeriodOfRunTime) {
  job.total_run_time = 3599;
  send_runtime_trickle(job);
  EXPECT_FALSE(dir.exists("trickle_up.xml"));
  job.total_run_time = 3600;
  send_runtime_trickle(job);
  EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>3600.000000</cpu_time>", dir.read("trickle_up.xml"));
  EXPECT_DOUBLE_EQ(3600, job.last_trickle_run_time);
  // Without this the file of the first trickle would still be there, and the next two checks could
  // not tell whether a new one was written.
  std::remove("trickle_up.xml");
  job.total_run_time = 7199;
  send_runtime_trickle(job);
  EXPECT_FALSE(dir.exists("trickle_up.xml"));
  job.total_run_time = 7200;
  send_runtime_trickle(job);
  EXPECT_TRUE(dir.exists("trickle_up.xml"));
}

}  // namespace
