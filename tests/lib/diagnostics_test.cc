// Diagnostics start-up, the fatal-signal handler and the client-settings reader. Everything that
// touches the process's streams, signal actions or the live diagnostics state runs in a forked
// child inside a fresh directory; the parent only reads what the child left behind.
#include "lib/slot/diagnostics.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/clock.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::monotonic_s;
using vorna_test::read_until_end;
using vorna_test::TempDir;

struct CHILD_OUTCOME {
  int wait_status = 0;
  std::string output;  // what the child wrote to its original stdout and stderr
  bool timed_out = false;

  ::testing::AssertionResult exited_with(int code) const {
    if (!timed_out && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (timed_out ? "timed out, " : "") << "wait status " << wait_status;
  }
};

constexpr int kChildDeadlineSeconds = 60;

// Runs body() in a child whose working directory is `dir` and whose stdout and stderr both go
// into one pipe; the child ends with body's result. A child still running at the deadline is
// killed by its pid; the child is always reaped.
template <typename Body>
CHILD_OUTCOME run_in_child(const std::string& dir, Body body) {
  CHILD_OUTCOME outcome;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return outcome;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(120);
    int code = body();
    fflush(nullptr);
    _exit(code);
  }
  close(fds[1]);
  outcome.timed_out = !read_until_end(fds[0], monotonic_s() + kChildDeadlineSeconds, outcome.output);
  if (outcome.timed_out) kill(pid, SIGKILL);
  close(fds[0]);
  while (waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

// Written by a child into its working directory, for the parent to compare.
void write_report(const std::string& text) {
  FILE* f = fopen("report", "w");
  if (f == nullptr) return;
  fputs(text.c_str(), f);
  fclose(f);
}

bool catch_signal_installed(int signal_number) {
  struct sigaction action;
  sigaction(signal_number, nullptr, &action);
  return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == vorna_catch_signal;
}

// Splits a fatal report into its parts and checks its shape: the line, "Stack trace (N frames):",
// exactly N frame lines, then "\nExiting...\n" at the very end.
void expect_fatal_report(const std::string& output, const std::string& line) {
  ASSERT_EQ(output.compare(0, line.size(), line), 0) << output;
  const std::string head = "Stack trace (";
  ASSERT_EQ(output.compare(line.size(), head.size(), head), 0) << output;
  size_t count_at = line.size() + head.size();
  size_t count_end = output.find(" frames):\n", count_at);
  ASSERT_NE(count_end, std::string::npos) << output;
  int frames = std::atoi(output.substr(count_at, count_end - count_at).c_str());
  // At least the handler, the signal frame, the raising call and the test's own callers.
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 64);
  const std::string tail = "\nExiting...\n";
  ASSERT_GE(output.size(), tail.size());
  ASSERT_EQ(output.compare(output.size() - tail.size(), tail.size(), tail), 0) << output;
  size_t frames_at = count_end + std::strlen(" frames):\n");
  std::string frame_text = output.substr(frames_at, output.size() - tail.size() - frames_at);
  int frame_lines = 0;
  for (char c : frame_text) frame_lines += c == '\n';
  EXPECT_EQ(frame_lines, frames) << frame_text;
}

// Runs body() as run_in_child does, in a fresh directory, with the signal handlers installed first.
template <typename Body>
CHILD_OUTCOME run_with_handlers(Body body) {
  TempDir dir;
  return run_in_child(dir.path(), [&] {
    vorna_set_signal_handlers();
    return body();
  });
}

// The child ended with `code` after a fatal report headed by `line`.
void expect_fatal_exit(const CHILD_OUTCOME& child, int code, const std::string& line) {
  EXPECT_TRUE(child.exited_with(code));
  expect_fatal_report(child.output, line);
}

struct FATAL_CASE {
  int signal_number;
  const char* line;
};

// Every signal the handler is installed for reports its line and a stack trace and ends the
// process with 193.
TEST(CatchSignal, FatalSignalsReportAndExitWith193) {
  const FATAL_CASE cases[] = {
      {SIGSEGV, "SIGSEGV: segmentation violation\n"},
      {SIGILL, "SIGILL: illegal instruction\n"},
      {SIGABRT, "SIGABRT: abort called\n"},
      {SIGBUS, "SIGBUS: bus error\n"},
      {SIGSYS, "SIGSYS: system call given invalid argument\n"},
  };
  for (const FATAL_CASE& c : cases) {
    SCOPED_TRACE(c.line);
    CHILD_OUTCOME child = run_with_handlers([&] {
      raise(c.signal_number);
      return 0;  // not reached when the handler works
    });
    expect_fatal_exit(child, 193, c.line);
  }
}

// A real invalid memory access, not a raised signal, ends up in the handler.
TEST(CatchSignal, RealSegmentationFaultIsReported) {
#ifdef VORNA_SANITIZED
  GTEST_SKIP() << "the sanitizers report the invalid access themselves before any signal";
#else
  CHILD_OUTCOME child = run_with_handlers([] {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  });
  expect_fatal_exit(child, 193, "SIGSEGV: segmentation violation\n");
#endif
}

// The exit status given last to vorna_set_signal_exit_code replaces 193.
TEST(CatchSignal, ExitCodeCanBeSet) {
  CHILD_OUTCOME child = run_with_handlers([] {
    vorna_set_signal_exit_code(3);
    vorna_set_signal_exit_code(42);
    raise(SIGABRT);
    return 0;
  });
  expect_fatal_exit(child, 42, "SIGABRT: abort called\n");
}

// A fatal signal on a second thread ends the whole process, not just that thread.
TEST(CatchSignal, SignalOnAnotherThreadEndsProcess) {
  CHILD_OUTCOME child = run_with_handlers([] {
    std::thread worker([] { raise(SIGSEGV); });
    worker.join();
    pause();  // the handler's _exit must end this thread too
    return 0;
  });
  expect_fatal_exit(child, 193, "SIGSEGV: segmentation violation\n");
}

// Signals the handler is called with directly: which ones return, and the text for each,
// including a number it does not know.
TEST(CatchSignal, LinesForEachSignal) {
  struct CASE {
    int signal_number;
    const char* line;
    bool returns;
  } const cases[] = {
      {SIGHUP, "SIGHUP: terminal line hangup\n", true},
      {SIGPIPE, "SIGPIPE: write on a pipe with no reader\n", true},
      {SIGINT, "SIGINT: interrupt program\n", false},
      {99, "unknown signal 99\n", false},
      {0, "unknown signal 0\n", false},
      {-7, "unknown signal -7\n", false},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    CHILD_OUTCOME child = run_in_child(dir.path(), [&] {
      vorna_catch_signal(c.signal_number);
      const char went_on[] = "went on\n";
      if (write(STDERR_FILENO, went_on, sizeof went_on - 1) < 0) return 2;
      return 0;
    });
    if (c.returns) {
      EXPECT_TRUE(child.exited_with(0));
      EXPECT_EQ(child.output, std::string(c.line) + "went on\n");
    } else {
      expect_fatal_exit(child, 193, c.line);
    }
  }
}

// A write to a pipe without reader prints the SIGPIPE line, fails with EPIPE and the program
// goes on.
TEST(CatchSignal, BrokenPipeIsReportedAndSurvived) {
  CHILD_OUTCOME child = run_with_handlers([] {
    int fds[2];
    if (pipe(fds) != 0) return 2;
    close(fds[0]);
    errno = 0;
    ssize_t n = write(fds[1], "x", 1);
    if (n != -1 || errno != EPIPE) return 3;
    fputs("went on\n", stderr);
    return 0;
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(child.output, "SIGPIPE: write on a pipe with no reader\nwent on\n");
}

// A signal the process ignores stays ignored; the others get the handler with their mask and
// flags kept.
TEST(SetSignalHandlers, KeepsIgnoredSignalsAndExistingMaskAndFlags) {
  TempDir dir;
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction bus = {};
    bus.sa_handler = SIG_DFL;
    sigemptyset(&bus.sa_mask);
    sigaddset(&bus.sa_mask, SIGUSR1);
    bus.sa_flags = SA_RESTART;
    sigaction(SIGBUS, &bus, nullptr);
    if (vorna_set_signal_handlers() != 0) return 2;

    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 3;
    sigaction(SIGBUS, nullptr, &now);
    if (now.sa_handler != vorna_catch_signal) return 4;
    if (!sigismember(&now.sa_mask, SIGUSR1)) return 5;
    if (!(now.sa_flags & SA_RESTART)) return 6;
    const int caught[] = {SIGILL, SIGABRT, SIGSEGV, SIGSYS};
    for (int s : caught) {
      if (!catch_signal_installed(s)) return 10 + s;
    }
    if (catch_signal_installed(SIGINT) || catch_signal_installed(SIGHUP)) return 7;

    int fds[2];
    if (pipe(fds) != 0) return 8;
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return 9;
    return 0;
  });
  EXPECT_TRUE(child.exited_with(0)) << child.output;
  EXPECT_EQ(child.output, "");  // the ignored SIGPIPE printed nothing
}

// --- Start-up: the flag word ---

const char kProxyInitData[] =
    "<app_init_data>\n"
    "<proxy_info>\n"
    "    <use_http_proxy/>\n"
    "    <http_server_name>proxy</http_server_name>\n"
    "    <http_server_port>8080</http_server_port>\n"
    "</proxy_info>\n"
    "</app_init_data>\n";

// What a child reports after starting diagnostics and writing "E\n" to stderr, "O\n" to stdout.
std::string start_and_write(int flags, bool app_form) {
  int rc = app_form ? vorna_diagnostics_start_app(flags) : vorna_diagnostics_start(flags, "stdout", "stderr");
  const DIAG_STATE& state = vorna_diagnostics_state();
  char report[512];
  snprintf(report, sizeof report, "rc=%d started=%d handler=%d proxy=%s flags=%#x\n", rc,
           vorna_diagnostics_started(), catch_signal_installed(SIGSEGV) ? 1 : 0, state.proxy,
           static_cast<unsigned>(state.flags));
  write_report(report);
  fputs("E\n", stderr);
  fputs("O\n", stdout);
  return report;
}

struct FLAG_CASE {
  const char* name;
  int flags;
  bool app_form;
  const char* report;      // as start_and_write writes it
  const char* stderr_txt;  // contents afterwards (old contents "old err\n"); null: must not exist
  const char* stderr_old;
  const char* stdout_txt;  // old contents "old out\n"
  const char* stdout_old;
  const char* pipe;  // what reached the original streams
};

const char kOldErr[] = "old err\n";
const char kOldOut[] = "old out\n";

// Each bit of the flag word has its effect on the log files, the original streams, the handler
// and the client settings; contradictory words are refused and change nothing.
TEST(DiagnosticsStart, FlagWordEffects) {
  const FLAG_CASE cases[] = {
      {"runtime word, app form", 0x227, true, "rc=0 started=1 handler=1 proxy=proxy:8080 flags=0x1227\n",
       "old err\nE\n", nullptr, kOldOut, nullptr, "O\n"},
      {"runtime word without client settings", 0x227, false, "rc=0 started=1 handler=1 proxy= flags=0x227\n",
       "old err\nE\n", nullptr, kOldOut, nullptr, "O\n"},
      {"no-effect bits only", 0x7, false, "rc=0 started=1 handler=1 proxy= flags=0x7\n", kOldErr, nullptr,
       kOldOut, nullptr, "E\nO\n"},
      {"stderr to new file", DIAG_STDERR_TO_NEW_FILE, false, "rc=0 started=1 handler=1 proxy= flags=0x80\n",
       "E\n", nullptr, kOldOut, nullptr, "O\n"},
      {"stdout appended", DIAG_STDOUT_TO_FILE, false, "rc=0 started=1 handler=1 proxy= flags=0x40\n", kOldErr,
       nullptr, "old out\nO\n", nullptr, "E\n"},
      {"stdout to new file", DIAG_STDOUT_TO_NEW_FILE, false, "rc=0 started=1 handler=1 proxy= flags=0x100\n",
       kOldErr, nullptr, "O\n", nullptr, "E\n"},
      {"keep old stderr", DIAG_KEEP_OLD_STDERR | DIAG_STDERR_TO_NEW_FILE, false,
       "rc=0 started=1 handler=1 proxy= flags=0x88\n", "E\n", kOldErr, kOldOut, nullptr, "O\n"},
      {"keep old stdout", DIAG_KEEP_OLD_STDOUT | DIAG_STDOUT_TO_NEW_FILE, false,
       "rc=0 started=1 handler=1 proxy= flags=0x110\n", kOldErr, nullptr, "O\n", kOldOut, "E\n"},
      {"stderr append and new", DIAG_STDERR_TO_FILE | DIAG_STDERR_TO_NEW_FILE, true,
       "rc=-178 started=1 handler=0 proxy= flags=0x10a0\n", kOldErr, nullptr, kOldOut, nullptr, "E\nO\n"},
      {"stdout append and new", DIAG_STDOUT_TO_FILE | DIAG_STDOUT_TO_NEW_FILE, true,
       "rc=-178 started=1 handler=0 proxy= flags=0x1140\n", kOldErr, nullptr, kOldOut, nullptr, "E\nO\n"},
  };
  for (const FLAG_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("stderr.txt", kOldErr);
    dir.write("stdout.txt", kOldOut);
    dir.write("init_data.xml", kProxyInitData);
    CHILD_OUTCOME child = run_in_child(dir.path(), [&] {
      start_and_write(c.flags, c.app_form);
      return 0;
    });
    EXPECT_TRUE(child.exited_with(0));
    EXPECT_EQ(dir.read("report"), c.report);
    EXPECT_EQ(dir.read("stderr.txt"), c.stderr_txt);
    EXPECT_EQ(dir.read("stdout.txt"), c.stdout_txt);
    if (c.stderr_old)
      EXPECT_EQ(dir.read("stderr.old"), c.stderr_old);
    else
      EXPECT_FALSE(dir.exists("stderr.old"));
    if (c.stdout_old)
      EXPECT_EQ(dir.read("stdout.old"), c.stdout_old);
    else
      EXPECT_FALSE(dir.exists("stdout.old"));
    EXPECT_EQ(child.output, c.pipe);
  }
}

// A slot directory's old stderr.txt of 1000 bytes keeps every byte and gets the new messages
// after it, unbuffered (the child ends without flushing); stderr.old is not written.
TEST(DiagnosticsStart, AppFormAppendsToExistingLog) {
  TempDir dir;
  std::string old_log;
  for (int i = 0; i < 50; ++i) {
    char line[32];
    snprintf(line, sizeof line, "earlier run line %02d\n", i);  // 20 bytes each
    old_log += line;
  }
  ASSERT_EQ(old_log.size(), 1000u);
  dir.write("stderr.txt", old_log);
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    if (vorna_diagnostics_start_app(0x227) != 0) return 2;
    fprintf(stderr, "new message %d\n", 1);
    fputs("second new line\n", stderr);
    char report[64];
    snprintf(report, sizeof report, "size=%.0f\n", vorna_diagnostics_state().stderr_log_size);
    write_report(report);
    _exit(0);  // no flush: only unbuffered output reaches the file
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(dir.read("stderr.txt"), old_log + "new message 1\nsecond new line\n");
  EXPECT_FALSE(dir.exists("stderr.old"));
  EXPECT_EQ(dir.read("report"), "size=1000\n");
  EXPECT_EQ(child.output, "");
}

// Without an old log the app form creates stderr.txt; the recorded size stays 0.
TEST(DiagnosticsStart, AppFormCreatesMissingLog) {
  TempDir dir;
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    if (vorna_diagnostics_start_app(0x227) != 0) return 2;
    fputs("first line\n", stderr);
    return vorna_diagnostics_state().stderr_log_size == 0 ? 0 : 3;
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(dir.read("stderr.txt"), "first line\n");
}

// Other base names give other files; the names are relative to the working directory.
TEST(DiagnosticsStart, BaseNamesNameTheLogFiles) {
  TempDir dir;
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    int rc = vorna_diagnostics_start(DIAG_STDERR_TO_NEW_FILE | DIAG_STDOUT_TO_NEW_FILE, "outgfx", "errgfx");
    fputs("to err\n", stderr);
    fputs("to out\n", stdout);
    return rc == 0 ? 0 : 2;
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(dir.read("errgfx.txt"), "to err\n");
  EXPECT_EQ(dir.read("outgfx.txt"), "to out\n");
  EXPECT_FALSE(dir.exists("stderr.txt"));
}

// With DIAG_HOME_LOG_DIR the logs live in $HOME/.VORNA, which is created when missing.
TEST(DiagnosticsStart, HomeLogDirHoldsTheLogs) {
  TempDir dir;
  TempDir home;
  std::string home_path = home.path();
  CHILD_OUTCOME child = run_in_child(dir.path(), [&] {
    setenv("HOME", home_path.c_str(), 1);
    int rc = vorna_diagnostics_start(DIAG_HOME_LOG_DIR | DIAG_STDERR_TO_FILE, "stdout", "stderr");
    fputs("in home\n", stderr);
    return rc == 0 ? 0 : 2;
  });
  EXPECT_TRUE(child.exited_with(0));
  struct stat st;
  ASSERT_EQ(lstat(home.file(".VORNA").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(home.read(".VORNA/stderr.txt"), "in home\n");
  EXPECT_FALSE(dir.exists("stderr.txt"));
}

// A log file that cannot be opened gives -108, and the later steps (handler, client settings)
// are skipped. Anything but a regular file of its own at the log's name is refused without
// waiting: a link planted there would receive the whole log outside the slot, a FIFO would
// block the start. Nothing outside changes, and standard error stays where it was, so the
// messages that follow still reach the process's own.
TEST(DiagnosticsStart, UnopenableLogStopsStartUp) {
  struct Case {
    const char* name;
    void (*plant)(const TempDir&);
  } cases[] = {
      {"directory", [](const TempDir& d) { mkdir(d.file("stderr.txt").c_str(), 0755); }},
      {"link to a file outside",
       [](const TempDir& d) { symlink(d.file("outside").c_str(), d.file("stderr.txt").c_str()); }},
      {"dangling link",
       [](const TempDir& d) { symlink(d.file("missing").c_str(), d.file("stderr.txt").c_str()); }},
      {"FIFO", [](const TempDir& d) { mkfifo(d.file("stderr.txt").c_str(), 0600); }},
      {"hard link to a file outside",
       [](const TempDir& d) { link(d.file("outside").c_str(), d.file("stderr.txt").c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("outside", "keep");
    c.plant(dir);
    dir.write("init_data.xml", kProxyInitData);
    CHILD_OUTCOME child = run_in_child(dir.path(), [] {
      int rc = vorna_diagnostics_start_app(0x227);
      char report[512];
      snprintf(report, sizeof report, "rc=%d started=%d handler=%d proxy=%s\n", rc,
               vorna_diagnostics_started(), catch_signal_installed(SIGSEGV) ? 1 : 0,
               vorna_diagnostics_state().proxy);
      write_report(report);
      fputs("still heard\n", stderr);
      return 0;
    });
    EXPECT_TRUE(child.exited_with(0));
    EXPECT_EQ(dir.read("report"), "rc=-108 started=1 handler=0 proxy=\n");
    EXPECT_EQ(child.output, "still heard\n");
    EXPECT_EQ(dir.read("outside"), "keep");
    EXPECT_FALSE(dir.exists("missing"));
  }
}

// The client settings are read only from a regular file: a FIFO in its place is passed over.
TEST(ClientSettings, FifoIsNotRead) {
  TempDir dir;
  ASSERT_EQ(0, mkfifo(dir.file("init_data.xml").c_str(), 0600));
  DIAG_STATE state;
  state.read_client_settings(dir.file("init_data.xml").c_str());
  EXPECT_STREQ("", state.proxy);
  EXPECT_STREQ("", state.client_dir);
}

// Diagnostics start once: a second start, or any start after a refused flag word, is refused
// and changes nothing; vorna_diagnostics_end makes a new start possible.
TEST(DiagnosticsStart, StartsOnlyOnceUntilEnded) {
  TempDir dir;
  dir.write("stderr.txt", kOldErr);
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    if (vorna_diagnostics_started() != 0) return 2;
    if (vorna_diagnostics_start_app(0x227) != 0) return 3;
    // A second start would truncate the log if it got through.
    if (vorna_diagnostics_start_app(DIAG_STDOUT_TO_NEW_FILE) != -178) return 4;
    if (vorna_diagnostics_state().flags != 0x1227) return 5;
    if (vorna_diagnostics_started() != 1) return 6;
    fputs("after refusal\n", stderr);
    if (vorna_diagnostics_end() != 0 || vorna_diagnostics_started() != 0) return 7;
    return 0;
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(dir.read("stderr.txt"), "old err\nafter refusal\n");
  EXPECT_FALSE(dir.exists("stdout.txt"));

  TempDir refused;
  CHILD_OUTCOME again = run_in_child(refused.path(), [] {
    if (vorna_diagnostics_start_app(DIAG_STDERR_TO_FILE | DIAG_STDERR_TO_NEW_FILE) != -178) {
      return 2;
    }
    if (vorna_diagnostics_start_app(0x227) != -178) return 3;
    if (vorna_diagnostics_started() != 1) return 4;
    vorna_diagnostics_end();
    return vorna_diagnostics_start_app(0x227) == 0 ? 0 : 5;
  });
  EXPECT_TRUE(again.exited_with(0));
  EXPECT_TRUE(refused.exists("stderr.txt"));
}

// A null base name is refused instead of being formatted into a path.
TEST(DiagnosticsStart, NullBaseNameIsRefused) {
  TempDir dir;
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    if (vorna_diagnostics_start(DIAG_STDERR_TO_FILE, "stdout", nullptr) != -178) return 2;
    return vorna_diagnostics_started() == 1 ? 0 : 3;
  });
  EXPECT_TRUE(child.exited_with(0)) << child.output;
  EXPECT_EQ(dir.read("stderr.txt"), "");
}

// The small accessors keep what they are told.
TEST(DiagnosticsState, AccessorsRecordTheirValues) {
  TempDir dir;
  CHILD_OUTCOME child = run_in_child(dir.path(), [] {
    const DIAG_STATE& state = vorna_diagnostics_state();
    if (state.signal_exit_code != 193 || state.abort_mark != 0) return 2;
    if (state.max_stderr_log_size != 2097152 || state.max_stdout_log_size != 2097152) return 3;
    if (vorna_note_abort() != 0 || state.abort_mark != 1) return 4;
    vorna_set_signal_exit_code(194);
    if (state.signal_exit_code != 194) return 5;
    vorna_diag_note("Exit Status: %d");
    return 0;
  });
  EXPECT_TRUE(child.exited_with(0));
  EXPECT_EQ(child.output, "");  // the note hook prints nothing
}

// --- The client-settings reader ---

struct SETTINGS_CASE {
  const char* name;
  const char* text;
  const char* client_dir;
  const char* symstore;
  int proxy_enabled;
  const char* proxy;
};

// Each setting is read from its own line; the proxy is formed only when enabled; lines after
// the document's end tag are not looked at.
TEST(ClientSettings, ReadsSingleLines) {
  const SETTINGS_CASE cases[] = {
      {"proxy enabled",
       "<use_http_proxy/>\n<http_server_name>proxy</http_server_name>\n"
       "<http_server_port>8080</http_server_port>\n",
       "", "", 1, "proxy:8080"},
      {"proxy not enabled",
       "<http_server_name>proxy</http_server_name>\n<http_server_port>8080</http_server_port>\n", "", "", 0,
       ""},
      {"port in hex",
       "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
       "<http_server_port>0x1F90</http_server_port>\n",
       "", "", 1, "p:8080"},
      {"no port", "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n", "", "", 1, "p:0"},
      {"port out of range",
       "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
       "<http_server_port>99999999999999999999999</http_server_port>\n",
       "", "", 1, "p:0"},
      {"port wider than int",
       "<use_http_proxy/>\n<http_server_name>p</http_server_name>\n"
       "<http_server_port>8589934592</http_server_port>\n",
       "", "", 1, "p:0"},
      {"texts trimmed and decoded",
       "<vorna_dir>  /var/lib/a &amp; b  </vorna_dir>\n<symstore>\thttp://s/x</symstore>\n", "/var/lib/a & b",
       "http://s/x", 0, ""},
      {"element split over lines", "<vorna_dir>/var\n/lib</vorna_dir>\n", "", "", 0, ""},
      {"stops at end tag", "<app_init_data>\n</app_init_data>\n<use_http_proxy/>\n<symstore>s</symstore>\n",
       "", "", 0, ""},
      {"last line without newline", "<symstore>s</symstore>", "", "s", 0, ""},
  };
  for (const SETTINGS_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("init_data.xml", c.text);
    DIAG_STATE state;
    state.read_client_settings(dir.file("init_data.xml").c_str());
    EXPECT_STREQ(state.client_dir, c.client_dir);
    EXPECT_STREQ(state.symstore, c.symstore);
    EXPECT_EQ(state.proxy_enabled, c.proxy_enabled);
    EXPECT_STREQ(state.proxy, c.proxy);
  }
}

// A whole init data file as the client writes it, with the proxy nested in its record.
TEST(ClientSettings, ReadsClientWrittenFile) {
  const std::string fixture = vorna_test::source_path("tests/data/diagnostics_init_data.xml");
  DIAG_STATE state;
  state.read_client_settings(fixture.c_str());
  EXPECT_STREQ(state.client_dir, "/var/lib/client & data");
  EXPECT_STREQ(state.symstore, "http://symbols.example.org/store");
  EXPECT_EQ(state.proxy_enabled, 1);
  EXPECT_STREQ(state.proxy, "proxy.example.org:3128");
}

// Lines are read in pieces of at most 255 bytes: a server name that makes its line longer is
// found on no piece and stays empty, while a long name that fits is taken whole.
TEST(ClientSettings, OverlongLineIsNotMatched) {
  TempDir dir;
  const char kPort[] = "</http_server_name>\n<http_server_port>8080</http_server_port>\n";
  dir.write("init_data.xml", "<use_http_proxy/>\n<http_server_name>" + std::string(250, 'n') + kPort);
  DIAG_STATE state;
  state.read_client_settings(dir.file("init_data.xml").c_str());
  EXPECT_STREQ(state.proxy, ":8080");

  std::string fits(200, 'n');
  dir.write("init_data.xml", "<use_http_proxy/>\n<http_server_name>" + fits + kPort);
  DIAG_STATE second;
  second.read_client_settings(dir.file("init_data.xml").c_str());
  EXPECT_EQ(std::string(second.proxy), fits + ":8080");
}

// A missing file is not an error and leaves what was there.
TEST(ClientSettings, MissingFileChangesNothing) {
  TempDir dir;
  DIAG_STATE state;
  snprintf(state.symstore, sizeof state.symstore, "kept");
  state.read_client_settings(dir.file("init_data.xml").c_str());
  EXPECT_STREQ(state.symstore, "kept");
  EXPECT_EQ(state.proxy_enabled, 0);
  EXPECT_STREQ(state.proxy, "");
}

}  // namespace
