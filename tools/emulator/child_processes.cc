// Starting and ending the emulator's children. Between fork and exec the wrapper's child only
// sets its group, directory and streams with plain system calls and execs; a failed exec ends it
// with _exit, never by returning into the emulator.
#include "tools/emulator/child_processes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "lib/base/error_codes.h"
#include "lib/base/time_util.h"
#include "lib/system/file_writes.h"
#include "lib/system/process_table.h"
#include "tools/emulator/monotonic_clock.h"

namespace {

// Bounds the record of the processes seen below the wrapper.
constexpr size_t kMaxSeenProcesses = 65536;
// How long after the grace SIGKILL is repeated for processes that have not ended yet.
constexpr double kKillWaitS = 5;

// Reaps pid when it is a child of this process (one it adopted) that has ended.
void reap_if_adopted(pid_t pid) {
  PROC_STAT ps;
  if (read_proc_stat(pid, ps) == 0 && ps.ppid == getpid()) waitpid(pid, nullptr, WNOHANG);
}

void write_all(int fd, const char* text) { vorna_write_all(fd, text, strlen(text)); }

}  // namespace

// Without this, orphaned tasks would get another parent and reap_adopted would pass over them.
void adopt_orphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

char process_state(pid_t pid) {
  PROC_STAT ps;
  return read_proc_stat(pid, ps) == 0 ? ps.state : '?';
}

WRAPPER_PROCESS::~WRAPPER_PROCESS() {
  // With no grace, members still running are killed on the first pass.
  end_group(0);
  if (console_fd_ >= 0) close(console_fd_);
}

int WRAPPER_PROCESS::start(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir, std::string& error) {
  struct stat st;
  if (program.empty() || stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      access(program.c_str(), X_OK) != 0) {
    error = "wrapper " + program + " is not an executable file";
    return ERR_INVALID_PARAM;
  }
  // Everything the child needs is prepared here, before the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into words, which must not change from here until the exec.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const char* exec_failed = "vorna_emulator: cannot run the wrapper\n";

  int fds[2];
  // Close-on-exec drops the original descriptors in the wrapper; the dup2 copies on 1 and 2 do not
  // carry the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + strerror(errno);
    return ERR_PIPE;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return ERR_FORK;
  }
  if (pid == 0) {
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0 ||
        chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    // An ignored signal stays ignored across exec, so the default is restored for the wrapper.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    write_all(2, exec_failed);
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists whichever side runs first
  // While the parent held a write end, read_console would never see end of file.
  close(fds[1]);
  // Only the read end becomes non-blocking; the wrapper's own writes still wait when the pipe is
  // full.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  console_fd_ = fds[0];
  pid_ = pid;
  return 0;
}

// A normal exit with 127 gives exited_ true and exit_code_ 127; death by SIGKILL leaves exit_code_
// at -1 and sets term_signal_ to 9.
void WRAPPER_PROCESS::record_status(int status) {
  ended_ = true;
  if (WIFEXITED(status)) {
    exited_ = true;
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    term_signal_ = WTERMSIG(status);
  }
}

bool WRAPPER_PROCESS::poll_exit() {
  // Once reaped, the pid may be reused, so it is not waited for again.
  if (pid_ <= 0 || ended_) return ended_;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) record_status(status);
  return ended_;
}

void WRAPPER_PROCESS::read_console(std::string& out) {
  if (console_fd_ < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = read(console_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A negative result here includes EAGAIN, an empty pipe with writers left; the descriptor
    // stays open for the next call.
    if (n <= 0) {
      // End of file: every writer (the wrapper and its tasks) has closed it.
      if (n == 0) {
        close(console_fd_);
        console_fd_ = -1;
      }
      return;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

void WRAPPER_PROCESS::signal_wrapper(int sig) {
  if (running()) kill(pid_, sig);
}

void WRAPPER_PROCESS::watch_job() {
  if (!running()) return;
  std::vector<TREE_PROCESS> tree;
  list_process_tree(pid_, tree);
  const pid_t own_group = getpgrp();
  states_ = JOB_STATES();
  // A process held in 'D' by a stopped child counts as stopped: a shell waiting in vfork for a
  // child that was stopped before its exec cannot run until the child goes on.
  std::set<int32_t> stopped_parents;
  for (const TREE_PROCESS& t : tree) {
    if (t.state == 'T' || t.state == 't') stopped_parents.insert(t.parent_id);
  }
  for (const TREE_PROCESS& t : tree) {
    if (t.state == 'Z') continue;
    ++states_.processes;
    if (t.state == 'T' || t.state == 't' || (t.state == 'D' && stopped_parents.count(t.id) > 0))
      ++states_.stopped;
    if (seen_.size() < kMaxSeenProcesses) seen_.insert({t.id, t.start_time});
    if (t.pgrp != own_group && seen_groups_.size() < kMaxSeenProcesses) seen_groups_.insert(t.pgrp);
  }
}

std::vector<std::pair<pid_t, char>> WRAPPER_PROCESS::job_left_below() const {
  const pid_t self = getpid();
  const pid_t own_group = getpgrp();
  std::vector<TREE_PROCESS> tree;
  list_process_tree(self, tree);
  std::set<pid_t> job;
  std::vector<std::pair<pid_t, char>> out;
  // Each process comes after its parent, so a job process's descendants follow it.
  for (const TREE_PROCESS& t : tree) {
    if (t.id == pid_ || t.id == keep_) continue;
    const bool adopted = t.parent_id == self;
    const bool ours = job.count(t.parent_id) > 0 || seen_.count({t.id, t.start_time}) > 0 || t.pgrp == pid_ ||
                      (t.pgrp != own_group && seen_groups_.count(t.pgrp) > 0) ||
                      (adopted && own_every_orphan_);
    if (!ours) continue;
    job.insert(t.id);
    out.push_back({t.id, t.state});
  }
  return out;
}

int WRAPPER_PROCESS::end_group(double grace_s) {
  if (pid_ <= 0) return 0;
  int killed = 0;
  if (!poll_exit()) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    record_status(status);
    ++killed;
  }
  if (leave_group_) return killed;
  // The wrapper has ended: what it left has come to this process, its subreaper.
  std::set<pid_t> signalled;
  const double wait_until = monotonic_now_s() + grace_s;
  const double give_up = wait_until + kKillWaitS;
  for (;;) {
    std::vector<pid_t> running_left;
    for (const auto& [id, state] : job_left_below()) {
      if (state == 'Z') {
        reap_if_adopted(id);
      } else {
        running_left.push_back(id);
      }
    }
    if (running_left.empty()) break;
    const double now = monotonic_now_s();
    if (now >= give_up) break;
    if (now >= wait_until) {
      for (pid_t p : running_left) {
        PROC_STAT ps;
        std::string name = read_proc_stat(p, ps) == 0 ? ps.comm : "?";
        if (kill(p, SIGKILL) == 0 && signalled.insert(p).second) {
          ++killed;
          left_.push_back(LEFT_PROCESS{p, name});
        }
      }
    }
    vorna_sleep_for(0.01);
  }
  return killed;
}

STAND_IN_CLIENT::~STAND_IN_CLIENT() { stop(); }

int STAND_IN_CLIENT::start() {
  pid_t pid = fork();
  if (pid < 0) return ERR_FORK;
  if (pid == 0) {
    // The kernel sends this signal when the thread that forked ends, so start() belongs on a
    // thread that outlives the client's use.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) pause();
  }
  pid_ = pid;
  dead_ = false;
  return 0;
}

void STAND_IN_CLIENT::stop() {
  if (pid_ <= 0 || dead_) return;
  kill(pid_, SIGKILL);
  // Until reaped, the killed child remains a zombie and its pid still exists.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  dead_ = true;
}
