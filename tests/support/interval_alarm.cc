/*
 * Counts SIGALRM deliveries in a file-level counter that all instances share. The constructor
 * installs the handler before it arms the timer, and the destructor disarms the timer before it
 * restores the old action, since an alarm under the default action would end the process.
 */
#include "tests/support/interval_alarm.h"

#include <sys/time.h>
#include <time.h>

#include <cstring>

namespace vorna_test {

namespace {

volatile sig_atomic_t alarms_seen = 0;

void count_alarm(int) { alarms_seen = alarms_seen + 1; }

}  // namespace

INTERVAL_ALARM::INTERVAL_ALARM() {
  alarms_seen = 0;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = count_alarm;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGALRM, &sa, &old_action_) != 0) return;
  struct itimerval every_100ms = {{0, 100000}, {0, 100000}};
  ok_ = setitimer(ITIMER_REAL, &every_100ms, nullptr) == 0;
}

INTERVAL_ALARM::~INTERVAL_ALARM() {
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action_, nullptr);
}

int INTERVAL_ALARM::count() { return alarms_seen; }

void INTERVAL_ALARM::reset_count() { alarms_seen = 0; }

}  // namespace vorna_test
