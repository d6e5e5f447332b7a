// Seconds on the monotonic clock, for the emulator's intervals (a step of the wall clock must
// neither stretch nor cut a run's schedule).
#pragma once

#include <time.h>

inline double monotonic_now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
