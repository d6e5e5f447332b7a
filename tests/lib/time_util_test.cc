// Pauses, time stamps and date-time texts: a pause must last its full time although SIGALRM
// keeps arriving.
#include "lib/base/time_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <cstdlib>
#include <limits>

#include "tests/support/interval_alarm.h"

namespace {

using vorna_test::INTERVAL_ALARM;
using vorna_test::monotonic_s;

// Runs the runtime's 0.1 s interval timer through the whole case.
class AlarmTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(alarm_.ok()); }

 private:
  INTERVAL_ALARM alarm_;
};

// A pause cut short at each SIGALRM would end after 0.1 s.
TEST_F(AlarmTimerTest, PauseLastsItsFullTimeThroughAlarms) {
  const double pauses_s[] = {0.25, 1.0, 1.5};
  for (double pause_s : pauses_s) {
    SCOPED_TRACE(pause_s);
    INTERVAL_ALARM::reset_count();
    double start = monotonic_s();
    vorna_sleep_for(pause_s);
    double elapsed = monotonic_s() - start;
    EXPECT_GT(INTERVAL_ALARM::count(), 0);
    EXPECT_GE(elapsed, pause_s);
  }
}

TEST(TimeNowTest, IsWallClockSecondsSinceEpoch) {
  struct timespec wall;
  clock_gettime(CLOCK_REALTIME, &wall);
  double expected = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
  EXPECT_NEAR(expected, time_now(), 1.0);
}

class TimeText : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(TimeText, Formats) {
  EXPECT_STREQ("---", vorna_time_text(0));
  EXPECT_STREQ("21-Dec-2025 02:36:05", vorna_time_text(1766284565.0));
  // Fractions are cut, not rounded: 1.9 s past a minute is still second 01.
  EXPECT_STREQ("21-Dec-2025 02:37:01", vorna_time_text(1766284621.9));
  EXPECT_STREQ("01-Jan-1970 00:00:01", vorna_time_text(1.0));
}

TEST_F(TimeText, UnrepresentableTimeDoesNotCrash) {
  EXPECT_NE(nullptr, vorna_time_text(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_NE(nullptr, vorna_time_text(1e300));
}

}  // namespace
