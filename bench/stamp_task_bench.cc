// Task program of the start-up benchmark: writes the monotonic clock, in nanoseconds, into the
// file named by its argument as its first act, and ends. It links nothing but the C library, so
// the time it takes to come up is small and the same under every supervisor that starts it.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (argc < 2) return 2;
  char buf[64];
  int n = snprintf(buf, sizeof buf, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  bool ok = write(fd, buf, static_cast<size_t>(n)) == n;
  close(fd);
  return ok ? 0 : 1;
}
