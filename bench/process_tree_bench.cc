// Process-tree CPU sampling at host scale: this process starts N sleeping children, then times
// one process_family_cpu_time call over its own family against one run of
// `ps -e -o pid=,ppid=,time=` (the tool a user would reach for to read the same table), the two
// alternating, several times, medians compared. Usage: process_tree_bench [reps] [N...]
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/perf_common.h"
#include "lib/system/process_table.h"

extern char** environ;

namespace {

// Starts n children that sleep until killed (and die with this process if it dies first).
std::vector<pid_t> start_sleepers(int n) {
  std::vector<pid_t> pids;
  pid_t parent = getpid();
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) {
      fprintf(stderr, "fork failed after %d children: %s\n", i, strerror(errno));
      break;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  return pids;
}

void stop_sleepers(std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  pids.clear();
}

// Runs ps, drains its output, and returns the wall time from spawn to reaping; lines gets the
// number of lines it printed.
double time_ps(size_t& lines) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const char* argv[] = {"ps", "-e", "-o", "pid=,ppid=,time=", nullptr};
  double t0 = perf::now_s();
  pid_t pid;
  int rc = posix_spawnp(&pid, "ps", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[65536];
  lines = 0;
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  }
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return perf::now_s() - t0;
}

size_t table_size() {
  PROCESS_TABLE t;
  procinfo_setup(t);
  return t.size();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? atoi(argv[1]) : 15;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 5000};

  for (int n : sizes) {
    std::vector<pid_t> kids = start_sleepers(n);
    std::vector<int32_t> family;
    list_descendants(getpid(), family);
    printf("process tree: %zu children started, %zu seen as descendants, %zu processes on the host\n",
           kids.size(), family.size(), table_size());
    std::vector<double> ours, theirs;
    size_t ps_lines = 0;
    volatile double sink = 0;
    time_ps(ps_lines);  // warm the page cache for ps's own files
    for (int r = 0; r < reps; ++r) {
      double t0 = perf::now_s();
      sink = sink + process_family_cpu_time(getpid());
      ours.push_back(perf::now_s() - t0);
      theirs.push_back(time_ps(ps_lines));
    }
    double a = perf::median(ours), b = perf::median(theirs);
    printf(
        "process tree %d: process_family_cpu_time median %.3f ms (min %.3f), ps median %.3f ms "
        "(min %.3f, %zu lines), %d repetitions\n",
        n, a * 1e3, *std::min_element(ours.begin(), ours.end()) * 1e3, b * 1e3,
        *std::min_element(theirs.begin(), theirs.end()) * 1e3, ps_lines, reps);
    perf::row("CPU sampling, " + std::to_string(n) + " processes (one call)", perf::fmt(a * 1e3, "ms"),
              "ps -e: " + perf::fmt(b * 1e3, "ms"), perf::ratio_text(a, b), "<= 1.5x ps",
              perf::verdict(a <= 1.5 * b));
    stop_sleepers(kids);
  }
  return 0;
}
