/*
 * Forks children for tests and polls for what they do. The waits check first, then compare the
 * monotonic clock with their deadline and sleep 10 ms, so a deadline of 0 still gets one check.
 * The pid from fork_in_dir belongs to the caller, who passes it to wait_for_exit once, as that
 * call reaps it.
 */
#include "tests/support/slot_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/clock.h"

namespace vorna_test {

namespace {

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

pid_t fork_in_dir(const std::string& dir, const std::function<void()>& body) {
  fflush(nullptr);  // nothing buffered in the test may be written twice
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Status 98 tells a failed chdir from a body that returned, 97.
  if (chdir(dir.c_str()) != 0) _exit(kChildBodyReturned + 1);
  body();
  _exit(kChildBodyReturned);
}

int wait_for_exit(pid_t pid, double deadline_s) {
  const double end = monotonic_s() + deadline_s;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (monotonic_s() >= end) break;
    pause_briefly();
  }
  kill(pid, SIGTERM);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

bool wait_for_file(const std::string& path, double deadline_s) {
  const double end = monotonic_s() + deadline_s;
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (monotonic_s() >= end) return false;
    pause_briefly();
  }
  return true;
}

void publish_file(const std::string& path, const std::string& contents) {
  const std::string temp = path + ".part";
  FILE* f = fopen(temp.c_str(), "w");
  if (!f) return;
  fwrite(contents.data(), 1, contents.size(), f);
  fclose(f);
  rename(temp.c_str(), path.c_str());
}

// F_GETLK takes no lock; it reports one that would conflict. The caller's own locks never
// conflict, and closing fd drops them, so ask from a process that holds none on this file.
pid_t lock_holder(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  int r = fcntl(fd, F_GETLK, &query);
  close(fd);
  if (r != 0) return -1;
  return query.l_type == F_UNLCK ? 0 : query.l_pid;
}

}  // namespace vorna_test
