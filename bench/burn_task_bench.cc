// Task program of the CPU accounting benchmark: a process tree that burns a known amount of CPU.
// Usage: burn_task_bench SECONDS CHILDREN RESULT_FILE. The task and each of its CHILDREN burn
// SECONDS of their own CPU time; each child first starts a grandchild that does the same. Every
// process waits for its own children, so at the end the kernel's account of the whole tree is
// the task's own usage plus that of its waited-for descendants: the task writes that figure
// ("<user> <system>" in seconds) into RESULT_FILE.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double own_cpu_s() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Pure user-mode work: the clock is read only every few milliseconds, so the system time the
// reading itself costs stays far below the 1% the accounting is judged by.
void burn(double seconds) {
  volatile unsigned long x = 0;
  while (own_cpu_s() < seconds) {
    for (int i = 0; i < 5000000; ++i) x = x + static_cast<unsigned long>(i);
  }
}

double tv_s(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Starts a child that runs body then ends; returns its pid (or -1).
template <class F>
pid_t spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

void wait_all() {
  while (wait(nullptr) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  double seconds = atof(argv[1]);
  int children = atoi(argv[2]);
  for (int i = 0; i < children; ++i) {
    spawn([seconds] {
      spawn([seconds] { burn(seconds); });
      burn(seconds);
      wait_all();
    });
  }
  burn(seconds);
  wait_all();
  rusage self, kids;
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  FILE* f = fopen(argv[3], "w");
  if (f == nullptr) return 1;
  fprintf(f, "%.6f %.6f\n", tv_s(self.ru_utime) + tv_s(kids.ru_utime),
          tv_s(self.ru_stime) + tv_s(kids.ru_stime));
  return fclose(f) == 0 ? 0 : 1;
}
