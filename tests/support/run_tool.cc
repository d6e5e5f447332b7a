/*
 * Runs a program with stdin from /dev/null and with stdout and stderr joined in one pipe,
 * collecting its output for up to 60 s. The pipe is drained before waitpid, since a tool blocked
 * on a full pipe would never exit.
 */
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/clock.h"

namespace vorna_test {

int run_tool(const std::vector<std::string>& argv, const std::string& cwd, std::string* output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    // Copies made by dup2 do not carry O_CLOEXEC, so they survive execvp while the original pipe
    // ends close.
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent's own write end would keep end of file from ever arriving.
  close(pipe_fds[1]);
  std::string collected;
  const bool timed_out = !read_until_end(pipe_fds[0], monotonic_s() + 60, collected);
  close(pipe_fds[0]);
  // Without the kill, waitpid could block past the time limit.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output != nullptr) *output = collected;
  if (timed_out || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool read_until_end(int fd, double deadline, std::string& out) {
  for (;;) {
    // Recomputed each turn so that signals and partial reads do not extend the deadline.
    int left_ms = static_cast<int>((deadline - monotonic_s()) * 1000);
    if (left_ms <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, left_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace vorna_test
