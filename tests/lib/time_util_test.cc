// Pauses and time stamps: a pause must last its full time although SIGALRM keeps arriving.
#include "lib/time_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

namespace {

volatile sig_atomic_t alarms_seen = 0;

void count_alarm(int) { alarms_seen = alarms_seen + 1; }

double monotonic_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs the runtime's 0.1 s interval timer; its handler is installed without SA_RESTART, as a
// handler that interrupts sleeping calls.
class AlarmTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = count_alarm;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old_action_));
    struct itimerval every_100ms = {{0, 100000}, {0, 100000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_100ms, nullptr));
  }
  void TearDown() override {
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
  }

 private:
  struct sigaction old_action_;
};

// A pause cut short at each SIGALRM would end after 0.1 s.
TEST_F(AlarmTimerTest, PauseLastsItsFullTimeThroughAlarms) {
  const double pauses_s[] = {0.25, 1.0, 1.5};
  for (double pause_s : pauses_s) {
    SCOPED_TRACE(pause_s);
    alarms_seen = 0;
    double start = monotonic_s();
    vorna_sleep_for(pause_s);
    double elapsed = monotonic_s() - start;
    EXPECT_GT(alarms_seen, 0);
    EXPECT_GE(elapsed, pause_s);
  }
}

TEST(TimeNowTest, IsWallClockSecondsSinceEpoch) {
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  double expected = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
  EXPECT_NEAR(expected, time_now(), 1.0);
}

}  // namespace
