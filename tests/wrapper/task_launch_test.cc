// Launching tasks as child processes and seeing them end: streams, arguments, environment,
// nice value, working directory, the child's failure codes, signals and the time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/system/confinement.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_confine.h"
#include "wrapper/task.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::source_path;
using vorna_test::TempDir;

// Polls end_if_exited_or_over_time until the task ends or deadline_s passes (then the task is killed and the
// test fails).
bool wait_for_end(TASK& task, int& status, double deadline_s = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
  while (std::chrono::steady_clock::now() < end) {
    const TASK_END end = task.end_if_exited_or_over_time();
    status = end.status;
    if (end.ended) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(task.pid, SIGKILL);
  waitpid(task.pid, nullptr, 0);
  ADD_FAILURE() << "task did not end in time";
  return false;
}

// Newlines are dropped, a last line without one still counts, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines, so "arg=4" is not found in "arg=40".
bool has_line(const std::string& text, const std::string& line) {
  for (const std::string& l : lines_of(text)) {
    if (l == line) return true;
  }
  return false;
}

class TaskLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    task.application = source_path("tests/progs/report.py");
    task.command_line = dir.file("report.txt");
  }
  // Launches with the given wrapper arguments and waits for the end; returns the status.
  int run(std::vector<std::string> args = {"wrapper"}) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    EXPECT_TRUE(task.launch(processes, static_cast<int>(args.size()), argv.data(), project_dir).started());
    EXPECT_GT(task.pid, 0);
    int status = -1;
    wait_for_end(task, status);
    return status;
  }
  std::string report() { return dir.read("report.txt"); }

  TempDir dir;
  ScopedCwd cwd{dir.path()};
  JOB_PROCESSES processes;
  TASK task;
  std::string project_dir = ".";  // what $PROJECT_DIR in the application stands for
};

TEST_F(TaskLaunch, ArgumentsAreSplitWithQuotes) {
  // A quote opens a word only at its start: 'a b' and "c d" become single words without their
  // quotes, while the quote inside e'f stays as text.
  task.command_line += " --in 'a b' e'f \"c d\"";
  ASSERT_EQ(0, run());
  auto lines = lines_of(report());
  std::vector<std::string> args;
  for (const auto& l : lines) {
    // rfind with position 0 is a prefix test, and 4 is the length of "arg=".
    if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
  }
  EXPECT_EQ((std::vector<std::string>{"--in", "a b", "e'f", "c d"}), args);
}

TEST_F(TaskLaunch, WrapperArgumentsAreAppendedWhenAsked) {
  task.command_line += " -v";
  task.append_cmdline_args = true;
  ASSERT_EQ(0, run({"wrapper", "--nthreads", "4"}));
  // launch() changes command_line itself: the wrapper's arguments after argv[0] are joined on
  // behind the task's own, separated by blanks.
  EXPECT_EQ(dir.file("report.txt") + " -v --nthreads 4", task.command_line);
  std::string r = report();
  EXPECT_TRUE(has_line(r, "arg=-v") && has_line(r, "arg=--nthreads") && has_line(r, "arg=4")) << r;
}

TEST_F(TaskLaunch, SetenvIsTheWholeEnvironment) {
  task.setenv = {"LD_LIBRARY_PATH=."};
  ASSERT_EQ(0, run());
  std::vector<std::string> env;
  for (const auto& l : lines_of(report())) {
    if (l.rfind("env=", 0) == 0) env.push_back(l.substr(4));
  }
  // The interpreter may add LC_CTYPE for itself; nothing of the wrapper's environment arrives.
  for (const auto& e : env) {
    if (e.rfind("LC_CTYPE=", 0) != 0) {
      EXPECT_EQ("LD_LIBRARY_PATH=.", e);
    }
  }
  // The loop above would also pass with no variables at all, so this line proves that the one from
  // setenv arrived.
  EXPECT_TRUE(has_line(report(), "env=LD_LIBRARY_PATH=.")) << report();
}

TEST_F(TaskLaunch, WithoutSetenvTheWrapperEnvironmentIsInherited) {
  // Sets the variable in the test process itself and does not remove it, so later tests in the
  // same process inherit it as well.
  ASSERT_EQ(0, setenv("VORNA_TEST_MARK", "inherited", 1));
  ASSERT_EQ(0, run());
  EXPECT_TRUE(has_line(report(), "env=VORNA_TEST_MARK=inherited")) << report();
}

// A confined job's tasks get the slot's temporary directory as TMPDIR in place of the wrapper's;
// one in the task's setenv is the job's and stays.
TEST_F(TaskLaunch, ConfinedTaskGetsTheSlotsTemporaryDirectory) {
  JOB_CONFINE confine;
  confine.confine = true;
  testing::internal::CaptureStderr();
  prepare_job_confinement(confine);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(dir.file("wrapper_tmp"), confine.temp_dir);
  ASSERT_EQ(0, setenv("TMPDIR", "/tmp", 1));
  ASSERT_EQ(0, setenv("VORNA_TEST_MARK", "inherited", 1));
  struct {
    std::vector<std::string> setenv;
    std::vector<std::string> lines;  // each in the report
  } cases[] = {
      {{}, {"env=TMPDIR=" + confine.temp_dir, "env=VORNA_TEST_MARK=inherited"}},
      {{"A=1"}, {"env=TMPDIR=" + confine.temp_dir, "env=A=1"}},
      {{"TMPDIR=" + dir.path(), "A=1"}, {"env=TMPDIR=" + dir.path(), "env=A=1"}},
  };
  for (const auto& c : cases) {
    task.setenv = c.setenv;
    std::vector<std::string> args = {"wrapper"};
    std::vector<char*> argv = {&args[0][0], nullptr};
    ASSERT_TRUE(task.launch(processes, 1, argv.data(), project_dir, &confine).started());
    int status = -1;
    ASSERT_TRUE(wait_for_end(task, status));
    EXPECT_EQ(0, status);
    for (const std::string& line : c.lines) EXPECT_TRUE(has_line(report(), line)) << line << "\n" << report();
    EXPECT_FALSE(has_line(report(), "env=TMPDIR=/tmp")) << report();
  }
  unsetenv("TMPDIR");
  remove_job_temp_dir(confine);
  EXPECT_FALSE(dir.exists("wrapper_tmp"));
}

// Before the start has made the directory (and so holds the slot lock), a wrapper that ends
// leaves a wrapper_tmp alone: it may be the running job's of another wrapper in the slot.
TEST_F(TaskLaunch, TemporaryDirectoryNotMadeIsNotRemoved) {
  ASSERT_EQ(0, mkdir(dir.file("wrapper_tmp").c_str(), 0755));
  dir.write("wrapper_tmp/theirs", "t");
  JOB_CONFINE confine;
  confine.confine = true;
  remove_job_temp_dir(confine);
  EXPECT_EQ("t", dir.read("wrapper_tmp/theirs"));
}

// The same confined launch on a kernel without Landlock (its system call stood in for) and on
// this one: without it the task writes outside the slot and the log line says the job runs
// unconfined; with it the write is refused and the task fails.
TEST_F(TaskLaunch, ConfinedLaunchWithAndWithoutLandlock) {
  struct CALLS_GUARD {
    ~CALLS_GUARD() { landlock_calls() = landlock_system_calls(); }
  } guard;
  TempDir outside;
  task.command_line = outside.file("report.txt");
  for (bool landlock : {false, true}) {
    if (landlock && landlock_abi() == 0) continue;
    landlock_calls() = landlock_system_calls();
    if (!landlock) {
      landlock_calls().create_ruleset = [](const void*, size_t, uint32_t) -> long {
        errno = ENOSYS;
        return -1;
      };
    }
    JOB_CONFINE confine;
    confine.confine = true;
    testing::internal::CaptureStderr();
    prepare_job_confinement(confine);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(landlock, confine.rules.active());
    EXPECT_EQ(!landlock, log.find(" confine: this kernel has no Landlock; the job runs unconfined\n") !=
                             std::string::npos)
        << log;
    std::vector<std::string> args = {"wrapper"};
    std::vector<char*> argv = {&args[0][0], nullptr};
    ASSERT_TRUE(task.launch(processes, 1, argv.data(), project_dir, &confine).started());
    int status = -1;
    ASSERT_TRUE(wait_for_end(task, status));
    EXPECT_EQ(landlock, status != 0) << "landlock " << landlock;
    EXPECT_EQ(!landlock, outside.exists("report.txt")) << "landlock " << landlock;
    unlink(outside.file("report.txt").c_str());
    remove_job_temp_dir(confine);
  }
}

TEST_F(TaskLaunch, NiceValueFollowsPriority) {
  const int table[][2] = {{1, 19}, {2, 10}, {3, 0}, {0, 0}, {7, 0}};
  int own = nice(0);
  for (const auto& row : table) {
    task.priority = row[0];
    ASSERT_EQ(0, run());
    // Without privilege a lower nice value than the wrapper's own is refused.
    int expected = geteuid() == 0 ? row[1] : std::max(row[1], own);
    EXPECT_TRUE(has_line(report(), "nice=" + std::to_string(expected))) << "priority " << row[0] << "\n"
                                                                        << report();
  }
}

TEST_F(TaskLaunch, HighPrioritiesNeedPrivilege) {
  if (geteuid() != 0) GTEST_SKIP() << "negative nice values need root";
  const int table[][2] = {{4, -10}, {5, -16}};
  for (const auto& row : table) {
    task.priority = row[0];
    ASSERT_EQ(0, run());
    EXPECT_TRUE(has_line(report(), "nice=" + std::to_string(row[1]))) << report();
  }
}

TEST_F(TaskLaunch, StreamsAreRedirectedAndAppended) {
  dir.write("in.txt", "first line\nsecond\n");
  // Text already in out.txt shows that stdout is appended rather than truncated; err.txt does not
  // exist yet and has to be created.
  dir.write("out.txt", "old out\n");
  task.stdin_filename = "in.txt";
  task.stdout_filename = "out.txt";
  task.stderr_filename = "err.txt";
  ASSERT_EQ(0, run());
  EXPECT_TRUE(has_line(report(), "stdin=first line")) << report();
  EXPECT_EQ("old out\nto stdout\n", dir.read("out.txt"));
  EXPECT_EQ("to stderr\n", dir.read("err.txt"));
}

// Stream names and the application are logical names, resolved through soft-link files.
TEST_F(TaskLaunch, SoftLinksAreFollowed) {
  dir.write("app_link", "<soft_link>" + source_path("tests/progs/report.py") + "</soft_link>\n");
  dir.write("out_link", "<soft_link>" + dir.file("real_out.txt") + "</soft_link>\n");
  task.application = "app_link";
  task.stdout_filename = "out_link";
  ASSERT_EQ(0, run());
  EXPECT_EQ("to stdout\n", dir.read("real_out.txt"));
  // Only the script reached through app_link writes the report, so text in it shows that the
  // application link was followed too.
  EXPECT_NE("", report());
}

TEST_F(TaskLaunch, ExecDirIsTheTaskWorkingDirectory) {
  // The directory has to exist before the launch; a failed chdir ends the child with status 1, as
  // ChildFailureCodes shows.
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
  dir.write("sub/.keep", "");
  task.exec_dir = "sub";
  // A relative application path is taken from the slot, not from exec_dir.
  dir.write("app", "#!/bin/sh\npwd > \"$1\"\n", 0755);
  task.application = "app";
  task.command_line = dir.file("pwd.txt");
  ASSERT_EQ(0, run());
  char real[4096];
  // The temporary directory may be reached through a symbolic link, so the expected path is
  // resolved before it is compared with what pwd printed.
  ASSERT_NE(nullptr, realpath(dir.file("sub").c_str(), real));
  EXPECT_EQ(std::string(real) + "\n", dir.read("pwd.txt"));
}

TEST_F(TaskLaunch, ProjectDirMacroInApplication) {
  ASSERT_EQ(0, mkdir(dir.file("proj").c_str(), 0755));
  ASSERT_EQ(0, mkdir(dir.file("proj/bin").c_str(), 0755));
  dir.write("proj/bin/app", "#!/bin/sh\necho ran > \"$1\"\n", 0755);
  project_dir = dir.file("proj");
  task.application = "ignored$PROJECT_DIR/bin/app";
  task.command_line = dir.file("ran.txt");
  ASSERT_EQ(0, run());
  EXPECT_EQ("ran\n", dir.read("ran.txt"));
}

// The child's own failures reach the wrapper as exit codes.
TEST_F(TaskLaunch, ChildFailureCodes) {
  dir.write("not_exec", "plain text\n", 0644);
  struct {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which is why the task and
    // directory come in as parameters.
    void (*setup)(TASK&, const TempDir&);
    int status;
  } cases[] = {
      {"stdout", [](TASK& t, const TempDir& d) { t.stdout_filename = d.file("no/such/out"); }, 148},
      {"stdin", [](TASK& t, const TempDir& d) { t.stdin_filename = d.file("missing_in"); }, 148},
      {"stderr", [](TASK& t, const TempDir& d) { t.stderr_filename = d.file("no/such/err"); }, 148},
      {"chdir", [](TASK& t, const TempDir&) { t.exec_dir = "no_such_dir"; }, 1},
      {"exec", [](TASK& t, const TempDir& d) { t.application = d.file("not_exec"); }, 108},
  };
  for (const auto& c : cases) {
    // A fresh TASK keeps the broken field of one row from failing the next row at the wrong step.
    task = TASK();
    task.application = source_path("tests/progs/report.py");
    task.command_line = dir.file("report.txt");
    c.setup(task, dir);
    // gtest redirects the stderr descriptor itself, so the child inherits it and its messages are
    // captured along with the wrapper's.
    testing::internal::CaptureStderr();
    int status = run();
    std::string err = testing::internal::GetCapturedStderr();
    // The three stream rows share one status, so only the message tells which stream failed; the
    // next test checks the one for stdout.
    EXPECT_EQ(c.status, status) << c.what << "\n" << err;
  }
}

TEST_F(TaskLaunch, ChildFailureMessages) {
  task.stdout_filename = dir.file("no/such/out");
  testing::internal::CaptureStderr();
  run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Can't open " + dir.file("no/such/out") + " for stdout; exiting\n"))
      << err;
  task = TASK();
  dir.write("not_exec", "x", 0644);
  task.application = dir.file("not_exec");
  testing::internal::CaptureStderr();
  run();
  err = testing::internal::GetCapturedStderr();
  // The line has the prefix (as every line of the child does) and names the program.
  EXPECT_NE(std::string::npos,
            err.find("): execv() failed: Permission denied (" + dir.file("not_exec") + ")\n"))
      << err;
  // A script without its "#!" line: the kernel knows no format for it, and the line says so.
  dir.write("no_hash_bang.sh", "echo hello\n", 0755);
  task.application = dir.file("no_hash_bang.sh");
  testing::internal::CaptureStderr();
  EXPECT_EQ(108, run());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            err.find("): execv() failed: Exec format error (" + dir.file("no_hash_bang.sh") +
                     ": neither a program of this machine nor a script; a script needs a first line such as "
                     "#!/bin/sh)\n"))
      << err;
}

TEST_F(TaskLaunch, ExitCodeAndSignalStatus) {
  task.application = source_path("tests/progs/exit_with.sh");
  task.command_line = "3";
  // The status is the plain exit code, not the raw value from waitpid(), which would be 3 * 256 =
  // 768 on Linux.
  EXPECT_EQ(3, run());
  task.application = source_path("tests/progs/kill_self.sh");
  task.command_line = "";
  // For a task ended by a signal the status is the signal number, so it cannot be told from an
  // exit code of 9.
  EXPECT_EQ(9, run());
}

TEST_F(TaskLaunch, StaleFractionFileIsDeletedAtLaunch) {
  // Left in place, the old 0.9 could be read as the new task's progress before it has written any.
  dir.write("fd", "0.9\n");
  task.fraction_done_filename = "fd";
  ASSERT_EQ(0, run());
  EXPECT_FALSE(dir.exists("fd"));
}

// Only a file inside the slot is the wrapper's to delete.
TEST_F(TaskLaunch, FractionFileOutsideTheSlotIsKept) {
  TempDir outside;
  outside.write("shared_fd", "0.4\n");
  const std::string base = outside.path().substr(outside.path().rfind('/') + 1);
  for (const std::string& name : {outside.file("shared_fd"), "../" + base + "/shared_fd"}) {
    task.fraction_done_filename = name;
    ASSERT_EQ(0, run()) << name;
    EXPECT_TRUE(outside.exists("shared_fd")) << name;
  }
}

// A missing program starts nothing and the launch says so; the driver then exits with 1.
TEST_F(TaskLaunch, MissingApplicationExitsWithOne) {
  dir.write("fd", "0.5\n");
  task.fraction_done_filename = "fd";
  task.append_cmdline_args = true;
  task.command_line = "x";
  std::vector<char*> argv{const_cast<char*>("wrapper"), const_cast<char*>("--extra"), nullptr};
  struct {
    const char* application;
    const char* path;
  } cases[] = {
      {"no_such_program", "no_such_program"},
      {"$PROJECT_DIR/bin/none", "./bin/none"},
  };
  for (const auto& c : cases) {
    task.application = c.application;
    testing::internal::CaptureStderr();
    const LAUNCH_RESULT result = task.launch(processes, 2, argv.data(), project_dir);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(LAUNCH_RESULT::APPLICATION_MISSING, result.kind) << c.application;
    EXPECT_EQ(c.path, result.path) << c.application;
    EXPECT_EQ("", err) << c.application;
    EXPECT_EQ(0, task.pid) << c.application;
    EXPECT_EQ("x", task.command_line) << c.application;
  }
  // The stale fraction is gone all the same: the launch deletes it before it looks.
  EXPECT_FALSE(dir.exists("fd"));
  task.application = "no_such_program";
  const LAUNCH_RESULT result = task.launch(processes, 1, argv.data(), project_dir);
  JOB job;
  EXPECT_EXIT(finish_after_failed_launch(job, result), ::testing::ExitedWithCode(1),
              "application no_such_program missing\n");
}

// A quit signal is handed back, not acted on: the task still runs until the caller ends it.
TEST_F(TaskLaunch, QuitSignalIsReturnedWithTheTaskStillRunning) {
  task.application = source_path("tests/progs/sleeper.sh");
  task.command_line = "60";
  std::vector<char*> argv{const_cast<char*>("wrapper"), nullptr};
  ASSERT_TRUE(task.launch(processes, 1, argv.data(), project_dir).started());
  volatile sig_atomic_t quit_signal = SIGTERM;
  const END_REQUEST request = task.apply_client_status(quit_signal);
  EXPECT_EQ(END_REQUEST::SIGNAL, request.kind);
  EXPECT_EQ(SIGTERM, request.signal_number);
  EXPECT_FALSE(task.end_if_exited_or_over_time().ended);
  quit_signal = 0;
  EXPECT_EQ(END_REQUEST::NONE, task.apply_client_status(quit_signal).kind);
  EXPECT_FALSE(task.end_if_exited_or_over_time().ended);
  task.terminate();
  EXPECT_EQ(-1, waitpid(task.pid, nullptr, WNOHANG));
}

// A task ended by its time limit counts as success and keeps its CPU time.
TEST_F(TaskLaunch, TimeLimitTerminatesWithStatusZero) {
  task.application = source_path("tests/progs/sleeper.sh");
  task.command_line = "60";
  task.time_limit = 10;
  std::vector<char*> argv{const_cast<char*>("wrapper"), nullptr};
  ASSERT_TRUE(task.launch(processes, 1, argv.data(), project_dir).started());
  EXPECT_FALSE(task.end_if_exited_or_over_time().ended);
  task.run_time = 10;
  EXPECT_FALSE(task.end_if_exited_or_over_time().ended);
  task.run_time = 11;
  task.cpu_time_seen = 123;
  testing::internal::CaptureStderr();
  const TASK_END end = task.end_if_exited_or_over_time();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(0, end.status);
  EXPECT_NE(std::string::npos, err.find(" reached time limit 10\n")) << err;
  EXPECT_DOUBLE_EQ(123, task.exit_cpu_time);
  // The task is gone and was reaped by the termination.
  EXPECT_EQ(-1, waitpid(task.pid, nullptr, WNOHANG));
}

// Zero, a negative number and NaN all mean no limit: the task runs to its own end.
TEST_F(TaskLaunch, TimeLimitNotAboveZeroMeansNone) {
  for (double limit : {0.0, -1.0, -1e9, std::nan("")}) {
    task.application = source_path("tests/progs/sleeper.sh");
    task.command_line = "0.3";
    task.time_limit = limit;
    std::vector<char*> argv{const_cast<char*>("wrapper"), nullptr};
    ASSERT_TRUE(task.launch(processes, 1, argv.data(), project_dir).started());
    task.run_time = 1000;
    testing::internal::CaptureStderr();
    int status = -1;
    EXPECT_FALSE(task.end_if_exited_or_over_time().ended) << limit;
    ASSERT_TRUE(wait_for_end(task, status)) << limit;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, status) << limit;
    EXPECT_EQ(std::string::npos, err.find("reached time limit")) << limit << err;
  }
}

// A pid that is not our child cannot be waited for: it counts as ended, with a failure status.
TEST_F(TaskLaunch, FailedWaitCountsAsEndedWithFailure) {
  task.pid = getppid();
  task.processes = &processes;
  testing::internal::CaptureStderr();
  const TASK_END end = task.end_if_exited_or_over_time();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(end.ended);
  EXPECT_NE(0, end.status);
  EXPECT_NE(std::string::npos, err.find("waitpid(")) << err;
}

}  // namespace
