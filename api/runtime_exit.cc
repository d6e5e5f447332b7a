// The ways out of the process: finish, temporary exit, and the common exit path. The exit files
// are read by the client after the process has ended; their lines are fixed. Each is made
// afresh: whatever stands at its name (a stale file, or a link planted to have us write outside
// the slot) is removed first, so the client finds the file and nothing outside is touched.
#include "api/runtime_exit.h"

#include <cstdio>
#include <cstdlib>

#include "api/runtime_state.h"
#include "api/timer_thread.h"
#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/file_services.h"
#include "lib/system/lock_file.h"
#include "lib/system/process_control.h"

namespace {

// Long enough for the timer thread (0.1 s ticks) to see finishing and go idle.
constexpr double kFinishPauseS = 2.0;

}  // namespace

void vorna_finish_with_message(int status, const char* message, bool is_notice) {
  runtime.fraction_done = 1.0;
  log_line("called vorna_finish(%d)\n", status);
  runtime.finishing = true;
  vorna_sleep_for(kFinishPauseS);
  runtime.timer_thread_disabled = true;

  if (runtime.options.is_main_program) {
    FILE* f = vorna_create_own_file(SLOT_FINISH_FILE);
    if (f) {
      fprintf(f, "%d\n", status);
      if (message) fprintf(f, "%s\n%s\n", message, is_notice ? "notice" : "");
      fclose(f);
    }
  }
  runtime_exit(status);
}

void vorna_finish(int status) { vorna_finish_with_message(status, nullptr, false); }

int vorna_temporary_exit(int delay_s, const char* reason, bool is_notice) {
  FILE* f = vorna_create_own_file(SLOT_TEMPORARY_EXIT_FILE);
  if (!f) return ERR_FOPEN;
  fprintf(f, "%d\n", delay_s);
  if (reason) {
    fprintf(f, "%s\n", reason);
    if (is_notice) fputs("notice\n", f);
  }
  fclose(f);
  runtime_exit(0);
}

void take_exit_steps(int status) {
  if (runtime.options.is_main_program && runtime.slot_lock.locked) {
    int retval = runtime.slot_lock.release(SLOT_LOCK_FILE);
    if (retval) {
      log_line("Can't unlock lockfile (%d)\n", retval);
      perror("file unlock failed");
    }
  }
  if (runtime.options.has_child_processes) terminate_descendants(0);
  vorna_diagnostics_end();
  vorna_diag_note("Exit Status: %d");
  fflush(nullptr);
  vorna_set_signal_exit_code(status);
}

void runtime_exit(int status) {
  // No other thread may run while exit() destroys the static objects.
  stop_timer_thread();
  take_exit_steps(status);
  exit(status);
}
