// The worker's wake-up on the client's requests. The timer thread reads the control mailbox
// every 0.1 s; when it records a suspend, resume, quit or abort, or finds the client gone, it
// signals here, and a worker sleeping between its once-a-second polls (REQUEST_WAKE::sleep_for)
// wakes at once to act on the request instead of at its next poll. An eventfd, or a
// non-blocking pipe where the system has none (or refuses one).
#pragma once

#include <functional>

class REQUEST_WAKE {
 public:
  REQUEST_WAKE() = default;
  ~REQUEST_WAKE();  // closes what open() opened
  REQUEST_WAKE(const REQUEST_WAKE&) = delete;
  REQUEST_WAKE& operator=(const REQUEST_WAKE&) = delete;

  // Opens the descriptors (close-on-exec, non-blocking). 0, or the errno of the pipe that
  // could not be made either; then signal() does nothing and sleep_for only sleeps.
  int open();
  bool is_open() const { return read_fd_ >= 0; }

  // Wakes a sleeper (now, or the next one to sleep). Async-signal-safe; any thread.
  void signal();

  // Pauses the calling thread for `seconds` on the monotonic clock, as vorna_sleep_for does;
  // each time signal() was called before or meanwhile, runs on_wake (which may end the process)
  // and goes on sleeping until the same end. Zero, negative and NaN: on_wake for a waiting
  // signal only, then returns.
  void sleep_for(double seconds, const std::function<void()>& on_wake);

 private:
  bool take();  // true when signal() was called since the last take (drains the descriptor)

  int read_fd_ = -1;
  int write_fd_ = -1;  // the same descriptor as read_fd_ for an eventfd
};
