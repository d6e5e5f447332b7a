// Command-line options of the wrapper.
#include "wrapper/command_line.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wrapper/driver_state.h"

namespace {

// atoi's reading (leading blanks, sign, digits, anything after ignored, 0 when none) without its
// undefined overflow.
int read_int(const char* text) {
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

double read_period(const char* text) {
  double v = std::atof(text);
  // A period that is NaN or negative would send a trickle on every poll.
  if (std::isnan(v) || v < 0) return 0;
  return v;
}

}  // namespace

void read_command_line(int argc, char** argv, WRAPPER_OPTIONS& options) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--nthreads")) {
      options.thread_count = read_int(argv[++i]);
    } else if (!std::strcmp(argv[i], "--device")) {
      options.gpu_device = read_int(argv[++i]);
    } else if (!std::strcmp(argv[i], "--trickle")) {
      options.trickle_period = read_period(argv[++i]);
    }
  }
}

void parse_command_line(int argc, char** argv, JOB& job) {
  WRAPPER_OPTIONS options{job.thread_count, job.gpu_device, job.trickle_period};
  read_command_line(argc, argv, options);
  job.thread_count = options.thread_count;
  job.gpu_device = options.gpu_device;
  job.trickle_period = options.trickle_period;
}
