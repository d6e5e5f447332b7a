// The vorna_emulator program as a job author runs it: plain lines on a pipe that tell the run's
// story (requests, status, trickles, the end and the finish file), keys read from standard
// input, the message area removed, and its own usage errors told apart from the wrapper's.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/picture_check.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/monotonic_clock.h"
#include "tools/emulator/timeline_data.h"
#include "tools/emulator/timeline_picture.h"

namespace {

using vorna_test::binary_path;
using vorna_test::source_path;
using vorna_test::TempDir;
using vorna_test::wrapper_path;

struct RUN {
  int status = -1;     // exit code; -1 when it did not exit by itself in time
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
    root_.write("job/proto_fraction.sh", vorna_test::read_file(source_path("tests/progs/proto_fraction.sh")),
                0755);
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
  static size_t occurrences(const RUN& run, const std::string& text) {
    size_t n = 0;
    for (size_t at = run.output.find(text); at != std::string::npos; at = run.output.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<std::string> emulator_args(const std::vector<std::string>& more) {
    std::vector<std::string> args{"--wrapper", wrapper_path(), "--slot", root_.file("slot")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::string last_line(const RUN& run) {
    std::string text = run.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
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
  RUN not_a_job =
      run_emulator({"--wrapper", wrapper_path(), "--slot", root_.file("slot"), root_.file("nothing")});
  EXPECT_EQ(125, not_a_job.status);
  EXPECT_TRUE(has(not_a_job, "cannot read job folder")) << not_a_job.output;
}

TEST_F(EmulatorProgramTest, ScriptedRunIsLoggedLineByLine) {
  // Three seconds of suspension: the wrapper posts a status each second, so even on a loaded
  // machine at least one of them falls inside the window.
  write_job("frac.txt 0.5 6");
  RUN run = run_emulator({"--wrapper", wrapper_path(), "--slot", root_.file("slot"), "--suspend-at", "1",
                          "--resume-at", "4", root_.file("job"), "--", "--trickle", "1"});
  EXPECT_EQ(0, run.status) << run.output;
  for (const char* line :
       {"] started the wrapper, pid ", "] sent <suspend/>\n", "] sent <resume/>\n", ", suspended, trickles ",
        "] status: fraction done 0.500000, CPU time ",
        // The trickle file is replaced at each poll, so which run time the emulator
        // reads depends on when it gets to the file; its exact bytes are checked elsewhere.
        "] trickle 1 received: <variety>cpu_time</variety>\\n<cpu_time>", "] wrapper exited with status 0\n",
        "\nfinish file vorna_finish_called: 0\n", "\nremoved the message area: System V segment key "}) {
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
  RUN run = run_emulator(
      {"--wrapper", wrapper_path(), "--slot", root_.file("slot"), "--mmap", root_.file("job")}, "x\nq");
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_TRUE(has(run, "key 'x' does nothing; h for help\n")) << run.output;
  EXPECT_FALSE(has(run, "key 0x")) << run.output;  // the line end from the pipe says nothing
  EXPECT_TRUE(has(run, "] sent <quit/>\n")) << run.output;
  EXPECT_TRUE(has(run, "\nno finish file\n")) << run.output;
  EXPECT_TRUE(has(run, "\nremoved the message area: " + root_.file("slot/vorna_mmap_file"))) << run.output;
  EXPECT_FALSE(root_.exists("slot/vorna_mmap_file"));
  EXPECT_FALSE(root_.exists("slot/vorna_finish_called"));
}

// A second run in the same slot is a restart: what the wrapper and the job did to the slot stays
// (an unpacked input archive is not brought back, an edited input stays edited), the emulator's
// own files stay out of the output archive, and a third start finds the job finished.
TEST_F(EmulatorProgramTest, RestartKeepsTheSlotAndAFinishedJobIsNotRunAgain) {
  root_.write("job/job.xml",
              "<job_desc>\n<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>\n"
              "<task>\n<application>proto_fraction.sh</application>\n<command_line>frac.txt 0.5 3"
              "</command_line>\n<fraction_done_filename>frac.txt</fraction_done_filename>\n</task>\n"
              "<zip_output><zipfilename>results.zip</zipfilename><filename>.</filename></zip_output>\n"
              "</job_desc>\n");
  root_.write("job/input.dat", "original\n");
  root_.write("member.txt", "packed\n");
  ASSERT_EQ(0, vorna_test::run_tool({"zip", "-q", root_.file("job/inputs.zip"), "member.txt"}, root_.path()));

  RUN first = run_emulator(emulator_args({"--copy", "input.dat", "--quit-at", "1", root_.file("job")}));
  ASSERT_EQ(0, first.status) << first.output;
  ASSERT_TRUE(has(first, "\nno finish file\n")) << first.output;
  ASSERT_EQ("packed\n", root_.read("slot/member.txt"));
  ASSERT_FALSE(root_.exists("slot/inputs.zip"));  // unpacked, so its name is gone
  root_.write("slot/input.dat", "edited\n");
  root_.write("slot/member.txt", "edited too\n");

  RUN second = run_emulator(emulator_args({"--copy", "input.dat", root_.file("job")}));
  EXPECT_EQ(0, second.status) << second.output;
  EXPECT_TRUE(has(second, "] restart: the slot is kept as the earlier run left it")) << second.output;
  EXPECT_TRUE(has(second, "\nfinish file vorna_finish_called: 0\n")) << second.output;
  EXPECT_EQ("edited\n", root_.read("slot/input.dat"));
  EXPECT_EQ("edited too\n", root_.read("slot/member.txt"));
  EXPECT_FALSE(root_.exists("slot/inputs.zip"));
  EXPECT_EQ(
      "picture of the run: " + root_.file("slot/vorna_emulator_timeline.svg") + " (all 2 runs in this slot)",
      last_line(second));
  std::string listing;
  ASSERT_EQ(0, vorna_test::run_tool({"unzip", "-Z1", root_.file("slot/results.zip")}, "", &listing));
  EXPECT_NE(std::string::npos, listing.find("frac.txt")) << listing;
  EXPECT_EQ(std::string::npos, listing.find("vorna_emulator")) << listing;

  RUN third = run_emulator(emulator_args({root_.file("job")}));
  EXPECT_EQ(0, third.status) << third.output;
  EXPECT_TRUE(has(third, "the job in slot " + root_.file("slot") +
                             " has already finished (vorna_finish_called: 0): the wrapper was not started"))
      << third.output;
  EXPECT_FALSE(has(third, "status messages")) << third.output;
  EXPECT_FALSE(has(third, "started the wrapper")) << third.output;
  EXPECT_EQ(2u, parse_timeline_data(root_.read("slot/vorna_emulator_runs")).size());
}

// --restart-at quits the wrapper, waits for its exit and starts it again in the same slot; the
// one picture shows both runs, as an XML parser reads it and as a renderer draws it.
TEST_F(EmulatorProgramTest, RestartAtRunsTwiceAndThePictureShowsBoth) {
  write_job("frac.txt 0.5 6");  // 6 s: the task is still running at the quit even when the start is slow
  RUN run = run_emulator(emulator_args({"--suspend-at", "0.1", "--resume-at", "1.6", "--restart-at", "2.5",
                                        root_.file("job"), "--", "--trickle", "1"}));
  ASSERT_EQ(0, run.status) << run.output;
  EXPECT_EQ(2u, occurrences(run, "] started the wrapper, pid ")) << run.output;
  EXPECT_EQ(1u, occurrences(run, "] sent <quit/>\n")) << run.output;
  EXPECT_TRUE(has(run, "\nrestarting the wrapper in the same slot\n")) << run.output;
  EXPECT_TRUE(has(run, "] restart: the slot is kept")) << run.output;
  EXPECT_TRUE(has(run, "\nfinish file vorna_finish_called: 0\n")) << run.output;
  const std::string svg = root_.file("slot/vorna_emulator_timeline.svg");
  EXPECT_EQ("picture of the run: " + svg + " (all 2 runs in this slot)", last_line(run));

  std::string complaints;
  ASSERT_TRUE(vorna_test::well_formed_xml(svg, &complaints)) << complaints;
  auto count = [&](const std::string& predicate) { return vorna_test::count_elements(svg, predicate); };
  EXPECT_EQ("1", count("@class='fraction' and @data-run='1'"));
  EXPECT_EQ("1", count("@class='fraction' and @data-run='2'"));
  EXPECT_EQ("1", count("@class='mark quit' and @data-run='1'"));
  EXPECT_EQ("2", count("@class='mark exit'"));
  EXPECT_EQ("1", count("@class='run-start' and @data-run='2'"));
  EXPECT_EQ("1", count("@class='suspended' and @data-run='1'"));
  EXPECT_NE("0", count("@class='trickle'"));

  std::vector<TIMELINE_RUN> runs = parse_timeline_data(root_.read("slot/vorna_emulator_runs"));
  ASSERT_EQ(2u, runs.size());
  EXPECT_FALSE(runs[0].finished);
  EXPECT_TRUE(runs[1].finished);
  // Each run's task, from the wrapper's log, as a band; the second run's task ended before the
  // run did, and the wrapper's checkpoint at its end was seen.
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(1u, runs[i].tasks.size()) << "run " << i + 1;
    EXPECT_EQ("proto_fraction.sh", runs[i].tasks[0].name);
    EXPECT_FALSE(runs[i].tasks[0].daemon);
    EXPECT_EQ("1", count("@class='task' and @data-run='" + std::to_string(i + 1) + "'"));
  }
  EXPECT_LT(runs[1].tasks[0].to_s, runs[1].length_s);
  size_t rewrites = 0;
  for (const TIMELINE_MARK& m : runs[1].marks) rewrites += m.kind == TIMELINE_MARK_KIND::CHECKPOINT;
  EXPECT_GE(rewrites, 1u);
  EXPECT_NE("0", count("@class='checkpoint' and @data-run='2'"));
  std::string output;
  ASSERT_EQ(0, vorna_test::render_svg(svg, root_.file("t.png"), &output)) << output;
  vorna_test::RGB_IMAGE img;
  ASSERT_TRUE(vorna_test::read_png(root_.file("t.png"), img, output)) << output;
  TIMELINE_LAYOUT l = timeline_layout(runs);
  int top = static_cast<int>(l.plot_top), bottom = top + static_cast<int>(l.plot_height);
  // The fraction done of 0.5 in both runs, and the suspended span early in the first.
  for (size_t i = 0; i < 2; ++i) {
    int y = static_cast<int>(l.y_of_fraction(0.5));
    int x0 = static_cast<int>(l.x_of(i, 0)), x1 = static_cast<int>(l.x_of(i, runs[i].length_s));
    EXPECT_GT(img.count(TIMELINE_FRACTION_COLOR, x0, y - 3, x1, y + 4), 10) << "run " << i + 1;
  }
  int s0 = static_cast<int>(l.x_of(0, 0.2)), s1 = static_cast<int>(l.x_of(0, 1.5));
  EXPECT_GT(img.count(TIMELINE_SUSPENDED_COLOR, s0, top + 40, s1, bottom - 40), (s1 - s0) * 100);
}

// The kernel's account of the wrapper and its task stands beside the CPU time it reported.
TEST_F(EmulatorProgramTest, CpuAccountStandsBesideTheReportedCpuTime) {
  // The task burns until the kernel has counted half a second of its own CPU time (fields 14 and
  // 15 of its stat line, in clock ticks), however fast the machine is.
  root_.write("job/busy.sh",
              "#!/bin/sh\n"
              "ticks=$(getconf CLK_TCK)\n"
              "while :; do\n"
              "  i=0; while [ \"$i\" -lt 10000 ]; do i=$((i + 1)); done\n"
              "  read -r line < /proc/$$/stat; set -- $line\n"
              "  [ $(( (${14} + ${15}) * 2 )) -ge \"$ticks\" ] && break\n"
              "done\n"
              "sleep 1.5\n",
              0755);
  root_.write("job/job.xml",
              "<job_desc>\n<task>\n<application>busy.sh</application>\n</task>\n</job_desc>\n");
  RUN run = run_emulator(emulator_args({root_.file("job")}));
  ASSERT_EQ(0, run.status) << run.output;
  size_t at = run.output.find("\nCPU time: last reported ");
  ASSERT_NE(std::string::npos, at) << run.output;
  double reported = -1, kernel = -1, user = -1, system = -1;
  ASSERT_EQ(4,
            sscanf(run.output.c_str() + at,
                   "\nCPU time: last reported %lf s; the kernel's account of the wrapper and its processes "
                   "%lf s (user %lf s + system %lf s)",
                   &reported, &kernel, &user, &system))
      << run.output;
  EXPECT_GT(kernel, 0.45);  // the task's half second, less a tick of rounding
  EXPECT_NEAR(kernel, user + system, 0.011);
  EXPECT_GE(kernel + 0.05, reported);  // the wrapper's own time is in the kernel's figure only
}

// A wrapper killed outright (kill -9, here by its own task) leaves its processes to the
// emulator, their subreaper: it ends every one of them, says which, and its CPU account holds
// what they burnt.
TEST_F(EmulatorProgramTest, NothingOutlivesAWrapperKilledOutright) {
  for (const char* name : {"kill_wrapper.sh", "escape_task.sh", "escape_node.sh"}) {
    root_.write(std::string("job/") + name,
                vorna_test::read_file(source_path(std::string("tests/progs/") + name)), 0755);
  }
  root_.write(
      "job/job.xml",
      "<job_desc>\n<task>\n<application>kill_wrapper.sh</application>\n<command_line>.</command_line>\n"
      "<multi_process/>\n</task>\n</job_desc>\n");
  RUN run = run_emulator(emulator_args({root_.file("job")}));
  EXPECT_EQ(128 + SIGKILL, run.status) << run.output;
  EXPECT_TRUE(has(run, "] wrapper ended by signal 9\n")) << run.output;
  // kill_wrapper.sh, the escape task and its four escapes, the sleeps they run: each named.
  size_t at = run.output.find("] killed ");
  ASSERT_NE(std::string::npos, at) << run.output;
  int killed = 0;
  ASSERT_EQ(1, sscanf(run.output.c_str() + at,
                      "] killed %d job process(es) left running after the wrapper: ", &killed))
      << run.output;
  EXPECT_GE(killed, 6) << run.output;
  const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
  for (const char* f : {"dfork", "setsid", "ignore", "busy", "task"}) {
    const std::string pid_text = root_.read(std::string("slot/") + f + ".pid");
    const pid_t pid = static_cast<pid_t>(atoi(pid_text.c_str()));
    ASSERT_GT(pid, 0) << f;
    EXPECT_NE(std::string::npos, line.find(" " + std::to_string(pid) + " ")) << f << ": " << line;
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << f << " " << pid << " still runs";
  }
  const char* account = "; the kernel's account of the wrapper and its processes ";
  at = run.output.find(account);
  ASSERT_NE(std::string::npos, at) << run.output;
  const double kernel = atof(run.output.c_str() + at + strlen(account));
  const double busy_s =
      atof(root_.read("slot/busy.ticks").c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
  EXPECT_GT(busy_s, 0.19);
  EXPECT_GE(kernel + 0.011, busy_s) << run.output;
}

}  // namespace
