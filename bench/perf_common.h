// Shared pieces of the performance benchmarks: a monotonic clock, medians, and the one line
// format through which every benchmark hands its figures to bench/run.sh, which prints them
// as one table. A benchmark prints any number of free-text lines (they go to the log) and one
// "ROW|" line per figure.
#pragma once

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

namespace perf {

inline double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Formats a value with its unit, three significant digits.
inline std::string fmt(double v, const char* unit) {
  char buf[64];
  if (v != 0 && (v < 0.01 && v > -0.01)) {
    snprintf(buf, sizeof buf, "%.2e %s", v, unit);
  } else if (v < 10 && v > -10) {
    snprintf(buf, sizeof buf, "%.3f %s", v, unit);
  } else if (v < 100 && v > -100) {
    snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  } else {
    snprintf(buf, sizeof buf, "%.1f %s", v, unit);
  }
  return buf;
}

inline std::string ratio_text(double a, double b) {
  if (b <= 0) return "-";
  char buf[32];
  snprintf(buf, sizeof buf, "%.2fx", a / b);
  return buf;
}

// One row of the table: figure, this project's value, the anchor's value (with its name),
// their ratio, the goal, and whether it is met ("yes", "NO", or "-" when no verdict applies).
inline void row(const std::string& figure, const std::string& ours, const std::string& anchor,
                const std::string& ratio, const std::string& goal, const std::string& met) {
  printf("ROW|%s|%s|%s|%s|%s|%s\n", figure.c_str(), ours.c_str(), anchor.c_str(), ratio.c_str(), goal.c_str(),
         met.c_str());
  fflush(stdout);
}

inline const char* verdict(bool met) { return met ? "yes" : "NO"; }

}  // namespace perf
