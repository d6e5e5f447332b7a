// What a wrapper killed outright leaves in its slot, and the next start that ends it
// (end_left_processes), when that start is itself killed while it ends them: the start after it
// must still find and end all of it. The leftover is a task's first process, recorded in the
// slot file and leading a process group, with a child in its group that it started after the
// last record (as a shell starts each command of a script); the root ends at once on SIGTERM,
// the child too or only after a while (a program that saves its work first).
#include "wrapper/process_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>

#include "lib/system/process_table.h"
#include "tests/support/temp_dir.h"
#include "wrapper/slot_files.h"

namespace {

using vorna_test::TempDir;

// The leftover's two processes; those not yet reaped are killed by their ids and reaped when the
// test ends (the test is their subreaper, so the child comes back to it once the root has ended).
struct LEFTOVER {
  pid_t root = 0;
  pid_t child = 0;
  LEFTOVER() = default;
  LEFTOVER(const LEFTOVER&) = delete;
  LEFTOVER& operator=(const LEFTOVER&) = delete;
  ~LEFTOVER() {
    for (pid_t pid : {root, child}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The mark of the killed run, in the leftover's environment and in the record: the test's own,
// so that cases running side by side never take each other's leftovers.
std::string test_mark() {
  char mark[33];
  snprintf(mark, sizeof mark, "%016x%016x", static_cast<unsigned>(getpid()), 0x5eedu);
  return mark;
}

// Starts the leftover processes, both carrying the mark as a launched task's processes do: a
// shell leading its group, and a child of it in the group that waits; SIGTERM ends the child at
// once, or 2 s later when it lingers (its own child, a sleep, carries the mark too).
void start_leftover(bool child_lingers, LEFTOVER& left) {
  int ids[2];
  if (pipe(ids) != 0) return;
  const std::string child =
      child_lingers ? "sh -c 'trap \"sleep 2; exit 0\" TERM; while :; do sleep 0.1; done'" : "sleep 1000";
  const std::string script = child + " & echo $! >&3; exec 3>&-; wait";
  const std::string mark = std::string(JOB_MARK_VARIABLE) + "=" + test_mark();
  left.root = fork();
  if (left.root == 0) {
    setpgid(0, 0);
    dup2(ids[1], 3);
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                          nullptr};
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(mark.c_str()), nullptr};
    execve("/bin/sh", argv, envp);
    _exit(127);
  }
  close(ids[1]);
  if (left.root > 0) {
    setpgid(left.root, left.root);
    char text[32] = "";
    ssize_t n = read(ids[0], text, sizeof text - 1);
    left.child = n > 0 ? std::atoi(text) : 0;
  }
  close(ids[0]);
}

bool running(pid_t pid) {
  PROC_STAT st;
  return read_proc_stat(pid, st) == 0 && st.state != 'Z';
}

// Whether the process has ended within `seconds` (it may be on its way out from a signal).
bool ends_within(pid_t pid, double seconds) {
  for (double waited = 0; waited < seconds; waited += 0.01) {
    if (!running(pid)) return true;
    usleep(10000);
  }
  return !running(pid);
}

// The slot file as the killed wrapper left it: the root only.
void record_root(const TempDir& slot, pid_t root) {
  PROC_STAT st;
  ASSERT_EQ(0, read_proc_stat(root, st));
  std::string boot = vorna_test::read_file("/proc/sys/kernel/random/boot_id");
  ASSERT_FALSE(boot.empty());
  slot.write(SLOT_JOB_PROCESSES_FILE, "boot " + boot + "mark " + test_mark() + "\n" + std::to_string(root) +
                                          " " + std::to_string(st.starttime) + "\n");
}

// Reaps what of the leftover has ended, as whoever adopted it would; a reaped process's id is
// forgotten (it may be given to another process).
void reap_ended(LEFTOVER& left) {
  for (pid_t* pid : {&left.root, &left.child}) {
    if (*pid > 0 && waitpid(*pid, nullptr, WNOHANG) == *pid) *pid = 0;
  }
}

// Runs end_left_processes in `dir` in a traced child and kills that child with SIGKILL once
// `signals` of its system calls that send a signal have returned (or lets it end, when it sends
// fewer: everything it signalled has ended by then).
void end_left_killed_after(const std::string& dir, int signals) {
  pid_t cleaner = fork();
  if (cleaner == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    if (chdir(dir.c_str()) != 0) _exit(3);
    end_left_processes();
    _exit(0);
  }
  int status = 0;
  if (cleaner < 0 || waitpid(cleaner, &status, 0) != cleaner || !WIFSTOPPED(status)) return;
  ptrace(PTRACE_SETOPTIONS, cleaner, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int sent = 0;
  bool sending = false;
  int pass_on = 0;  // the first stop is the cleaner's own SIGSTOP, not passed on
  for (;;) {
    ptrace(PTRACE_SYSCALL, cleaner, nullptr, pass_on);
    pass_on = 0;
    if (waitpid(cleaner, &status, 0) != cleaner || !WIFSTOPPED(status)) return;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);
      continue;
    }
    struct __ptrace_syscall_info info = {};
    ptrace(PTRACE_GET_SYSCALL_INFO, cleaner, sizeof info, &info);
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      sending = info.entry.nr == SYS_kill || info.entry.nr == SYS_pidfd_send_signal;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && sending && ++sent == signals) {
      kill(cleaner, SIGKILL);
      waitpid(cleaner, &status, 0);
      return;
    }
  }
}

struct CASE {
  int signals;  // the killed start's signals before its kill
  bool child_lingers;
};

void PrintTo(const CASE& c, std::ostream* os) {
  *os << "killed after signal " << c.signals << (c.child_lingers ? ", child lingers" : "");
}

class KilledCleanupTest : public ::testing::TestWithParam<CASE> {};

// Whichever signal the killed start had sent last, the next start returns only when nothing of
// the leftover runs: the root's child (not recorded by the killed wrapper, found by its mark)
// must not outlive a root that was told to end.
TEST_P(KilledCleanupTest, NextStartEndsTheWholeGroup) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  TempDir slot;
  LEFTOVER left;
  start_leftover(GetParam().child_lingers, left);
  ASSERT_GT(left.root, 0);
  ASSERT_GT(left.child, 0);
  record_root(slot, left.root);

  end_left_killed_after(slot.path(), GetParam().signals);
  // What was told to end and ends at once has ended, and is reaped, before the next start.
  ends_within(left.root, 5);
  ends_within(left.child, 0.5);
  reap_ended(left);

  pid_t next = fork();
  if (next == 0) {
    if (chdir(slot.path().c_str()) != 0) _exit(3);
    end_left_processes();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(next, waitpid(next, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(running(left.root));
  EXPECT_FALSE(running(left.child)) << "the root's child outlived the clean-up";
}

// The first signal is the one that can split the group; the later ones cover a start killed
// while the group ends.
INSTANTIATE_TEST_SUITE_P(AfterSignal, KilledCleanupTest,
                         ::testing::Values(CASE{1, false}, CASE{2, false}, CASE{3, false}, CASE{1, true},
                                           CASE{3, true}));

}  // namespace
