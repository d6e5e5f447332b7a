// REQUEST_WAKE: a signal before or during the sleep runs the callback once and the sleep still
// lasts its whole time; several signals before one look count as one; without a signal the
// callback never runs; a callback that signals again is run again within the same sleep.
#include "api/request_wake.h"

#include <gtest/gtest.h>
#include <time.h>

#include <thread>

namespace {

double monotonic_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(RequestWake, WithoutASignalItOnlySleeps) {
  REQUEST_WAKE wake;
  ASSERT_EQ(0, wake.open());
  int woken = 0;
  const double from = monotonic_s();
  wake.sleep_for(0.2, [&] { ++woken; });
  EXPECT_GE(monotonic_s() - from, 0.2);
  EXPECT_EQ(0, woken);
}

TEST(RequestWake, SignalsBeforeTheSleepCountAsOne) {
  REQUEST_WAKE wake;
  ASSERT_EQ(0, wake.open());
  for (int i = 0; i < 3; ++i) wake.signal();
  int woken = 0;
  wake.sleep_for(0, [&] { ++woken; });
  EXPECT_EQ(1, woken);
  wake.sleep_for(0, [&] { ++woken; });
  EXPECT_EQ(1, woken) << "taken by the first look";
}

// The sleeper acts on a signal from another thread while it sleeps, then sleeps on to the same
// end: the caller's rhythm is kept.
TEST(RequestWake, SignalDuringTheSleepRunsTheCallbackAndTheSleepGoesOn) {
  REQUEST_WAKE wake;
  ASSERT_EQ(0, wake.open());
  double woken_at = 0;
  int woken = 0;
  const double from = monotonic_s();
  std::thread signaller([&] {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    wake.signal();
  });
  wake.sleep_for(0.6, [&] {
    ++woken;
    woken_at = monotonic_s();
  });
  const double ended = monotonic_s();
  signaller.join();
  EXPECT_EQ(1, woken);
  EXPECT_GE(woken_at - from, 0.1) << "not before the signal";
  EXPECT_LT(woken_at, ended);
  EXPECT_GE(ended - from, 0.6);
}

TEST(RequestWake, ACallbackThatSignalsIsRunAgain) {
  REQUEST_WAKE wake;
  ASSERT_EQ(0, wake.open());
  wake.signal();
  int woken = 0;
  wake.sleep_for(0.05, [&] {
    if (++woken < 3) wake.signal();
  });
  EXPECT_EQ(3, woken);
}

TEST(RequestWake, UnopenedItSleepsAndNeverWakes) {
  REQUEST_WAKE wake;
  wake.signal();
  int woken = 0;
  const double from = monotonic_s();
  wake.sleep_for(0.1, [&] { ++woken; });
  EXPECT_GE(monotonic_s() - from, 0.1);
  EXPECT_EQ(0, woken);
}

}  // namespace
