// The runtime's process-wide state (see runtime_state.h) and what is read from it: the connected
// area, the checkpoint interval and the worker's CPU time.
#include "api/runtime_state.h"

#include <climits>
#include <cmath>
#include <new>

RUNTIME_STATE runtime;

pthread_mutex_t runtime_mutex = PTHREAD_MUTEX_INITIALIZER;

void RUNTIME_STATE::reset() {
  // Ended and made anew rather than assigned member by member, so that no member, present or
  // added later, can keep a value from the case before.
  this->~RUNTIME_STATE();
  new (this) RUNTIME_STATE();
}

SHM_AREA* connected_area() {
  if (runtime.standalone || runtime.client_shm == nullptr) return nullptr;
  return runtime.client_shm->shm;
}

int checkpoint_interval_seconds() {
  // The period comes from the client's file; converting a value outside int's range (or NaN)
  // would be undefined, so it is pinned to the nearest end of the range (NaN counts as 0).
  const double period_s = runtime.init_data.checkpoint_period;
  int interval_s;
  if (std::isnan(period_s)) {
    interval_s = 0;
  } else if (period_s >= static_cast<double>(INT_MAX)) {
    interval_s = INT_MAX;
  } else if (period_s <= static_cast<double>(INT_MIN)) {
    interval_s = INT_MIN;
  } else {
    interval_s = static_cast<int>(period_s);
  }
  if (runtime.app_checkpoint_minimum > interval_s) interval_s = runtime.app_checkpoint_minimum;
  return interval_s == 0 ? 300 : interval_s;
}

double worker_cpu_time() {
  if (!runtime.worker_alarm_running) sample_worker_usage();
  return (static_cast<double>(runtime.worker_usage.user_s.load()) +
          runtime.worker_usage.user_us.load() / 1e6) +
         (static_cast<double>(runtime.worker_usage.system_s.load()) +
          runtime.worker_usage.system_us.load() / 1e6);
}
