// The wrapper binary run end to end in a fresh slot: task order and weights, exit statuses and
// finish files, the job file's failures, launch details as the task sees them.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::contains;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::status_values;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

bool has_value(const std::vector<double>& values, double v) {
  return std::any_of(values.begin(), values.end(), [v](double x) { return std::fabs(x - v) < 1e-9; });
}

// A daemon ended by the wrapper with SIGTERM, before the wrapper itself ended: the process is
// gone (the wrapper waited for it; it did not come back to the test, which is a subreaper) and
// no SIGKILL was needed.
bool ended_with_sigterm(pid_t pid, const WRAPPER_RESULT& r) {
  if (kill(pid, 0) == 0 || errno != ESRCH) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;  // an orphan that outlived it
    WRAPPER_SLOT::end_process(pid);
    return false;
  }
  return !contains(r.stderr_txt, "sending SIGKILL");
}

// Tasks run in document order; the fraction reported at each task's end follows the weights;
// the job finishes with 0, a finish file and the lock file gone.
TEST(WrapperJob, OrderWeightsAndFinish) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  std::string log = slot.file("order.log");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), log + " one") +
                                task_element(prog("append_line.sh"), log + " two", "<weight>2</weight>") +
                                task_element(prog("append_line.sh"), log + " three")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("one\ntwo\nthree\n", slot.read("order.log"));
  EXPECT_EQ("0\n", r.finish);
  EXPECT_FALSE(slot.exists("vorna_lockfile"));
  EXPECT_EQ("3 ", slot.read("wrapper_checkpoint.txt").substr(0, 2));
  auto fractions = status_values(r, "fraction_done");
  EXPECT_TRUE(has_value(fractions, 0.25)) << r.stderr_txt;
  EXPECT_TRUE(has_value(fractions, 0.75));
  EXPECT_TRUE(has_value(fractions, 1.0));
  for (double f : fractions) EXPECT_TRUE(f >= 0 && f <= 1) << f;
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper (7.7.26015): starting\n")) << r.stderr_txt;
  EXPECT_FALSE(contains(r.stderr_txt, "vorna_jobcheck")) << r.stderr_txt;  // a clean job file
}

// A failing task ends the job with 195 after the daemons are signalled.
TEST(WrapperJob, ExitCodeThreeFinishes195AndStopsDaemons) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "60 " + slot.file("d.pid"), "<daemon/>") +
                                task_element(prog("wait_for_file.sh"), slot.file("d.pid")) +
                                task_element(prog("exit_with.sh"), "3")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(195, r.exit_code);
  EXPECT_EQ("195\n", r.finish);
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: " + prog("exit_with.sh") + " exited with code 3\n"))
      << r.stderr_txt;
  ASSERT_TRUE(slot.exists("d.pid"));
  EXPECT_TRUE(ended_with_sigterm(std::stoi(slot.read("d.pid")), r)) << r.stderr_txt;
}

// SIGKILL and exit 9 give the same status line; the line after it tells them apart.
TEST(WrapperJob, KilledTaskShowsTheSignal) {
  const struct {
    const char* program;
    const char* argument;
    const char* words;
  } rows[] = {
      {"kill_self.sh", "", " was killed by signal 9 (SIGKILL)\n"},
      {"exit_with.sh", "9", " exited with code 9\n"},
  };
  for (const auto& row : rows) {
    WRAPPER_SLOT slot;
    slot.write("job.xml", job_xml(task_element(prog(row.program), row.argument)));
    WRAPPER_RESULT r = slot.run();
    EXPECT_EQ(195, r.exit_code) << row.program;
    EXPECT_TRUE(contains(r.stderr_txt, " app exit status: 0x9\n")) << r.stderr_txt;
    EXPECT_TRUE(contains(r.stderr_txt, " wrapper: " + prog(row.program) + row.words)) << r.stderr_txt;
  }
}

// A task that leaves one process running: it is ended before the job goes on, and the line
// counts it in the singular.
TEST(WrapperJob, OneProcessLeftByATaskIsEnded) {
  WRAPPER_SLOT slot;
  slot.write("leaves_one.sh", "#!/bin/sh\nsleep 30 >/dev/null 2>&1 &\necho $! > left.pid\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("leaves_one.sh"), "")));
  WRAPPER_RESULT r = slot.run();
  EXPECT_TRUE(vorna_test::finished_with_success(r));
  EXPECT_TRUE(
      contains(r.stderr_txt, " wrapper: ending 1 process that " + slot.file("leaves_one.sh") + " left\n"))
      << r.stderr_txt;
  const pid_t left = std::atoi(slot.read("left.pid").c_str());
  ASSERT_GT(left, 0);
  if (kill(left, 0) == 0 && waitpid(left, nullptr, WNOHANG) != left) {
    ADD_FAILURE() << "the left process outlived the job";
    WRAPPER_SLOT::end_process(left);
  }
}

// A missing executable ends the wrapper with 1 and no finish file; running daemons go too.
TEST(WrapperJob, MissingApplication) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "60 " + slot.file("d.pid"), "<daemon/>") +
                                task_element(prog("wait_for_file.sh"), slot.file("d.pid")) +
                                task_element("no_such_app", "")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console;
  EXPECT_EQ(1, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_TRUE(contains(r.stderr_txt, "): application no_such_app missing\n"))
      << r.stderr_txt;  // with the prefix
  ASSERT_TRUE(slot.exists("d.pid"));
  EXPECT_TRUE(ended_with_sigterm(std::stoi(slot.read("d.pid")), r)) << r.stderr_txt;
}

TEST(WrapperJob, MissingJobFile) {
  WRAPPER_SLOT slot;
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(-108 & 0xff, r.exit_code);
  EXPECT_EQ("-108\n", r.finish);
  EXPECT_TRUE(contains(r.console, " can't open job file job.xml\n")) << r.console;
  EXPECT_TRUE(contains(r.stderr_txt, " can't parse job file: -108\n")) << r.stderr_txt;
}

TEST(WrapperJob, MalformedJobFile) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", "<job_desc><task><application>x</application></task>");
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(-112 & 0xff, r.exit_code);
  EXPECT_EQ("-112\n", r.finish);
  EXPECT_TRUE(contains(r.stderr_txt, " can't parse job file: -112\n")) << r.stderr_txt;
}

TEST(WrapperJob, UnknownElementMessages) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml("<foo>bar</foo>\n"));
  WRAPPER_RESULT r = slot.run();
  EXPECT_EQ(0, r.exit_code);
  auto a = r.console.find(" unexpected tag in job.xml: foo\n");
  auto b = r.console.find(" unexpected text in job.xml: bar\n");
  auto c = r.console.find(" unexpected tag in job.xml: /foo\n");
  ASSERT_NE(std::string::npos, a) << r.console;
  ASSERT_NE(std::string::npos, b) << r.console;
  ASSERT_NE(std::string::npos, c) << r.console;
  EXPECT_TRUE(a < b && b < c);
  // Beside them, once: where to find what they stand for.
  EXPECT_EQ(1u, vorna_test::count_of(r.stderr_txt,
                                     " wrapper: job.xml holds elements or text that the wrapper skipped "
                                     "(the lines above; a lone text is often the value of a "
                                     "misspelt element): vorna_jobcheck job.xml names each, with its "
                                     "line and the nearest known name\n"))
      << r.stderr_txt;

  // A misspelt element inside a task shows as its text only; the line after it points on.
  WRAPPER_SLOT task_slot;
  task_slot.write("job.xml",
                  job_xml(task_element(prog("exit_with.sh"), "0",
                                       "<fraction_done_filname>mc_progress</fraction_done_filname>")));
  r = task_slot.run();
  EXPECT_TRUE(vorna_test::finished_with_success(r));
  const size_t text = r.stderr_txt.find(" TASK::parse(): unexpected text mc_progress\n");
  const size_t pointer = r.stderr_txt.find(" vorna_jobcheck job.xml names each");
  ASSERT_NE(std::string::npos, text) << r.stderr_txt;
  ASSERT_NE(std::string::npos, pointer) << r.stderr_txt;
  EXPECT_LT(text, pointer);
}

TEST(WrapperJob, CheckpointCountingTooManyTasks) {
  WRAPPER_SLOT slot;
  std::string t = task_element(prog("exit_with.sh"), "0");
  slot.write("job.xml", job_xml(t + t + t));
  slot.write("wrapper_checkpoint.txt", "4 1.000000 2.000000\n");
  WRAPPER_RESULT r = slot.run();
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ("1\n", r.finish);
  EXPECT_TRUE(contains(r.stderr_txt, " Checkpoint file: ntasks_completed too large: 4 > 3\n"))
      << r.stderr_txt;
  EXPECT_FALSE(contains(r.stderr_txt, "wrapper: running"));
}

// Arguments as the task sees them: quoting, appended wrapper arguments and macros from the
// command line.
TEST(WrapperJob, QuotingAppendedArgumentsAndCommandLineMacros) {
  WRAPPER_SLOT slot;
  slot.write("job.xml",
             job_xml(task_element(prog("report.py"),
                                  slot.file("r.txt") + " 'a b' \"c d\" e'f t=$NTHREADS g=$GPU_DEVICE_NUM",
                                  "<append_cmdline_args/>")));
  WRAPPER_RESULT r = slot.run({"--nthreads", "4", "--device", "2", "extra"});
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  std::string report = slot.read("r.txt");
  std::string args;
  for (size_t at = 0; (at = report.find("arg=", at)) != std::string::npos; at += 4) {
    args += report.substr(at + 4, report.find('\n', at) - at - 4) + "|";
  }
  EXPECT_EQ("a b|c d|e'f|t=4|g=2|--nthreads|4|--device|2|extra|", args);
}

// The init data read before job.xml gives $PROJECT_DIR and the GPU number, also to setenv and
// exec_dir; a setenv element is the task's whole environment.
TEST(WrapperJob, InitDataMacrosAndSetenv) {
  WRAPPER_SLOT slot;
  ASSERT_EQ(0, mkdir(slot.file("proj").c_str(), 0755));
  slot.connect_client("<project_dir>" + slot.file("proj") +
                      "</project_dir>\n<gpu_device_num>5</gpu_device_num>\n");
  slot.write("job.xml",
             job_xml(task_element(prog("report.py"), slot.file("r.txt") + " $PROJECT_DIR $GPU_DEVICE_NUM",
                                  "<setenv>P=$PROJECT_DIR</setenv><exec_dir>$PROJECT_DIR</exec_dir>")));
  WRAPPER_RESULT r = slot.run({"--device", "1"});
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  std::string report = slot.read("r.txt");
  EXPECT_TRUE(contains(report, "arg=" + slot.file("proj") + "\narg=5\n")) << report;
  EXPECT_TRUE(contains(report, "cwd=" + slot.file("proj") + "\n")) << report;
  EXPECT_TRUE(contains(report, "env=P=" + slot.file("proj") + "\n")) << report;
  EXPECT_FALSE(contains(report, "env=PATH=")) << report;
  EXPECT_FALSE(contains(report, "env=HOME=")) << report;
}

TEST(WrapperJob, SetenvOfOneString) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("report.py"), slot.file("r.txt"),
                                             "<setenv>LD_LIBRARY_PATH=.</setenv>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  std::string report = slot.read("r.txt");
  std::vector<std::string> env;
  std::string mark;
  for (size_t at = 0; (at = report.find("env=", at)) != std::string::npos; at += 4) {
    std::string e = report.substr(at + 4, report.find('\n', at) - at - 4);
    if (e.rfind("VORNA_JOB_MARK=", 0) == 0) {
      mark = e.substr(15);  // the job's mark, which every process of the job carries
    } else if (e.rfind("LC_CTYPE=", 0) != 0) {
      env.push_back(e);  // the interpreter's own
    }
  }
  EXPECT_EQ(std::vector<std::string>{"LD_LIBRARY_PATH=."}, env) << report;
  EXPECT_EQ(mark.size(), 32u) << report;
  EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << report;
}

// The application and the stream files are logical names behind soft-link files.
TEST(WrapperJob, SoftLinkedApplicationAndStreams) {
  WRAPPER_SLOT slot;
  slot.write("app", "<soft_link>" + prog("report.py") + "</soft_link>\n");
  slot.write("real_in.txt", "input line\n");
  slot.write("in", "<soft_link>" + slot.file("real_in.txt") + "</soft_link>\n");
  slot.write("out", "<soft_link>" + slot.file("real_out.txt") + "</soft_link>\n");
  slot.write("err", "<soft_link>" + slot.file("real_err.txt") + "</soft_link>\n");
  slot.write("job.xml", job_xml(task_element("app", slot.file("r.txt"),
                                             "<stdin_filename>in</stdin_filename>"
                                             "<stdout_filename>out</stdout_filename>"
                                             "<stderr_filename>err</stderr_filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  EXPECT_TRUE(contains(slot.read("r.txt"), "stdin=input line\n"));
  EXPECT_EQ("to stdout\n", slot.read("real_out.txt"));
  EXPECT_EQ("to stderr\n", slot.read("real_err.txt"));
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: running " + prog("report.py") + " (")) << r.stderr_txt;
}

// The fraction reported is the task's last number scaled by its weight; a checkpoint of the
// task rewrites the wrapper's checkpoint with the task still counted as not done.
TEST(WrapperJob, FractionDoneFileAndTaskCheckpoint) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element(prog("progress.sh"), "fd ck 2",
                                             "<fraction_done_filename>fd</fraction_done_filename>"
                                             "<checkpoint_filename>ck</checkpoint_filename>") +
                                task_element(prog("exit_with.sh"), "0")));
  pid_t pid = slot.start();
  EXPECT_TRUE(slot.wait_for_file("wrapper_checkpoint.txt", "0 "));
  WRAPPER_RESULT r = slot.wait(pid);
  ASSERT_EQ(0, r.exit_code) << r.stderr_txt;
  auto fractions = status_values(r, "fraction_done");
  EXPECT_TRUE(has_value(fractions, 0.25)) << r.stderr_txt;  // 0.5 of a half share
  EXPECT_FALSE(has_value(fractions, 0.125));                // 0.25 was not the last number
  EXPECT_TRUE(has_value(fractions, 0.5));
  EXPECT_EQ("2 ", slot.read("wrapper_checkpoint.txt").substr(0, 2));
}

}  // namespace
