// Every job of examples/ run as a job author runs it: the folder as it is in the source tree,
// checked by vorna_jobcheck, then run by the client emulator against the real wrapper, with its
// exit status, its finish file and the outputs it promises in its README.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "lib/system/confinement.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/client_session.h"
#include "tools/emulator/display.h"

namespace {

using vorna_test::binary_path;
using vorna_test::run_tool;
using vorna_test::source_path;
using vorna_test::TempDir;
using vorna_test::wrapper_path;

struct EXAMPLE_RUN {
  SESSION_RESULT result;
  std::string error;  // why the session could not start
};

// Runs examples/<name> in a fresh slot below dir, to its end (60 s at most); with confine, as
// "vorna_emulator --confine" runs it.
EXAMPLE_RUN run_example(const std::string& name, const TempDir& dir, bool confine = false) {
  SESSION_OPTIONS options;
  options.slot.confine = confine;
  options.slot.job_dir = source_path("examples/" + name);
  options.slot.slot_dir = dir.file("slot");
  options.slot.project_dir = dir.file("project");
  options.wrapper = wrapper_path();
  options.deadline_s = 60;
  CLIENT_SESSION session(options);
  EXAMPLE_RUN run;
  if (session.start(run.error) != 0) return run;
  run.result = session.finish();
  return run;
}

std::string slot_file(const TempDir& dir, const std::string& name) { return dir.read("slot/" + name); }

// The fractions done that the wrapper reported, in order.
std::vector<double> fractions(const SESSION_RESULT& r) {
  std::vector<double> values;
  for (const STATUS_REPORT& s : r.statuses) {
    if (s.complete) values.push_back(s.fraction_done);
  }
  return values;
}

bool any_between(const std::vector<double>& values, double low, double high) {
  for (double v : values) {
    if (v > low && v < high) return true;
  }
  return false;
}

// What each example promises in its README, checked on the slot after its run.

void long_task_outputs(const TempDir& dir, const SESSION_RESULT& r) {
  EXPECT_EQ(slot_file(dir, "result.txt"), "counted to 6\n");
  EXPECT_EQ(slot_file(dir, "count_state"), "6\n");
  EXPECT_EQ(slot_file(dir, "wrapper_checkpoint.txt").rfind("1 ", 0), 0u)
      << slot_file(dir, "wrapper_checkpoint.txt");
  // Progress between the ends was reported while the task ran.
  EXPECT_TRUE(any_between(fractions(r), 0, 1));
}

void pipeline_outputs(const TempDir& dir, const SESSION_RESULT& r) {
  EXPECT_EQ(slot_file(dir, "total.txt"), "sum of squares: 650\n");
  EXPECT_EQ(slot_file(dir, "wrapper_checkpoint.txt").rfind("3 ", 0), 0u);
  // The squaring task covers 0.2 to 0.8 of the job; its progress shows inside that range.
  EXPECT_TRUE(any_between(fractions(r), 0.2, 0.8));
}

void archives_outputs(const TempDir& dir, const SESSION_RESULT& r) {
  // The emulator's closing lines say what the output stage packed.
  const size_t bytes = slot_file(dir, "alpha.out").size() + slot_file(dir, "beta.out").size() +
                       slot_file(dir, "summary.txt").size();
  EXPECT_EQ(output_stage_lines(r.stderr_txt),
            std::vector<std::string>{"packed 3 files, " + std::to_string(bytes) + " bytes into results.zip"})
      << r.stderr_txt;
  EXPECT_FALSE(dir.exists("slot/inputs.zip"));
  EXPECT_EQ(slot_file(dir, "alpha.out"), "alpha.txt: 2 lines, 9 words\n");
  EXPECT_EQ(slot_file(dir, "summary.txt"), "alpha.txt: 2 lines, 9 words\nbeta.txt: 3 lines, 10 words\n");
  std::string members;
  EXPECT_EQ(run_tool({"python3", "-c",
                      "import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "print(' '.join(sorted(z.namelist())))\n"
                      "print(z.read('beta.out').decode(), end='')\n",
                      dir.file("slot/results.zip")},
                     "", &members),
            0)
      << members;
  EXPECT_EQ(members, "alpha.out beta.out summary.txt\nbeta.txt: 3 lines, 10 words\n");
}

void daemon_outputs(const TempDir& dir, const SESSION_RESULT&) {
  EXPECT_EQ(slot_file(dir, "primes.txt"), "primes below 4000: 550\n");
  EXPECT_FALSE(dir.exists("slot/primes_part.0"));
  std::string log = slot_file(dir, "monitor.log");
  EXPECT_EQ(log.rfind("monitor started\nmonitor beat 1\n", 0), 0u) << log;
  // The SIGTERM of the job's end reached the daemon, which wrote its last line.
  const std::string last = "monitor stopped by SIGTERM\n";
  ASSERT_GE(log.size(), last.size()) << log;
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

// demo names its programs by logical names, which its emulator_links file links.
void demo_outputs(const TempDir& dir, const SESSION_RESULT&) {
  EXPECT_EQ(slot_file(dir, "summary.txt"), "sum of 20 numbers: 210\n");
  EXPECT_FALSE(dir.exists("slot/emulator_links"));
}

struct EXAMPLE {
  const char* name;
  void (*check_outputs)(const TempDir&, const SESSION_RESULT&);
};

void PrintTo(const EXAMPLE& e, std::ostream* os) { *os << e.name; }

class Example : public ::testing::TestWithParam<EXAMPLE> {};

// The checker passes every example as it stands in its folder.
TEST_P(Example, IsCleanForTheChecker) {
  const std::string folder = source_path(std::string("examples/") + GetParam().name);
  std::string output;
  int status =
      run_tool({binary_path("tools/jobcheck/vorna_jobcheck"), "--project-dir", folder, folder + "/job.xml"},
               "", &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, folder + "/job.xml: no findings\n");
}

// The job ends by itself with status 0 and the finish file "0", with fractions done that never
// fall and reach 1, no process left behind, and the outputs its README promises.
void expect_runs_to_the_end(const EXAMPLE& example, bool confine) {
  TempDir dir;
  EXAMPLE_RUN run = run_example(example.name, dir, confine);
  ASSERT_TRUE(run.error.empty()) << run.error;
  const SESSION_RESULT& r = run.result;
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(r.exit_code, 0) << r.stderr_txt;
  EXPECT_TRUE(r.has_finish);
  EXPECT_EQ(r.finish, "0\n");
  EXPECT_EQ(r.leftover_processes, 0);
  std::vector<double> f = fractions(r);
  ASSERT_FALSE(f.empty());
  for (size_t i = 1; i < f.size(); ++i) EXPECT_LE(f[i - 1], f[i]) << "status " << i;
  EXPECT_DOUBLE_EQ(f.back(), 1.0);
  example.check_outputs(dir, r);
  if (!confine) {
    EXPECT_EQ(r.confinement, "");
    return;
  }
  // Confined wherever the kernel has Landlock; under qemu-user the wrapper says it runs the job
  // unconfined, and the job's outputs are the same either way.
  const bool landlock = landlock_abi() >= 6 && wrapper_path().find("/qemu-") == std::string::npos;
  EXPECT_EQ(r.confinement, landlock ? "confined: files, network, signals"
                                    : "confine: this kernel has no Landlock; the job runs unconfined")
      << r.stderr_txt;
  EXPECT_FALSE(dir.exists("slot/wrapper_tmp"));
}

TEST_P(Example, RunsToTheEndUnderTheEmulator) { expect_runs_to_the_end(GetParam(), false); }

TEST_P(Example, RunsToTheEndConfined) { expect_runs_to_the_end(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(AllExamples, Example,
                         ::testing::Values(EXAMPLE{"long_task", long_task_outputs},
                                           EXAMPLE{"pipeline", pipeline_outputs},
                                           EXAMPLE{"archives", archives_outputs},
                                           EXAMPLE{"daemon", daemon_outputs}, EXAMPLE{"demo", demo_outputs}),
                         [](const ::testing::TestParamInfo<EXAMPLE>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
