// Task program of the request-latency benchmark: `term_stamp_task_bench FILE CHILDREN` starts
// CHILDREN child processes that only wait, then waits for SIGTERM (blocked, taken by
// sigwaitinfo, so nothing of a handler's timing is in the figure) and writes the monotonic
// clock, in nanoseconds, into FILE as its first act after it; then it ends its children and
// itself. It links nothing but the C library.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, nullptr);
  const int children = atoi(argv[2]);
  pid_t pids[64];
  int started = 0;
  for (int i = 0; i < children && i < 64; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      sigprocmask(SIG_UNBLOCK, &term, nullptr);
      for (;;) pause();
    }
    if (pid > 0) pids[started++] = pid;
  }
  siginfo_t info;
  while (sigwaitinfo(&term, &info) < 0) {
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && write(fd, buf, static_cast<size_t>(n)) == n;
  if (fd >= 0) close(fd);
  for (int i = 0; i < started; ++i) kill(pids[i], SIGTERM);
  for (int i = 0; i < started; ++i) waitpid(pids[i], nullptr, 0);
  return ok ? 0 : 1;
}
