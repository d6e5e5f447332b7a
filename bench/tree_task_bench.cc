// Task program of the big-tree benchmark: a tree of N processes (the task included) that sleep
// until SECONDS after the task's start and then end, each after waiting for its own children.
// Usage: tree_task_bench N SECONDS [FANOUT]   (FANOUT: most children a process starts, 10)
// Each process starts at most FANOUT children and spreads the rest of its share evenly below
// them, so the tree has a few levels, as a real task's would.
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

timespec deadline;
int fanout = 10;

// Starts `count` descendants below the calling process, sleeps to the deadline, waits for its
// children; never returns.
[[noreturn]] void node(int count) {
  const int kids = count < fanout ? count : fanout;
  const int rest = count - kids;
  for (int j = 0; j < kids; ++j) {
    const int share = rest / kids + (j < rest % kids ? 1 : 0);
    if (fork() == 0) node(share);
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
  while (wait(nullptr) > 0) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int n = atoi(argv[1]);
  if (argc > 3) fanout = atoi(argv[3]);
  if (n < 1 || fanout < 1) return 2;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += atol(argv[2]);
  node(n - 1);
}
