// Start-up of the client runtime (options, diagnostics, slot lock, init data, shared area, timer
// thread, interval timer), the application's read access to the init data and the client's
// requests, and the critical sections that guard checkpoints.
#include "api/runtime.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/timer_thread.h"
#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/file_services.h"
#include "lib/system/lock_file.h"
#include "lib/system/shmem.h"

namespace {

// Redirect standard error to stderr.txt (appended, unbuffered) and send trace lines there.
constexpr int kDiagnosticsFlags = DIAG_STDERR_TO_FILE | DIAG_TRACE_TO_STDERR;
constexpr int kLockRetryWaitS = 35;
constexpr int kLockRefusedDelayS = 600;

// Takes the slot lock, waiting once for an instance that may be on its way out. Does not return
// when the lock stays refused: two instances must never run in one slot.
void take_slot_lock() {
  int retval = runtime.slot_lock.acquire(SLOT_LOCK_FILE);
  if (retval == 0) return;
  log_line("Can't acquire lockfile (%d) - waiting %ds\n", retval, kLockRetryWaitS);
  vorna_sleep_for(kLockRetryWaitS);
  retval = runtime.slot_lock.acquire(SLOT_LOCK_FILE);
  if (retval == 0) return;
  log_line("Can't acquire lockfile (%d) - exiting\n", retval);
  vorna_temporary_exit(kLockRefusedDelayS,
                       "Waiting to acquire slot directory lock.  Another instance may be running.", false);
  // The client will not see a restart request, but going on would run a second instance in
  // this slot beside the one that holds the lock.
  runtime_exit(0);
}

// Fills runtime.init_data from "init_data.xml". 0; -108 when the file is missing or does not
// open; the parser's code when it does not parse. Each failure writes its line.
int load_init_data() {
  runtime.init_data.clear();
  runtime.init_data.checkpoint_period = 300.0;

  // Only a regular file: a FIFO at the name would hold the start for good.
  FILE* f = vorna_open_regular_file(SLOT_INIT_DATA_FILE);
  if (!f) {
    log_line("Can't open init data file - running in standalone mode\n");
    return ERR_FOPEN;
  }
  int retval = parse_init_data_file(f, runtime.init_data);
  fclose(f);
  if (retval) {
    log_line("Can't parse init data file - running in standalone mode\n");
  }
  return retval;
}

// The effective uid of our parent process, from the "Uid:" line of its status file (real,
// effective, saved, file system). False when it cannot be read.
bool parent_effective_uid(uid_t& uid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(getppid()));
  FILE* f = fopen(path, "re");
  if (f == nullptr) return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f) != nullptr) {
    unsigned long real = 0, effective = 0;
    found = sscanf(line, "Uid: %lu %lu", &real, &effective) == 2;
    if (found) uid = static_cast<uid_t>(effective);
  }
  fclose(f);
  return found;
}

// The client's uid, whose areas we accept beside our own: the uid of our parent process (the
// client starts the wrapper in the slot), taken only when "init_data.xml", the file the client
// wrote for us, is a regular file of that same user. Whoever can write the slot can replace
// the init data, but nobody can make himself our parent; when the two disagree, or either
// cannot be read, only areas of our own are accepted.
uid_t client_uid() {
  struct stat init_data_stat;
  if (lstat(SLOT_INIT_DATA_FILE, &init_data_stat) != 0 || !S_ISREG(init_data_stat.st_mode)) {
    return SHMEM_NO_PEER_UID;
  }
  uid_t parent = SHMEM_NO_PEER_UID;
  if (!parent_effective_uid(parent) || parent != init_data_stat.st_uid) return SHMEM_NO_PEER_UID;
  return parent;
}

// Attaches the area the client created: the System V segment shm_key names, or the mapped file
// when shm_key is -1. The area must belong to us or to the client.
void attach_client_area() {
  runtime.client_shm = new CLIENT_SHM;
  const uid_t peer_uid = client_uid();
  void* address = nullptr;
  int retval;
  if (runtime.init_data.shm_key != -1) {
    retval = attach_shmem(runtime.init_data.shm_key, &address, sizeof(SHM_AREA), peer_uid);
  } else {
    retval = attach_mapped_file(SLOT_MAPPED_FILE, &address, sizeof(SHM_AREA), peer_uid);
  }
  if (retval == 0 && address != nullptr) {
    runtime.client_shm->shm = static_cast<SHM_AREA*>(address);
    return;
  }
  delete runtime.client_shm;
  runtime.client_shm = nullptr;
  log_line("Can't set up shared mem: %d. Will run in standalone mode.\n", -1);
  runtime.standalone = true;
}

int init_runtime_state(const RUNTIME_OPTIONS& options) {
  runtime.options = options;
  if (!vorna_diagnostics_started()) {
    int retval = vorna_diagnostics_start_app(kDiagnosticsFlags);
    if (retval) return retval;
  }
  runtime.status.no_heartbeat = 0;
  runtime.status.suspended = 0;
  runtime.status.quit_request = 0;
  runtime.status.abort_request = 0;

  // The lock comes before the init data, so a standalone run holds it too.
  if (runtime.options.is_main_program) take_slot_lock();

  if (load_init_data() != 0) {
    runtime.standalone = true;
  } else {
    attach_client_area();
  }

  runtime.initial_cpu_time = runtime.init_data.wu_cpu_time;
  runtime.fraction_done = -1;
  runtime.checkpoint_countdown = checkpoint_interval_seconds();
  runtime.checkpoint_cpu_time = runtime.init_data.wu_cpu_time;
  runtime.last_reported_cpu_time = runtime.init_data.wu_cpu_time;
  if (runtime.standalone) runtime.options.watch_heartbeat = 0;
  runtime.heartbeat_deadline_tick = runtime.tick_count + HEARTBEAT_TIMEOUT_TICKS;
  return 0;
}

}  // namespace

RUNTIME_OPTIONS recording_main_program_options() {
  RUNTIME_OPTIONS options;
  options.is_main_program = 1;
  options.watch_heartbeat = 1;
  options.handle_control = 1;
  return options;
}

int vorna_runtime_start(const RUNTIME_OPTIONS& options) {
  // A forked worker (fork_worker) is not provided: no start-up of this system asks for one.
  int retval = init_runtime_state(options);
  if (retval) return retval;
  // Without it (no descriptor to spare) the worker still polls once a second.
  runtime.request_wake.open();
  retval = start_timer_thread();
  if (retval) return retval;
  // The alarm only serves direct action (holding a suspended worker, the exits the timer thread
  // asks for); without it worker_cpu_time reads the usage when asked, and the process is not
  // woken ten times a second for nothing.
  if (!runtime.options.act_directly) return 0;

  struct sigaction action = {};
  action.sa_handler = on_worker_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  retval = sigaction(SIGALRM, &action, nullptr);
  if (retval) {
    perror("vorna start_timer_thread() sigaction");
    return retval;
  }
  struct itimerval interval = {};
  interval.it_value.tv_usec = 100000;
  interval.it_interval.tv_usec = 100000;
  retval = setitimer(ITIMER_REAL, &interval, nullptr);
  if (retval) {
    perror("vorna start_timer_thread() setitimer");
    return retval;
  }
  runtime.worker_alarm_running = true;
  return 0;
}

int vorna_copy_init_data(APP_INIT_DATA& out) {
  out = runtime.init_data;
  return 0;
}

int vorna_copy_status(RUNTIME_STATUS& out) {
  out.no_heartbeat = runtime.status.no_heartbeat;
  out.suspended = runtime.status.suspended;
  out.quit_request = runtime.status.quit_request;
  out.reread_app_info = runtime.status.reread_app_info;
  out.abort_request = runtime.status.abort_request;
  out.wss = runtime.status.wss;
  out.max_wss = runtime.status.max_wss;
  out.network_suspended = runtime.status.network_suspended;
  return 0;
}

void vorna_enter_critical_section() { runtime.critical_section_depth += 1; }

void vorna_leave_critical_section() {
  // Only the worker changes the depth; the timer thread reads it.
  if (runtime.critical_section_depth - 1 < 0) {
    runtime.critical_section_depth = 0;
  } else {
    runtime.critical_section_depth -= 1;
  }
  if (runtime.critical_section_depth != 0 || !runtime.options.act_directly) return;

  // Requests that the section held back take effect now.
  bool hold = false;
  const int exit_status = take_held_requests(hold);
  if (exit_status >= 0) runtime_exit(exit_status);
  if (hold) hold_while_suspended();
}

int vorna_note_checkpoint() {
  runtime.last_reported_cpu_time = worker_cpu_time() + runtime.init_data.wu_cpu_time;
  runtime.checkpoint_cpu_time = runtime.last_reported_cpu_time.load();
  runtime.checkpoint_countdown = checkpoint_interval_seconds();
  vorna_leave_critical_section();
  runtime.checkpoint_due = false;
  return 0;
}

void vorna_sleep_answering(double seconds, const std::function<void()>& on_request) {
  runtime.request_wake.sleep_for(seconds, on_request);
}

void vorna_wake_for_request() { runtime.request_wake.signal(); }
