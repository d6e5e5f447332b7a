// The driver's start-up steps around the client runtime.
#include "wrapper/startup.h"

#include <cstdio>

#include "api/runtime.h"
#include "lib/log_prefix.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"

namespace {

constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 7;
constexpr int kVersionRelease = 26015;

// Seconds after which the client should start the wrapper again when the runtime did not start.
constexpr int kRuntimeRetryDelay_s = 600;

// The runtime records the client's requests; the driver acts on them and sends the status.
RUNTIME_OPTIONS driver_options() {
  RUNTIME_OPTIONS options;
  options.is_main_program = 1;
  options.watch_heartbeat = 1;
  options.handle_control = 1;
  return options;
}

}  // namespace

void finish_on_job_file_error(int retval) {
  vorna_runtime_start(driver_options());
  char prefix[256];
  std::fprintf(stderr, "%s can't parse job file: %d\n", vorna_log_prefix(prefix, sizeof prefix),
               retval);
  vorna_finish(retval);
}

void start_client_runtime() {
  char prefix[256];
  int retval = vorna_runtime_start(driver_options());
  if (retval) {
    std::fprintf(stderr, "%s vorna_runtime_start(): %d\n", vorna_log_prefix(prefix, sizeof prefix),
                 retval);
    vorna_temporary_exit(kRuntimeRetryDelay_s, "The client runtime could not be started.", false);
    // Not even the temporary-exit file: leave all the same. Without the runtime nobody hears
    // the client, and the job must not run deaf to its quit and abort.
    runtime_exit(0);
  }
  std::fprintf(stderr, "%s wrapper (%d.%d.%d): starting\n", vorna_log_prefix(prefix, sizeof prefix),
               kVersionMajor, kVersionMinor, kVersionRelease);
}

void check_checkpoint_against_job(int tasks_completed) {
  int ntasks = static_cast<int>(job_tasks.size());
  if (tasks_completed <= ntasks) return;
  char prefix[256];
  std::fprintf(stderr, "%s Checkpoint file: ntasks_completed too large: %d > %d\n",
               vorna_log_prefix(prefix, sizeof prefix), tasks_completed, ntasks);
  vorna_finish(1);
}

void start_job_daemons(int argc, char** argv) {
  int retval = start_daemons(argc, argv);
  if (retval == 0) return;
  char prefix[256];
  std::fprintf(stderr, "%s start_daemons(): %d\n", vorna_log_prefix(prefix, sizeof prefix), retval);
  stop_daemons();
  vorna_finish(retval);
}
