// Timer thread and the worker's alarm handler. The thread counts its own ticks (0.1 s pauses), so
// a timeout of 300 ticks lasts a little over 30 s. Without act_directly nothing here touches the
// application's processes: requests only change runtime.status.
// The alarm handler stays async-signal-safe (getrusage, sleep); an exit the client's requests
// call for is carried out on the timer thread, never from signal context.
#include "api/timer_thread.h"

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "api/message_channel.h"
#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/trickle.h"
#include "lib/base/log_prefix.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/process_control.h"

namespace {

constexpr int kClientProbeTicks = 100;  // probe the client's process every 10 s
constexpr size_t kTimerStackBytes = 256 * 1024;

// One tick's pause: TICK_SECONDS on the monotonic clock from the end of the last tick, taken up
// again where a signal broke it off. A relative pause reads no clock: on a virtual machine the
// clock read after each wake-up cost about as much as the tick's own work.
void pause_one_tick() {
  struct timespec left = {0, static_cast<long>(TICK_SECONDS * 1e9)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

int report_pthread_failure(const char* call, int error_number) {
  log_line("start_timer_thread(): %s(): %d\n", call, error_number);
  return error_number;
}

struct REQUEST_RULE {
  RUNTIME_REQUEST request;
  const char* note;          // the diagnostics' note of a request handled, or null
  REQUEST_ACTION action[3];  // by REQUEST_STATE: recording, held, free
  int exit_status;           // for EXIT
};

constexpr REQUEST_RULE kRequestRules[] = {
    {RUNTIME_REQUEST::SUSPEND,
     "Received suspend message",
     {REQUEST_ACTION::RECORD, REQUEST_ACTION::HOLD, REQUEST_ACTION::SUSPEND},
     0},
    {RUNTIME_REQUEST::RESUME,
     "Received resume message",
     {REQUEST_ACTION::RECORD, REQUEST_ACTION::RESUME, REQUEST_ACTION::RESUME},
     0},
    {RUNTIME_REQUEST::QUIT,
     "Received quit message",
     {REQUEST_ACTION::RECORD, REQUEST_ACTION::RECORD, REQUEST_ACTION::EXIT},
     0},
    {RUNTIME_REQUEST::ABORT,
     "Received abort message",
     {REQUEST_ACTION::RECORD, REQUEST_ACTION::RECORD, REQUEST_ACTION::EXIT},
     ABORT_EXIT_STATUS},
    {RUNTIME_REQUEST::CLIENT_LOST,
     nullptr,
     {REQUEST_ACTION::RECORD, REQUEST_ACTION::RECORD, REQUEST_ACTION::EXIT},
     0},
};

const REQUEST_RULE& rule_of(RUNTIME_REQUEST request) {
  for (const REQUEST_RULE& rule : kRequestRules) {
    if (rule.request == request) return rule;
  }
  return kRequestRules[0];  // every request has its row
}

void record(RUNTIME_REQUEST request) {
  switch (request) {
    case RUNTIME_REQUEST::SUSPEND:
      runtime.status.suspended = 1;
      break;
    case RUNTIME_REQUEST::RESUME:
      runtime.status.suspended = 0;
      break;
    case RUNTIME_REQUEST::QUIT:
      runtime.status.quit_request = 1;
      break;
    case RUNTIME_REQUEST::ABORT:
      runtime.status.abort_request = 1;
      break;
    case RUNTIME_REQUEST::CLIENT_LOST:
      runtime.status.no_heartbeat = 1;
      break;
  }
}

// Carries out the table's action for request now. Returns the status the process is to end
// with, or -1. Called with runtime_mutex held, by the functions that take and release it.
int carry_out(RUNTIME_REQUEST request) {
  const REQUEST_RULE& rule = rule_of(request);
  switch (rule.action[static_cast<int>(request_state())]) {
    case REQUEST_ACTION::RECORD:
      record(request);
      return -1;
    case REQUEST_ACTION::HOLD:
      runtime.suspend_pending = true;
      return -1;
    case REQUEST_ACTION::SUSPEND:
      runtime.status.suspended = 1;
      runtime.suspend_pending = false;
      stop_descendants_for_suspension();
      return -1;
    case REQUEST_ACTION::RESUME:
      if (runtime.status.suspended == 1) {
        if (runtime.options.has_child_processes) set_descendants_running(true);
      } else {
        runtime.suspend_pending = false;
      }
      runtime.status.suspended = 0;
      return -1;
    case REQUEST_ACTION::EXIT:
      record(request);
      if (request == RUNTIME_REQUEST::ABORT) vorna_note_abort();
      return rule.exit_status;
  }
  return -1;
}

// Every request the client made, once handled, is announced here and nowhere else.
void announce(RUNTIME_REQUEST request) {
  if (const char* note = rule_of(request).note) vorna_diag_note(note);
  // A worker sleeping between its polls acts on the request now, not at its next poll.
  runtime.request_wake.signal();
}

// carry_out and announce, for a request the client has just made; an exit already decided
// stands.
void handle(RUNTIME_REQUEST request, int& exit_status) {
  const int status = carry_out(request);
  announce(request);
  if (exit_status < 0) exit_status = status;
}

void take_incoming_messages(SHM_AREA* area) {
  char text[MESSAGE_TEXT_MAX + 1];
  if (runtime.options.watch_heartbeat) read_heartbeat_slot();
  if (runtime.trickle_down_enabled && slot_receive(&area->slot[TRICKLE_DOWN_IN], text)) {
    handle_trickle_down_message(text);
  }
  if (runtime.options.handle_control && slot_receive(&area->slot[CONTROL_IN], text)) {
    handle_control_message(text);
  }
}

void send_automatic_status() {
  runtime.last_reported_cpu_time = runtime.initial_cpu_time + worker_cpu_time();
  send_progress_status(runtime.last_reported_cpu_time, runtime.checkpoint_cpu_time);
}

// One address per message, and only into an empty slot, so the client never misses one.
void send_graphics_addresses(SHM_AREA* area) {
  MESSAGE_SLOT* slot = &area->slot[GRAPHICS_OUT];
  char text[MESSAGE_TEXT_MAX + 1];
  if (runtime.send_web_graphics_url && !slot_is_full(slot)) {
    snprintf(text, sizeof text, "<web_graphics_url>%s</web_graphics_url>", runtime.web_graphics_url);
    slot_send(slot, text);
    runtime.send_web_graphics_url = false;
  }
  if (runtime.send_remote_desktop_addr && !slot_is_full(slot)) {
    snprintf(text, sizeof text, "<remote_desktop_addr>%s</remote_desktop_addr>", runtime.remote_desktop_addr);
    slot_send(slot, text);
    runtime.send_remote_desktop_addr = false;
  }
}

void once_a_second(SHM_AREA* area) {
  if (!runtime.checkpoint_due) {
    runtime.checkpoint_countdown -= 1;
    if (runtime.checkpoint_countdown <= 0) runtime.checkpoint_due = true;
  }
  if (runtime.options.watch_heartbeat && client_is_gone()) {
    log_line("timer handler: client dead, exiting\n");
    int exit_status = -1;
    pthread_mutex_lock(&runtime_mutex);
    handle(RUNTIME_REQUEST::CLIENT_LOST, exit_status);
    pthread_mutex_unlock(&runtime_mutex);
    if (exit_status >= 0) request_worker_exit(exit_status);
  }
  if (runtime.options.send_status && runtime.status.suspended == 0) send_automatic_status();
  if (runtime.have_new_trickle_up || runtime.have_new_upload_file) send_trickle_notice();
  if (void (*callback)() = runtime.timer_callback.load()) callback();
  if (area != nullptr) send_graphics_addresses(area);
}

}  // namespace

int start_timer_thread() {
  runtime.worker_thread_handle = pthread_self();
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return report_pthread_failure("pthread_attr_init", rc);
  // PTHREAD_STACK_MIN is not a constant on every C library; take whichever is larger.
  size_t stack_bytes = std::max(kTimerStackBytes, static_cast<size_t>(PTHREAD_STACK_MIN));
  rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc != 0) {
    pthread_attr_destroy(&attr);
    return report_pthread_failure("pthread_attr_setstacksize", rc);
  }
  // The new thread inherits this mask: SIGALRM must never reach it, not even before its first
  // instruction, or the alarm handler would run (and hold a suspended job) on the timer thread.
  sigset_t alarm_only, old_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, &old_mask);
  rc = pthread_create(&runtime.timer_thread_handle, &attr, timer_thread_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return report_pthread_failure("pthread_create", rc);
  runtime.timer_thread_owner = getpid();
  return 0;
}

void stop_timer_thread() {
  if (runtime.timer_thread_owner != getpid() || pthread_equal(pthread_self(), runtime.timer_thread_handle))
    return;
  runtime.timer_thread_stop = true;
  pthread_join(runtime.timer_thread_handle, nullptr);
  runtime.timer_thread_owner = 0;
}

void* timer_thread_main(void*) {
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  while (!runtime.timer_thread_stop) {
    pause_one_tick();
    if (!runtime.timer_thread_stop) timer_tick();
  }
  return nullptr;
}

void timer_tick() {
  if (runtime.timer_thread_disabled) return;
  if (runtime.finishing) {
    if (runtime.options.send_status) send_automatic_status();
    runtime.timer_thread_disabled = true;
    return;
  }
  runtime.tick_count += 1;
  if (runtime.status.suspended == 0) runtime.running_tick_count += 1;
  SHM_AREA* area = connected_area();
  if (area != nullptr) take_incoming_messages(area);
  if (runtime.tick_count % TICKS_PER_SECOND != 0) return;
  once_a_second(area);
}

REQUEST_ACTION request_action(RUNTIME_REQUEST request, REQUEST_STATE state) {
  return rule_of(request).action[static_cast<int>(state)];
}

REQUEST_STATE request_state() {
  if (!runtime.options.act_directly) return REQUEST_STATE::RECORDING;
  return runtime.critical_section_depth > 0 ? REQUEST_STATE::HELD : REQUEST_STATE::FREE;
}

void handle_control_message(const char* text) {
  const CONTROL_REQUESTS requests = parse_control_message(text);
  int exit_status = -1;
  pthread_mutex_lock(&runtime_mutex);
  if (requests.suspend) handle(RUNTIME_REQUEST::SUSPEND, exit_status);
  if (requests.resume) handle(RUNTIME_REQUEST::RESUME, exit_status);
  // A quit or abort held back by a critical section is tried again with every later message.
  if (requests.quit) {
    handle(RUNTIME_REQUEST::QUIT, exit_status);
  } else if (runtime.status.quit_request == 1 && exit_status < 0) {
    exit_status = carry_out(RUNTIME_REQUEST::QUIT);
  }
  if (requests.abort) {
    handle(RUNTIME_REQUEST::ABORT, exit_status);
  } else if (runtime.status.abort_request == 1 && exit_status < 0) {
    exit_status = carry_out(RUNTIME_REQUEST::ABORT);
  }
  if (requests.reread_app_info) runtime.status.reread_app_info = 1;
  if (requests.network_available) runtime.network_available = 1;
  pthread_mutex_unlock(&runtime_mutex);
  if (exit_status >= 0) request_worker_exit(exit_status);
}

int take_held_requests(bool& hold) {
  hold = false;
  int exit_status = -1;
  pthread_mutex_lock(&runtime_mutex);
  if (request_state() == REQUEST_STATE::FREE) {
    if (runtime.status.no_heartbeat) exit_status = carry_out(RUNTIME_REQUEST::CLIENT_LOST);
    if (exit_status < 0 && runtime.status.quit_request) exit_status = carry_out(RUNTIME_REQUEST::QUIT);
    if (exit_status < 0 && runtime.status.abort_request) exit_status = carry_out(RUNTIME_REQUEST::ABORT);
    if (exit_status < 0 && runtime.suspend_pending) {
      carry_out(RUNTIME_REQUEST::SUSPEND);
      hold = true;
    }
  }
  pthread_mutex_unlock(&runtime_mutex);
  return exit_status;
}

bool client_is_gone() {
  // A process id of 0 or less would probe a process group (or every process), not the client.
  const int client_pid = runtime.init_data.client_pid;
  if (client_pid > 0) {
    if (runtime.tick_count % kClientProbeTicks != 0) return false;
    if (kill(client_pid, 0) == 0 || errno != ESRCH) return false;
    log_line("VORNA client no longer exists - exiting\n");
    return true;
  }
  if (runtime.tick_count > runtime.heartbeat_deadline_tick) {
    log_line("No heartbeat from client for 30 sec - exiting\n");
    return true;
  }
  return false;
}

void stop_descendants_for_suspension() {
  if (runtime.options.has_child_processes) set_descendants_running(false);
}

void hold_while_suspended() {
  while (runtime.status.suspended == 1) sleep(1);
}

void request_worker_exit(int status) {
  runtime.worker_exit_status = status;
  runtime.worker_exit_requested = true;
  take_exit_steps(status);
  _exit(status);
}

void sample_worker_usage() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    runtime.worker_usage.user_s = static_cast<long>(usage.ru_utime.tv_sec);
    runtime.worker_usage.user_us = static_cast<long>(usage.ru_utime.tv_usec);
    runtime.worker_usage.system_s = static_cast<long>(usage.ru_stime.tv_sec);
    runtime.worker_usage.system_us = static_cast<long>(usage.ru_stime.tv_usec);
  }
}

void on_worker_alarm(int) {
  const int saved_errno = errno;
  sample_worker_usage();
  if (runtime.options.act_directly) {
    while (runtime.status.suspended == 1 && runtime.critical_section_depth == 0) sleep(1);
  }
  errno = saved_errno;
}
