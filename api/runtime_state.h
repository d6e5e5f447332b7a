// The runtime's process-wide state, shared by start-up and shutdown (runtime.cc, runtime_exit.cc),
// the timer thread and the message composers. Zero at program load unless noted.
// Threads: values written before the timer thread starts are plain; values that the worker thread,
// its alarm handler and the timer thread share are RELAXED (relaxed atomics, no ordering).
#pragma once

#include <pthread.h>

#include "api/relaxed_value.h"
#include "api/runtime.h"
#include "api/runtime_exit.h"
#include "lib/records/app_init_data.h"

struct LOCK_FILE;  // lib/system/lock_file.h
struct SHM_AREA;   // api/shm_area.h

// RUNTIME_STATUS as the runtime holds it: written by the timer thread, read by the worker.
struct SHARED_RUNTIME_STATUS {
  RELAXED<int> no_heartbeat;
  RELAXED<int> suspended;
  RELAXED<int> quit_request;
  RELAXED<int> reread_app_info;
  RELAXED<int> abort_request;
  RELAXED<double> wss;
  RELAXED<double> max_wss;
  RELAXED<int> network_suspended;
};

// The process's own CPU usage (getrusage RUSAGE_SELF, all threads, no children), sampled by the
// alarm handler every 0.1 s and read on either thread.
struct WORKER_USAGE {
  RELAXED<long> user_s;
  RELAXED<long> user_us;
  RELAXED<long> system_s;
  RELAXED<long> system_us;
};

// The attached shared area. Null in client_shm means standalone; the area is never detached.
struct CLIENT_SHM {
  SHM_AREA* shm = nullptr;
};

// Set before the timer thread starts; read-only afterwards (watch_heartbeat is forced to 0 when
// standalone, also before the thread starts).
extern RUNTIME_OPTIONS runtime_options;
extern APP_INIT_DATA runtime_init_data;
extern LOCK_FILE slot_lock;
extern CLIENT_SHM* client_shm;
extern bool standalone;
extern double initial_cpu_time;      // seconds of earlier runs (wu_cpu_time of the init data)
extern int app_checkpoint_minimum;   // seconds; never set in this system

extern SHARED_RUNTIME_STATUS runtime_status;
extern RELAXED<int> tick_count;               // 0.1 s ticks counted by the timer thread
extern RELAXED<int> heartbeat_deadline_tick;  // a missing heartbeat after this tick: client gone
extern RELAXED<double> fraction_done;         // -1 after start-up (unknown), 1 once finishing
extern RELAXED<double> last_reported_cpu_time;  // seconds
extern RELAXED<double> checkpoint_cpu_time;     // seconds, at the last completed checkpoint
extern RELAXED<int> checkpoint_countdown;       // seconds until a checkpoint is due
extern RELAXED<bool> checkpoint_due;
extern RELAXED<int> critical_section_depth;
extern RELAXED<bool> suspend_pending;  // a suspend deferred by a critical section
extern RELAXED<bool> finishing;        // vorna_finish has begun
extern RELAXED<bool> timer_thread_disabled;
extern RELAXED<bool> worker_exit_requested;  // the timer thread has asked for the exit
extern RELAXED<int> worker_exit_status;
extern WORKER_USAGE worker_usage;

// Serialises the timer thread's control handling against the end of a critical section.
extern pthread_mutex_t runtime_mutex;

// Seconds between checkpoints: checkpoint_period of the init data truncated, or
// app_checkpoint_minimum when larger; 300 when that gives 0.
int checkpoint_interval_seconds();

// The 0.1 s interval timer runs (only with act_directly), so worker_usage is kept current.
extern RELAXED<bool> worker_alarm_running;

// Samples the process's resource usage (RUSAGE_SELF) into worker_usage. Async-signal-safe.
void sample_worker_usage();

// CPU seconds of this process (user + system): as last sampled into worker_usage by the alarm
// while worker_alarm_running, else sampled now.
double worker_cpu_time();

// The SIGALRM handler, run on the worker thread every 0.1 s: samples worker_usage (and, with
// act_directly, holds the worker while suspended). Defined with the timer thread
// (api/timer_thread.cc); vorna_runtime_start installs it.
void on_worker_alarm(int signal_number);
