// The wrapper's process entry: the job's start-up, its tasks and its finish, step by step.
// The client starts the wrapper in the job's slot directory; everything below works there.
#include <signal.h>

#include <optional>

#include "api/runtime.h"
#include "wrapper/archive_stages.h"
#include "wrapper/checkpoint.h"
#include "wrapper/command_line.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"
#include "wrapper/early_log.h"
#include "wrapper/job_confine.h"
#include "wrapper/job_end.h"
#include "wrapper/job_file.h"
#include "wrapper/process_record.h"
#include "wrapper/startup.h"
#include "wrapper/task_loop.h"
#include "wrapper/task_processes.h"

int main(int argc, char** argv) {
  /* The job as this run knows it, handed to each step */
  JOB job;

  /* Ended tasks must stay waitable, whatever the client left SIGCHLD at */
  signal(SIGCHLD, SIG_DFL);

  /* Whatever the job starts stays below the wrapper; a signal to quit is handled like a quit */
  become_job_subreaper();
  install_quit_signal_handlers();

  /* Options, then the init data, which the macros of job.xml read */
  parse_command_line(argc, argv, job);
  load_driver_init_data(job);

  /* What is said from here until the runtime starts goes to stderr.txt as well */
  early_log_start();

  /* The job, its macros' values fixed by the options and the init data */
  int retval = load_job_file(job, driver_task_macros(job));
  if (retval == OUTPUT_PATTERN_REFUSED) end_job(job, JOB_ENDING::exited(1));
  if (retval) finish_on_job_file_error(job, retval);

  /* A program that no archive can bring must be there before the archives are unpacked */
  check_applications_outside_the_slot(job);

  /* Input archives */
  if (unpack_input_archives(job)) end_job(job, JOB_ENDING::exited(1));

  /* Checkpoint of an earlier run */
  int tasks_completed = 0;
  double checkpoint_cpu_time = 0;
  std::optional<double> checkpoint_fraction;
  retval =
      read_wrapper_checkpoint(tasks_completed, checkpoint_cpu_time, job.total_run_time, checkpoint_fraction);
  if (retval == -1) log_damaged_checkpoint();

  /* On a first start of a job with an output archive, what the slot holds now stays out of it;
     the checkpoint is written first, so it is among the names recorded */
  if (retval && !job.archives.output_archive_name.empty()) {
    write_wrapper_checkpoint(0, 0, 0);
    if (record_initial_file_list()) end_job(job, JOB_ENDING::exited(1));
  }

  /* Client runtime */
  start_client_runtime(job);
  vorna_copy_init_data(job.init_data);
  check_checkpoint_against_job(job, tasks_completed);
  if (retval == 0) log_checkpoint_resume(job, tasks_completed, checkpoint_cpu_time);

  /* The rules that confine the job's programs, when job.xml asks for them */
  prepare_job_confinement(job.confine);

  /* What a wrapper killed outright left in this slot ends before any task starts */
  end_left_processes();

  /* Daemons, then the tasks */
  start_job_daemons(job, argc, argv);
  run_task_loop(job, argc, argv, tasks_completed, checkpoint_cpu_time, checkpoint_fraction);

  /* Done: the daemons' last writes in place before the outputs are packed */
  stop_daemons(job);
  remove_job_temp_dir(job.confine);
  if (pack_output_archive(job)) end_job(job, JOB_ENDING::exited(1));
  end_job(job, JOB_ENDING::finished(0));
}
