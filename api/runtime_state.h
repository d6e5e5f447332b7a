// The runtime's process-wide state in one record, `runtime`, shared by start-up and shutdown
// (runtime.cc, runtime_exit.cc), the timer thread, the message composers and the trickle files.
// Each member starts at its value at program load; reset() brings every one back to it.
// Threads: values written before the timer thread starts are plain; values that the worker thread,
// its alarm handler and the timer thread share are RELAXED (relaxed atomics, no ordering), or
// std::atomic where an exchange must not lose a flag.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <vector>

#include "api/relaxed_value.h"
#include "api/request_wake.h"
#include "api/runtime.h"
#include "api/runtime_exit.h"
#include "api/trickle.h"
#include "lib/records/app_init_data.h"
#include "lib/system/lock_file.h"

struct SHM_AREA;  // api/shm_area.h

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

struct RUNTIME_STATE {
  // Set before the timer thread starts; read-only afterwards (options.watch_heartbeat is forced
  // to 0 when standalone, also before the thread starts).
  RUNTIME_OPTIONS options;
  APP_INIT_DATA init_data;
  LOCK_FILE slot_lock;
  CLIENT_SHM* client_shm = nullptr;
  bool standalone = false;
  double initial_cpu_time = 0;     // seconds of earlier runs (wu_cpu_time of the init data)
  int app_checkpoint_minimum = 0;  // seconds; never set in this system
  // The thread that started the runtime, and the timer thread, which runtime_exit stops and
  // joins before the process exits; timer_thread_owner is the process it runs in (0: none), so a
  // forked child, which has no timer thread, never waits for its parent's.
  pthread_t worker_thread_handle{};
  pthread_t timer_thread_handle{};
  pid_t timer_thread_owner = 0;
  RELAXED<bool> timer_thread_stop;  // the timer thread ends at its next tick

  // The client's requests and reports. The timer thread signals request_wake whenever it
  // records a suspend, resume, quit or abort or the client's loss (opened before the timer
  // thread starts).
  SHARED_RUNTIME_STATUS status;
  REQUEST_WAKE request_wake;
  RELAXED<int> network_available{1};  // set by the control message network_available

  // The timer thread's clock.
  RELAXED<int> tick_count;               // 0.1 s ticks counted by the timer thread
  RELAXED<int> running_tick_count;       // ticks counted while the job is not suspended
  RELAXED<int> heartbeat_deadline_tick;  // a missing heartbeat after this tick: client gone
  // Called once a second on the timer thread when set; nothing in this system sets it.
  std::atomic<void (*)()> timer_callback{nullptr};

  // Progress and checkpoints.
  RELAXED<double> fraction_done;           // -1 after start-up (unknown), 1 once finishing
  RELAXED<double> last_reported_cpu_time;  // seconds
  RELAXED<double> checkpoint_cpu_time;     // seconds, at the last completed checkpoint
  RELAXED<int> checkpoint_countdown;       // seconds until a checkpoint is due
  RELAXED<bool> checkpoint_due;

  // Critical sections and the ways out.
  RELAXED<int> critical_section_depth;
  RELAXED<bool> suspend_pending;  // a suspend deferred by a critical section
  RELAXED<bool> finishing;        // vorna_finish has begun
  RELAXED<bool> timer_thread_disabled;
  RELAXED<bool> worker_exit_requested;  // the timer thread has asked for the exit
  RELAXED<int> worker_exit_status;

  // The worker's CPU usage. worker_alarm_running: the 0.1 s interval timer runs (only with
  // act_directly), so worker_usage is kept current.
  WORKER_USAGE worker_usage;
  RELAXED<bool> worker_alarm_running;

  // Network figures and graphics addresses offered to the client. No entry point of this system
  // sets them, so they keep their initial values and never appear in a message.
  RELAXED<int> want_network;       // boolean
  RELAXED<double> bytes_sent;      // bytes
  RELAXED<double> bytes_received;  // bytes
  char web_graphics_url[256] = "";
  char remote_desktop_addr[256] = "";
  RELAXED<bool> send_web_graphics_url;  // set with the address, cleared once sent
  RELAXED<bool> send_remote_desktop_addr;

  // Trickle files. The two have_new flags are set by the worker when it has written a file the
  // client must be told about, and taken by the timer thread's notice with an atomic exchange, so
  // that a file written while a notice is being composed keeps its flag for the next one.
  std::atomic<bool> have_new_trickle_up{false};
  std::atomic<bool> have_new_upload_file{false};
  // The timer thread reads TRICKLE_DOWN_IN once this is set; nothing in this system sets it.
  RELAXED<bool> trickle_down_enabled{false};
  // The client has said trickle-down files may be waiting.
  RELAXED<bool> have_trickle_down{true};
  // Statuses read by read_upload_statuses, in reading order, appended again on each reading.
  // Timer thread only.
  std::vector<UPLOAD_STATUS_ENTRY> upload_file_statuses;

  // Brings every member back to its value at program load, for tests and fuzz targets that run
  // case after case in one process. An open slot lock descriptor is closed (the lock is freed,
  // the file stays), as at the process's end. REQUIRES: no timer thread and no alarm handler
  // running.
  void reset();
};

extern RUNTIME_STATE runtime;

// Serialises the timer thread's control handling against the end of a critical section. Not
// part of the record: a mutex is never ended and made anew by reset(), perhaps while held.
extern pthread_mutex_t runtime_mutex;

// The attached area, or null when the runtime is standalone or has none. Every path that reads
// or writes a mailbox (the timer thread's, the status messages', the trickle notice's) asks
// here, so a standalone runtime touches no area, whatever client_shm holds.
SHM_AREA* connected_area();

// Seconds between checkpoints: checkpoint_period of the init data truncated, or
// app_checkpoint_minimum when larger; 300 when that gives 0.
int checkpoint_interval_seconds();

// Samples the process's resource usage (RUSAGE_SELF) into worker_usage. Async-signal-safe.
void sample_worker_usage();

// CPU seconds of this process (user + system): as last sampled into worker_usage by the alarm
// while worker_alarm_running, else sampled now.
double worker_cpu_time();

// The SIGALRM handler, run on the worker thread every 0.1 s: samples worker_usage (and, with
// act_directly, holds the worker while suspended). Defined with the timer thread
// (api/timer_thread.cc); vorna_runtime_start installs it.
void on_worker_alarm(int signal_number);
