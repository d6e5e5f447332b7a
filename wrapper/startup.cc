// The driver's start-up steps around the client runtime.
#include "wrapper/startup.h"

#include <signal.h>

#include <cstdio>

#include "api/runtime.h"
#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/file_services.h"
#include "wrapper/checkpoint.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"
#include "wrapper/early_log.h"
#include "wrapper/job_end.h"
#include "wrapper/slot_files.h"
#include "wrapper/task_processes.h"

namespace {

constexpr int kVersionMajor = 7;
constexpr int kVersionMinor = 7;
constexpr int kVersionRelease = 26015;

// Seconds after which the client should start the wrapper again when the runtime did not start.
constexpr int kRuntimeRetryDelay_s = 600;

void note_quit_signal(int signal_number) {
  quit_signal_number = signal_number;
  vorna_wake_for_request();
}

}  // namespace

void finish_on_job_file_error(JOB& job, int retval) {
  early_log_end();
  vorna_runtime_start(recording_main_program_options());
  log_line("can't parse job file: %d\n", retval);
  end_job(job, JOB_ENDING::finished(retval));
}

void start_client_runtime(JOB& job) {
  // The runtime records the client's requests; the driver acts on them and sends the status.
  early_log_end();
  int retval = vorna_runtime_start(recording_main_program_options());
  if (retval) {
    log_line("vorna_runtime_start(): %d\n", retval);
    vorna_temporary_exit(kRuntimeRetryDelay_s, "The client runtime could not be started.", false);
    // Not even the temporary-exit file: leave all the same. Without the runtime nobody hears
    // the client, and the job must not run deaf to its quit and abort.
    end_job(job, JOB_ENDING::exited(0));
  }
  log_line("wrapper (%d.%d.%d): starting\n", kVersionMajor, kVersionMinor, kVersionRelease);
}

void log_damaged_checkpoint() {
  log_line(
      "wrapper: the checkpoint file %s holds \"%s\", which is not \"TASKS_DONE CPU_TIME RUN_TIME\" (three "
      "numbers, none negative); the job starts over from its first task\n",
      SLOT_CHECKPOINT_FILE, checkpoint_file_line(SLOT_CHECKPOINT_FILE).c_str());
}

void check_checkpoint_against_job(JOB& job, int tasks_completed) {
  int ntasks = static_cast<int>(job.tasks.size());
  if (tasks_completed <= ntasks) return;
  log_line("Checkpoint file: ntasks_completed too large: %d > %d\n", tasks_completed, ntasks);
  end_job(job, JOB_ENDING::finished(1));
}

void check_applications_outside_the_slot(JOB& job) {
  for (const std::vector<TASK>* tasks : {&job.daemons, &job.tasks}) {
    for (const TASK& task : *tasks) {
      if (!application_is_outside_the_slot(task.application)) continue;
      LAUNCH_RESULT missing;
      missing.path = executable_path(task.application, driver_task_macros(job).project_dir);
      if (vorna_path_exists(missing.path.c_str())) continue;
      missing.kind = LAUNCH_RESULT::APPLICATION_MISSING;
      finish_after_failed_launch(job, missing);
    }
  }
}

void start_job_daemons(JOB& job, int argc, char** argv) {
  const LAUNCH_RESULT result = start_daemons(job, argc, argv);
  if (result.started()) return;
  if (result.kind == LAUNCH_RESULT::FORK_FAILED) {
    log_line("start_daemons(): %d\n", ERR_FORK);
  }
  finish_after_failed_launch(job, result);
}

void install_quit_signal_handlers() {
  struct sigaction action = {};
  action.sa_handler = note_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
  vorna_set_fatal_signal_cleanup(job_kill_all_from_signal);
}

void log_checkpoint_resume(const JOB& job, int tasks_completed, double checkpoint_cpu_time) {
  const int ntasks = static_cast<int>(job.tasks.size());
  if (tasks_completed < ntasks) {
    log_line("wrapper: resuming from the checkpoint at task %d of %d (%s) with CPU time %f\n",
             tasks_completed + 1, ntasks, job.tasks[static_cast<size_t>(tasks_completed)].application.c_str(),
             checkpoint_cpu_time);
  } else {
    log_line("wrapper: resuming from the checkpoint after the last task with CPU time %f\n",
             checkpoint_cpu_time);
  }
}
