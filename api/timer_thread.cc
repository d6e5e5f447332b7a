// Timer thread and the worker's alarm handler. The thread counts its own ticks (0.1 s pauses), so
// a timeout of 300 ticks lasts a little over 30 s. Without act_directly nothing here touches the
// application's processes: requests only change runtime_status.
// The alarm handler stays async-signal-safe (getrusage, sleep); an exit the client's requests
// call for is carried out on the timer thread, never from signal context.
#include "api/timer_thread.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "api/message_channel.h"
#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/trickle.h"
#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/lock_file.h"
#include "lib/system/process_control.h"

RELAXED<int> running_tick_count;
RELAXED<int> network_available{1};
std::atomic<void (*)()> timer_callback{nullptr};
pthread_t worker_thread_handle;
pthread_t timer_thread_handle;

namespace {

constexpr double kTickSeconds = 0.1;
constexpr int kTicksPerSecond = 10;
constexpr int kClientProbeTicks = 100;  // probe the client's process every 10 s
constexpr size_t kTimerStackBytes = 256 * 1024;
constexpr int kAbortStatus = 194;

SHM_AREA* connected_area() {
  if (client_shm == nullptr) return nullptr;
  return client_shm->shm;
}

int report_pthread_failure(const char* call, int error_number) {
  log_line("start_timer_thread(): %s(): %d", call, error_number);
  return error_number;
}

void take_incoming_messages(SHM_AREA* area) {
  char text[MESSAGE_TEXT_MAX + 1];
  if (runtime_options.watch_heartbeat) read_heartbeat_slot();
  if (trickle_down_enabled && slot_receive(&area->slot[TRICKLE_DOWN_IN], text)) {
    handle_trickle_down_message(text);
  }
  if (runtime_options.handle_control && slot_receive(&area->slot[CONTROL_IN], text)) {
    pthread_mutex_lock(&runtime_mutex);
    handle_control_message(text);
    pthread_mutex_unlock(&runtime_mutex);
  }
}

void send_automatic_status() {
  last_reported_cpu_time = initial_cpu_time + worker_cpu_time();
  send_progress_status(last_reported_cpu_time, checkpoint_cpu_time);
}

// One address per message, and only into an empty slot, so the client never misses one.
void send_graphics_addresses(SHM_AREA* area) {
  MESSAGE_SLOT* slot = &area->slot[GRAPHICS_OUT];
  char text[MESSAGE_TEXT_MAX + 1];
  if (send_web_graphics_url && !slot_is_full(slot)) {
    snprintf(text, sizeof text, "<web_graphics_url>%s</web_graphics_url>", web_graphics_url);
    slot_send(slot, text);
    send_web_graphics_url = false;
  }
  if (send_remote_desktop_addr && !slot_is_full(slot)) {
    snprintf(text, sizeof text, "<remote_desktop_addr>%s</remote_desktop_addr>",
             remote_desktop_addr);
    slot_send(slot, text);
    send_remote_desktop_addr = false;
  }
}

void once_a_second(SHM_AREA* area) {
  if (!checkpoint_due) {
    checkpoint_countdown -= 1;
    if (checkpoint_countdown <= 0) checkpoint_due = true;
  }
  if (runtime_options.watch_heartbeat && client_is_gone()) {
    log_line("timer handler: client dead, exiting\n");
    if (runtime_options.act_directly && critical_section_depth == 0) {
      request_worker_exit(0);
    } else {
      runtime_status.no_heartbeat = 1;
    }
  }
  if (runtime_options.send_status && runtime_status.suspended == 0) send_automatic_status();
  if ((have_new_trickle_up || have_new_upload_file) && !standalone) send_trickle_notice();
  if (void (*callback)() = timer_callback.load()) callback();
  if (area != nullptr) send_graphics_addresses(area);
}

}  // namespace

int start_timer_thread() {
  worker_thread_handle = pthread_self();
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
  rc = pthread_create(&timer_thread_handle, &attr, timer_thread_main, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) return report_pthread_failure("pthread_create", rc);
  return 0;
}

void* timer_thread_main(void*) {
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
  for (;;) {
    vorna_sleep_for(kTickSeconds);
    timer_tick();
  }
  return nullptr;
}

void timer_tick() {
  if (timer_thread_disabled) return;
  if (finishing) {
    if (runtime_options.send_status) send_automatic_status();
    timer_thread_disabled = true;
    return;
  }
  tick_count += 1;
  if (runtime_status.suspended == 0) running_tick_count += 1;
  SHM_AREA* area = connected_area();
  if (area != nullptr) take_incoming_messages(area);
  if (tick_count % kTicksPerSecond != 0) return;
  once_a_second(area);
}

void handle_control_message(const char* text) {
  const CONTROL_REQUESTS requests = parse_control_message(text);
  const bool act = runtime_options.act_directly != 0;
  if (requests.suspend) {
    vorna_diag_note("Received suspend message");
    if (!act) {
      runtime_status.suspended = 1;
    } else if (critical_section_depth > 0) {
      suspend_pending = true;
    } else {
      runtime_status.suspended = 1;
      suspend_pending = false;
      enter_suspension(false);
    }
  }
  if (requests.resume) {
    vorna_diag_note("Received resume message");
    if (act) {
      if (runtime_status.suspended == 1) {
        if (runtime_options.has_child_processes) set_descendants_running(true);
      } else if (suspend_pending) {
        suspend_pending = false;
      }
    }
    runtime_status.suspended = 0;
  }
  // A quit or abort deferred by a critical section is tried again with every later message.
  if (runtime_status.quit_request == 1 || requests.quit) {
    if (requests.quit) vorna_diag_note("Received quit message");
    runtime_status.quit_request = 1;
    if (critical_section_depth == 0 && act) {
      pthread_mutex_unlock(&runtime_mutex);
      request_worker_exit(0);
    }
  }
  if (runtime_status.abort_request == 1 || requests.abort) {
    if (requests.abort) vorna_diag_note("Received abort message");
    runtime_status.abort_request = 1;
    if (critical_section_depth == 0 && act) {
      vorna_note_abort();
      pthread_mutex_unlock(&runtime_mutex);
      request_worker_exit(kAbortStatus);
    }
  }
  if (requests.reread_app_info) runtime_status.reread_app_info = 1;
  if (requests.network_available) network_available = 1;
}

bool client_is_gone() {
  // A process id of 0 or less would probe a process group (or every process), not the client.
  const int client_pid = runtime_init_data.client_pid;
  if (client_pid > 0) {
    if (tick_count % kClientProbeTicks != 0) return false;
    if (kill(client_pid, 0) == 0 || errno != ESRCH) return false;
    log_line("VORNA client no longer exists - exiting\n");
    return true;
  }
  if (tick_count > heartbeat_deadline_tick) {
    log_line("No heartbeat from client for 30 sec - exiting\n");
    return true;
  }
  return false;
}

int enter_suspension(bool wait) {
  if (runtime_options.has_child_processes) set_descendants_running(false);
  if (wait) {
    while (runtime_status.suspended == 1) sleep(1);
  }
  return 0;
}

void request_worker_exit(int status) {
  worker_exit_status = status;
  worker_exit_requested = true;
  if (runtime_options.is_main_program && slot_lock.locked) {
    int rc = slot_lock.release("vorna_lockfile");
    if (rc != 0) {
      log_line("Can't unlock lockfile (%d)\n", rc);
      perror("file unlock failed");
    }
  }
  if (runtime_options.has_child_processes) terminate_descendants(0);
  vorna_diagnostics_end();
  vorna_diag_note("Exit Status: %d");
  fflush(nullptr);
  vorna_set_signal_exit_code(status);
  _exit(status);
}

void sample_worker_usage() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    worker_usage.user_s = static_cast<long>(usage.ru_utime.tv_sec);
    worker_usage.user_us = static_cast<long>(usage.ru_utime.tv_usec);
    worker_usage.system_s = static_cast<long>(usage.ru_stime.tv_sec);
    worker_usage.system_us = static_cast<long>(usage.ru_stime.tv_usec);
  }
}

void on_worker_alarm(int) {
  const int saved_errno = errno;
  sample_worker_usage();
  if (runtime_options.act_directly) {
    while (runtime_status.suspended == 1 && critical_section_depth == 0) sleep(1);
  }
  errno = saved_errno;
}
