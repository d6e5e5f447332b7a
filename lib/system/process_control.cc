// Signals to process trees. Termination pairs every SIGTERM with a SIGCONT: a task suspended
// with SIGSTOP that catches SIGTERM could otherwise not run its handler until the wait had run
// out. Pauses go through vorna_sleep_for, which the runtime's 0.1 s SIGALRM cannot cut short.
#include "lib/system/process_control.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/base/time_util.h"
#include "lib/system/process_table.h"

namespace {

constexpr int kTerminateWaits = 10;
constexpr double kTerminateWaitS = 1.0;

// kill(0) and kill(-1) signal a process group or every process the caller may signal.
bool names_one_process(int32_t id) { return id > 0; }

void continue_all(const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    if (names_one_process(id)) kill(id, SIGCONT);
  }
}

void terminate_all(const std::vector<int32_t>& ids) {
  signal_all(ids);
  continue_all(ids);
}

// A process of an earlier listing with its start time, so that a signal sent later reaches that
// same process and never one that has been given its id since.
struct MARKED_PROCESS {
  int32_t id;
  uint64_t start_time;
};

// The start time (clock ticks after boot) of a process that has not ended; false when it is gone.
bool running_start_time(int32_t id, uint64_t& start_time) {
  PROC_STAT st;
  if (read_proc_stat(id, st) != 0 || st.state == 'Z') return false;
  start_time = st.starttime;
  return true;
}

std::vector<MARKED_PROCESS> mark_processes(const std::vector<int32_t>& ids) {
  std::vector<MARKED_PROCESS> marked;
  for (int32_t id : ids) {
    uint64_t start_time;
    if (names_one_process(id) && running_start_time(id, start_time)) marked.push_back({id, start_time});
  }
  return marked;
}

std::vector<int32_t> still_running(const std::vector<MARKED_PROCESS>& marked) {
  std::vector<int32_t> ids;
  for (const MARKED_PROCESS& m : marked) {
    uint64_t start_time;
    if (running_start_time(m.id, start_time) && start_time == m.start_time) ids.push_back(m.id);
  }
  return ids;
}

}  // namespace

void set_descendants_running(bool resume) {
  std::vector<int32_t> ids;
  list_descendants(getpid(), ids);
  for (int32_t id : ids) set_process_running(id, resume);
}

int set_process_running(int32_t pid, bool resume) {
  if (!names_one_process(pid)) {
    errno = EINVAL;
    return -1;
  }
  return kill(pid, resume ? SIGCONT : SIGSTOP);
}

void terminate_descendants(int32_t child) {
  std::vector<int32_t> ids;
  list_descendants(getpid(), ids);
  if (child == 0) {
    terminate_all(ids);
    return;
  }
  // When the task ends, what it started is orphaned and no longer among our descendants, so
  // the wait below would end without ever reaching it: the earlier listing is kept for that.
  std::vector<MARKED_PROCESS> marked = mark_processes(ids);
  terminate_all({child});
  for (int i = 0; i < kTerminateWaits; ++i) {
    if (!any_child_waitable(ids)) {
      terminate_all(still_running(marked));
      return;
    }
    vorna_sleep_for(kTerminateWaitS);
  }
  terminate_all(still_running(marked));
  list_descendants(getpid(), ids);
  terminate_all(ids);
}

bool any_child_waitable(const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    if (!names_one_process(id)) continue;
    pid_t rc;
    do {
      rc = waitpid(id, nullptr, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc >= 0) return true;
  }
  return false;
}

void signal_all(const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    if (names_one_process(id)) kill(id, SIGTERM);
  }
}

bool same_process_runs(const PROCESS_KEY& key, int32_t* pgrp) {
  PROC_STAT st;
  if (read_proc_stat(key.first, st) != 0 || st.starttime != key.second || st.state == 'Z') {
    return false;
  }
  if (pgrp) *pgrp = st.pgrp;
  return true;
}

bool signal_same_process(const PROCESS_KEY& key, int signal_number) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, key.first, 0));
  if (fd >= 0) {
    bool sent = same_process_runs(key) && syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0) == 0;
    close(fd);
    return sent;
  }
  if (errno == ESRCH) return false;
#endif
  return same_process_runs(key) && kill(key.first, signal_number) == 0;
}
