// REQUEST_WAKE over an eventfd (one 8-byte counter) or, without one, a pipe whose bytes are only
// counted as "something came". Both are non-blocking, so a full pipe drops a signal that an
// unread one already stands for.
#include "api/request_wake.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

#if __has_include(<sys/eventfd.h>)
#include <sys/eventfd.h>
#define VORNA_HAVE_EVENTFD 1
#endif

namespace {

double monotonic_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

REQUEST_WAKE::~REQUEST_WAKE() {
  if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
  if (read_fd_ >= 0) close(read_fd_);
}

int REQUEST_WAKE::open() {
  if (read_fd_ >= 0) return 0;
#ifdef VORNA_HAVE_EVENTFD
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) {
    read_fd_ = write_fd_ = fd;
    return 0;
  }
#endif
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  return 0;
}

void REQUEST_WAKE::signal() {
  if (write_fd_ < 0) return;
  const int saved = errno;
  if (write_fd_ == read_fd_) {
    const uint64_t one = 1;
    while (write(write_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  } else {
    const char one = 1;
    while (write(write_fd_, &one, 1) < 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

bool REQUEST_WAKE::take() {
  if (read_fd_ < 0) return false;
  bool came = false;
  char buf[64];
  for (;;) {
    const ssize_t n = read(read_fd_, buf, write_fd_ == read_fd_ ? sizeof(uint64_t) : sizeof buf);
    if (n > 0) {
      came = true;
      if (write_fd_ == read_fd_) return true;  // the counter is read whole
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return came;
  }
}

void REQUEST_WAKE::sleep_for(double seconds, const std::function<void()>& on_wake) {
  if (!(seconds > 0)) {  // also NaN: no pause, only a waiting signal
    if (take()) on_wake();
    return;
  }
  const double end = monotonic_s() + seconds;
  for (double left = seconds; left > 0; left = end - monotonic_s()) {
    if (read_fd_ < 0) {
      struct timespec pause = {static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
      nanosleep(&pause, nullptr);
      continue;
    }
    // A signal given before the sleep, or during it, makes the descriptor readable: it is read
    // only then, so a sleep that nothing interrupts costs one call. One given as the sleep ends
    // is taken by the next sleep, at its start. poll gives 0 only once its timeout, no shorter
    // than what was left, has passed on the monotonic clock: the sleep is over without another
    // look at the clock.
    struct pollfd p = {read_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    if (ready == 0) return;
    if (ready > 0 && take()) on_wake();
  }
}
