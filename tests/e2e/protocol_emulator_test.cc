// The vorna_emulator program as a job author runs it: plain lines on a pipe that tell the run's
// story (requests, status, trickles, the end and the finish file), keys read from standard
// input, the message area removed, and its own usage errors told apart from the wrapper's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/monotonic_clock.h"

namespace {

using vorna_test::TempDir;
using vorna_test::binary_path;
using vorna_test::source_path;
using vorna_test::wrapper_path;

struct RUN {
  int status = -1;  // exit code; -1 when it did not exit by itself in time
  std::string output;  // standard output and error together
};

// Runs the emulator with args and `input` on its standard input; killed by its pid and reaped
// if it has not ended after deadline_s.
RUN run_emulator(const std::vector<std::string>& args, const std::string& input = "",
                 double deadline_s = 60) {
  std::vector<std::string> words{binary_path("tools/vorna_emulator")};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return RUN{};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    ADD_FAILURE() << "cannot write the keys";
  }
  close(in[1]);
  RUN run;
  double until = monotonic_now_s() + deadline_s;
  char buf[4096];
  for (;;) {
    double left = until - monotonic_now_s();
    if (left <= 0) break;
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) {
    if (monotonic_now_s() >= until) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

class EmulatorProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root_.file("job").c_str(), 0755));
    root_.write("job/proto_fraction.sh", vorna_test::read_file(source_path("tests/progs/proto_fraction.sh")), 0755);
  }
  void write_job(const std::string& command_line) {
    root_.write("job/job.xml",
                "<job_desc>\n<task>\n<application>proto_fraction.sh</application>\n<command_line>" +
                    command_line +
                    "</command_line>\n<fraction_done_filename>frac.txt</fraction_done_filename>\n"
                    "</task>\n</job_desc>\n");
  }
  static bool has(const RUN& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
  }
  TempDir root_;
};

TEST_F(EmulatorProgramTest, HelpAndUsageErrors) {
  RUN help = run_emulator({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.output.find("Usage: vorna_emulator --wrapper PATH"));
  RUN bad = run_emulator({"--wrapper", wrapper_path(), "--suspend-at", "x", root_.file("job")});
  EXPECT_EQ(125, bad.status);
  EXPECT_TRUE(has(bad, "vorna_emulator: bad value for --suspend-at: x\n")) << bad.output;
  RUN not_a_job = run_emulator({"--wrapper", wrapper_path(), "--slot", root_.file("slot"),
                                root_.file("nothing")});
  EXPECT_EQ(125, not_a_job.status);
  EXPECT_TRUE(has(not_a_job, "cannot read job folder")) << not_a_job.output;
}

TEST_F(EmulatorProgramTest, ScriptedRunIsLoggedLineByLine) {
  // Three seconds of suspension: the wrapper posts a status each second, so even on a loaded
  // machine at least one of them falls inside the window.
  write_job("frac.txt 0.5 6");
  RUN run = run_emulator({"--wrapper", wrapper_path(), "--slot", root_.file("slot"),
                          "--suspend-at", "1", "--resume-at", "4", root_.file("job"), "--",
                          "--trickle", "1"});
  EXPECT_EQ(0, run.status) << run.output;
  for (const char* line :
       {"] started the wrapper, pid ", "] sent <suspend/>\n", "] sent <resume/>\n",
        ", suspended, trickles ", "] status: fraction done 0.500000, CPU time ",
        // The trickle file is rewritten in place at each poll, so which run time the emulator
        // reads depends on when it gets to the file; its exact bytes are checked elsewhere.
        "] trickle 1 received: <variety>cpu_time</variety>\\n<cpu_time>",
        "] wrapper exited with status 0\n", "\nfinish file vorna_finish_called: 0\n",
        "\nremoved the message area: System V segment key "}) {
    EXPECT_TRUE(has(run, line)) << line << "\n" << run.output;
  }
  size_t at = run.output.find("message area: System V segment key ");
  ASSERT_NE(std::string::npos, at);
  int key = atoi(run.output.c_str() + at + 35);
  ASSERT_NE(0, key);
  EXPECT_EQ(-1, shmget(key, 0, 0));  // removed
  EXPECT_EQ("0\n", root_.read("slot/vorna_finish_called"));
}

TEST_F(EmulatorProgramTest, KeyFromStandardInputQuitsTheJob) {
  write_job("frac.txt 0.5 60");
  RUN run = run_emulator({"--wrapper", wrapper_path(), "--slot", root_.file("slot"),
                          "--mmap", root_.file("job")},
                         "q");
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(has(run, "] sent <quit/>\n")) << run.output;
  EXPECT_TRUE(has(run, "\nno finish file\n")) << run.output;
  EXPECT_TRUE(has(run, "\nremoved the message area: " + root_.file("slot/vorna_mmap_file")))
      << run.output;
  EXPECT_FALSE(root_.exists("slot/vorna_mmap_file"));
  EXPECT_FALSE(root_.exists("slot/vorna_finish_called"));
}

}  // namespace
