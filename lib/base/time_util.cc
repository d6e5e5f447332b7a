// Wall-clock stamps from gettimeofday; pauses as absolute deadlines on CLOCK_MONOTONIC, so
// resuming after EINTR neither drifts nor restarts the whole interval; date-time texts in local time.
#include "lib/base/time_util.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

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

const char* vorna_time_text(double time_s) {
  static char text[100];
  if (time_s == 0) return "---";
  // Converting a value outside time_t's range (or NaN) would be undefined.
  bool representable = time_s > -9.0e18 && time_s < 9.0e18;
  time_t whole = representable ? static_cast<time_t>(time_s) : 0;
  struct tm local;
  if (!representable || localtime_r(&whole, &local) == nullptr) {
    // A time the C library cannot represent still gets a text the reader can recognise.
    snprintf(text, sizeof text, "%.0f", time_s);
    return text;
  }
  if (strftime(text, 99, "%d-%b-%Y %H:%M:%S", &local) == 0) text[0] = '\0';
  return text;
}
