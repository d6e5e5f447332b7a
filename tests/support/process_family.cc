// Members of a family talk to the test over one pipe of fixed-size messages (a tag and the
// sender's pid), small enough to be written atomically, also from a signal handler.
#include "tests/support/process_family.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "lib/system/process_table.h"
#include "tests/support/clock.h"

namespace vorna_test {
namespace {

constexpr int32_t kReady = 'R';
constexpr int32_t kSigterm = 'T';

// Global because a signal handler cannot be passed it. Set in the forked child and inherited by
// the grandchild.
int report_fd_in_family = -1;

double cpu_s() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Uses only getpid and write, which are allowed in a signal handler. A write interrupted by
// another signal is retried so that the report is not lost.
void report(int32_t tag) {
  int32_t msg[2] = {tag, static_cast<int32_t>(getpid())};
  ssize_t n;
  do {
    n = write(report_fd_in_family, msg, sizeof msg);
  } while (n < 0 && errno == EINTR);
}

void on_sigterm_count(int) {
  // The handler may interrupt a call whose caller checks errno for EINTR next, as block_until_eof
  // does, so report must not leave its own value behind.
  int saved = errno;
  report(kSigterm);
  errno = saved;
}

void on_sigterm_exit(int) {
  report(kSigterm);
  _exit(0);
}

void set_sigterm(OnSigterm how) {
  struct sigaction sa;
  // Zeroed flags leave out SA_RESTART, so a caught SIGTERM makes a blocked read fail with EINTR.
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  if (how == OnSigterm::kCount) {
    sa.sa_handler = on_sigterm_count;
  } else if (how == OnSigterm::kExit) {
    sa.sa_handler = on_sigterm_exit;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  sigaction(SIGTERM, &sa, nullptr);
}

// Measures CPU time, so waiting for a processor does not count. The volatile sum keeps the inner
// loop from being optimised away.
void burn(double cpu_time_s) {
  double until = cpu_s() + cpu_time_s;
  volatile uint64_t x = 0;
  while (cpu_s() < until) {
    for (int i = 0; i < 10000; ++i) x = x + static_cast<uint64_t>(i);
  }
}

// Returns at end of file (the writer closed or died); signals do not end the wait.
void block_until_eof(int fd) {
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

[[noreturn]] void run_member(const FamilyOptions& options, int wait_fd) {
  // The handler goes in before the ready report, so a SIGTERM sent after that report meets the
  // chosen behaviour.
  set_sigterm(options.on_sigterm);
  burn(options.burn_cpu_s);
  report(kReady);
  block_until_eof(wait_fd);
  _exit(0);
}

[[noreturn]] void run_child(const FamilyOptions& options, int release_fd) {
  if (options.child_name != nullptr) prctl(PR_SET_NAME, options.child_name);
  if (!options.grandchild) run_member(options, release_fd);
  int to_grandchild[2];
  if (pipe(to_grandchild) != 0) _exit(120);
  pid_t g = fork();
  if (g < 0) _exit(121);
  if (g == 0) {
    close(release_fd);
    // A copy of the write end kept here would stop this process from ever reading end of file.
    close(to_grandchild[1]);
    run_member(options, to_grandchild[0]);
  }
  close(to_grandchild[0]);
  set_sigterm(options.on_sigterm);
  burn(options.burn_cpu_s);
  report(kReady);
  block_until_eof(release_fd);
  close(to_grandchild[1]);  // the grandchild ends at end of file
  while (waitpid(g, nullptr, 0) < 0 && errno == EINTR) {
  }
  _exit(0);
}

// waitpid without hanging: the pid when reaped now, 0 while it runs, -1 when not ours (any
// more). Only an unreaped child of ours can be signalled safely by pid.
pid_t try_reap(pid_t pid, int* status) {
  pid_t rc;
  do {
    rc = waitpid(pid, status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

void kill_and_reap(pid_t pid) {
  // Nonzero means the process was just reaped or is not a child; its pid must then not be
  // signalled, as it may be reused.
  if (pid <= 0 || try_reap(pid, nullptr) != 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessFamily::ProcessFamily(const FamilyOptions& options) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int report_pipe[2];
  int release_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(release_pipe, O_CLOEXEC) != 0) {
    close(report_pipe[0]);
    close(report_pipe[1]);
    return;
  }
  // Pending stdio output would otherwise be copied into the child.
  fflush(nullptr);
  child_ = fork();
  if (child_ == 0) {
    close(report_pipe[0]);
    close(release_pipe[1]);
    report_fd_in_family = report_pipe[1];
    run_child(options, release_pipe[0]);
  }
  // With the parent's write end closed, the pipe hangs up once the last member is gone, which
  // drain relies on.
  close(report_pipe[1]);
  close(release_pipe[0]);
  report_fd_ = report_pipe[0];
  release_fd_ = release_pipe[1];
  if (child_ < 0) {
    child_ = 0;
    return;
  }
  double deadline = monotonic_s() + 30;
  while (monotonic_s() < deadline) {
    drain(0.05);
    if (hung_up_) break;
    if (child_ready_ && (!options.grandchild || grandchild_ != 0)) {
      ok_ = true;
      break;
    }
  }
}

ProcessFamily::~ProcessFamily() {
  if (release_fd_ >= 0) close(release_fd_);
  if (!child_reaped_) kill_and_reap(child_);
  // The child is gone now, so a grandchild still alive has been re-parented to this process.
  kill_and_reap(grandchild_);
  if (report_fd_ >= 0) close(report_fd_);
}

int ProcessFamily::release_and_reap() {
  if (release_fd_ >= 0) close(release_fd_);
  // Keeps the destructor from closing the descriptor again, when its number may belong to another
  // file.
  release_fd_ = -1;
  double deadline = monotonic_s() + 30;
  int status = 0;
  while (monotonic_s() < deadline) {
    pid_t rc = try_reap(child_, &status);
    if (rc == child_) {
      child_reaped_ = true;
      return status;
    }
    if (rc < 0) return -1;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

int ProcessFamily::wait_for_sigterms(pid_t pid, int n, double deadline_s) {
  double deadline = monotonic_s() + deadline_s;
  for (;;) {
    // A pid outside the family counts as 0, so with a positive n the wait lasts until the deadline
    // or hang-up.
    int seen = pid == child_ ? child_terms_ : pid == grandchild_ ? grandchild_terms_ : 0;
    if (seen >= n || hung_up_ || monotonic_s() >= deadline) return seen;
    drain(0.05);
  }
}

// Waits up to wait_s for the first message only; later polls use timeout 0 and take what is
// already queued. At 0.05 the first wait is 50 ms.
void ProcessFamily::drain(double wait_s) {
  struct pollfd pfd = {report_fd_, POLLIN, 0};
  int timeout_ms = static_cast<int>(wait_s * 1000);
  while (poll(&pfd, 1, timeout_ms) > 0) {
    // Messages can still be queued after the last writer has closed, so hang-up counts only when
    // there is nothing left to read.
    if (!(pfd.revents & POLLIN)) {
      hung_up_ = true;  // every member has closed its end: nothing more will come
      return;
    }
    int32_t msg[2];
    ssize_t n = read(report_fd_, msg, sizeof msg);
    if (n != static_cast<ssize_t>(sizeof msg)) return;
    // A sender other than the child is taken for the grandchild, whose pid the test process learns
    // only from its ready message.
    bool from_child = msg[1] == child_;
    if (msg[0] == kReady) {
      if (from_child) {
        child_ready_ = true;
      } else {
        grandchild_ = msg[1];
      }
    } else if (msg[0] == kSigterm) {
      ++(from_child ? child_terms_ : grandchild_terms_);
    }
    timeout_ms = 0;
  }
}

char proc_state(pid_t pid) {
  PROC_STAT s;
  return read_proc_stat(pid, s) == 0 ? s.state : '?';
}

bool proc_held_stopped(pid_t pid) {
  const char state = proc_state(pid);
  if (state == 'T' || state == 't') return true;
  if (state != 'D') return false;
  std::vector<TREE_PROCESS> tree;
  list_process_tree(pid, tree);
  for (const TREE_PROCESS& t : tree) {
    if (t.parent_id == pid && (t.state == 'T' || t.state == 't')) return true;
  }
  return false;
}

bool wait_for_proc_state(pid_t pid, char state, bool negate, double deadline_s) {
  double deadline = monotonic_s() + deadline_s;
  for (;;) {
    // A process that cannot be read has state '?', so a negated wait succeeds for one that is
    // gone: waiting for "not R" returns true.
    if ((proc_state(pid) == state) != negate) return true;
    if (monotonic_s() >= deadline) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

double proc_cpu_seconds(pid_t pid) {
  PROC_STAT s;
  if (read_proc_stat(pid, s) != 0) return -1;
  // Takes 100 clock ticks a second: utime 150 and stime 50 give 2.0.
  return static_cast<double>(s.utime + s.stime) / 100.0;
}

}  // namespace vorna_test
