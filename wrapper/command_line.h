// The wrapper's own options on its command line. Other arguments are left to the tasks that
// append them (append_cmdline_args).
#pragma once

// The values the options set; an option not given leaves its value.
struct WRAPPER_OPTIONS {
  int thread_count = 1;
  int gpu_device = -1;
  double trickle_period = 0;
};

// Reads argv[1..argc-1] in order: "--nthreads" N and "--device" N (integers as atoi reads them,
// clamped to the int range) set thread_count and gpu_device; "--trickle" S (as atof) sets
// trickle_period, where a negative or NaN value means none (0). An option that is the last
// argument, with no value after it, is ignored. Everything else is skipped.
void read_command_line(int argc, char** argv, WRAPPER_OPTIONS& options);

struct JOB;

// read_command_line into job's thread_count, gpu_device and trickle_period.
void parse_command_line(int argc, char** argv, JOB& job);
