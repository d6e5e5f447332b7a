/*
 * Reads the monotonic clock as seconds, so 2 s and 500000000 ns give 2.5.
 */
#include "tests/support/clock.h"

#include <time.h>

namespace vorna_test {

double monotonic_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace vorna_test
