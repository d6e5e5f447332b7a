// The runtime's process-wide state (see runtime_state.h) and the two figures derived from it.
#include "api/runtime_state.h"

#include <climits>
#include <cmath>

#include "lib/system/lock_file.h"

RUNTIME_OPTIONS runtime_options;
APP_INIT_DATA runtime_init_data;
LOCK_FILE slot_lock;
CLIENT_SHM* client_shm = nullptr;
bool standalone = false;
double initial_cpu_time = 0;
int app_checkpoint_minimum = 0;

SHARED_RUNTIME_STATUS runtime_status;
RELAXED<int> tick_count;
RELAXED<int> heartbeat_deadline_tick;
RELAXED<double> fraction_done;
RELAXED<double> last_reported_cpu_time;
RELAXED<double> checkpoint_cpu_time;
RELAXED<int> checkpoint_countdown;
RELAXED<bool> checkpoint_due;
RELAXED<int> critical_section_depth;
RELAXED<bool> suspend_pending;
RELAXED<bool> finishing;
RELAXED<bool> timer_thread_disabled;
RELAXED<bool> worker_exit_requested;
RELAXED<bool> worker_alarm_running;
RELAXED<int> worker_exit_status;
WORKER_USAGE worker_usage;

pthread_mutex_t runtime_mutex = PTHREAD_MUTEX_INITIALIZER;

int checkpoint_interval_seconds() {
  // The period comes from the client's file; converting a value outside int's range (or NaN)
  // would be undefined, so it is pinned to the nearest end of the range (NaN counts as 0).
  const double period_s = runtime_init_data.checkpoint_period;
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
  if (app_checkpoint_minimum > interval_s) interval_s = app_checkpoint_minimum;
  return interval_s == 0 ? 300 : interval_s;
}

double worker_cpu_time() {
  if (!worker_alarm_running) sample_worker_usage();
  return (static_cast<double>(worker_usage.user_s.load()) + worker_usage.user_us.load() / 1e6) +
         (static_cast<double>(worker_usage.system_s.load()) + worker_usage.system_us.load() / 1e6);
}
