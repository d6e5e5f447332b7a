// The runtime's 0.1 s SIGALRM interval timer, for tests of pauses that must last through it.
#pragma once

#include <signal.h>

#include "tests/support/clock.h"

namespace vorna_test {

// Installs a SIGALRM handler without SA_RESTART (so it interrupts sleeping calls, as the
// runtime's does) that counts the alarms, and starts a 0.1 s interval timer; both are undone on
// destruction. One at a time per process.
class INTERVAL_ALARM {
 public:
  INTERVAL_ALARM();
  ~INTERVAL_ALARM();
  INTERVAL_ALARM(const INTERVAL_ALARM&) = delete;
  INTERVAL_ALARM& operator=(const INTERVAL_ALARM&) = delete;

  bool ok() const { return ok_; }
  static int count();  // alarms seen since construction
  static void reset_count();

 private:
  bool ok_ = false;
  struct sigaction old_action_;
};

}  // namespace vorna_test
