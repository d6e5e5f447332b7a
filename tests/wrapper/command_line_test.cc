// The wrapper's own options.
#include "wrapper/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrapper/driver_state.h"

namespace {

// Runs parse_command_line over a table of argument lists, each into a fresh JOB, and compares the
// three fields the options set. The helper builds a main-style argv from its own copy of the
// strings, with a program name in front.
void parse(std::vector<std::string> args, JOB& job) {
  args.insert(args.begin(), "wrapper");
  std::vector<char*> argv;
  // Points into the strings of args, so the insert must come first: it may move them.
  for (std::string& a : args) argv.push_back(&a[0]);
  // Not counted in argc: for {"--nthreads"} argc is 2 and argv[2] is this null.
  argv.push_back(nullptr);
  parse_command_line(static_cast<int>(args.size()), argv.data(), job);
}

TEST(CommandLine, Options) {
  struct {
    std::vector<std::string> args;
    int threads;
    int device;
    double trickle;
  } cases[] = {
      {{}, 1, -1, 0},
      {{"--nthreads", "4", "--device", "2", "--trickle", "3600"}, 4, 2, 3600},
      {{"x", "--nthreads", "8", "y"}, 8, -1, 0},
      {{"--nthreads", "abc"}, 0, -1, 0},  // atoi reading
      {{"--nthreads", "12xyz"}, 12, -1, 0},
      {{"--nthreads", "99999999999999"}, 2147483647, -1, 0},  // clamped
      {{"--device", "-99999999999999"}, 1, -2147483647 - 1, 0},
      {{"--trickle", "1.5"}, 1, -1, 1.5},
      {{"--trickle", "nan"}, 1, -1, 0},
      {{"--trickle", "-5"}, 1, -1, 0},
      {{"--nthreads"}, 1, -1, 0},  // last argument: no value, ignored
      {{"--device", "3", "--trickle"}, 1, 3, 0},
      {{"--nthreads", "--device"}, 0, -1, 0},  // the next argument is the value
  };
  for (const auto& c : cases) {
    // New for each case, so 1, -1 and 0 show untouched defaults, not leftovers.
    JOB job;
    parse(c.args, job);
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(c.threads, job.thread_count) << what;
    EXPECT_EQ(c.device, job.gpu_device) << what;
    EXPECT_DOUBLE_EQ(c.trickle, job.trickle_period) << what;
  }
}

}  // namespace
