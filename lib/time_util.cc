// Wall-clock stamps from gettimeofday; pauses as absolute deadlines on CLOCK_MONOTONIC, so
// resuming after EINTR neither drifts nor restarts the whole interval.
#include "lib/time_util.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <cmath>

namespace {

// Longer pauses are cut to this (about 31 years): a larger double would overflow time_t.
constexpr double kMaxPauseS = 1e9;

}  // namespace

double time_now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

void vorna_sleep_for(double seconds) {
  if (!(seconds > 0)) return;  // also catches NaN
  if (seconds > kMaxPauseS) seconds = kMaxPauseS;

  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  double whole_s = std::floor(seconds);
  long nsec = deadline.tv_nsec + static_cast<long>((seconds - whole_s) * 1e9);
  deadline.tv_sec += static_cast<time_t>(whole_s) + nsec / 1000000000L;
  deadline.tv_nsec = nsec % 1000000000L;

  // clock_nanosleep returns the error number itself rather than setting errno.
  int rc;
  do {
    rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  } while (rc == EINTR);
}
