// The job as the wrapper runs it, in one record, JOB, owned by main and passed to each step that
// needs a part of it: the settings of the command line, what job.xml describes, the init data,
// and the run time counted across restarts. Only the main thread touches it. The one piece of
// state outside it is quit_signal_number, which a signal handler sets.
#pragma once

#include <signal.h>

#include <vector>

#include "lib/records/app_init_data.h"
#include "wrapper/archive_stages.h"
#include "wrapper/job_confine.h"
#include "wrapper/task.h"
#include "wrapper/task_processes.h"

struct JOB {
  // The command line.
  int thread_count = 1;  // "--nthreads"; the text of $NTHREADS
  // "--device" (-1: none); the init data's gpu_device_num, when 0 or more, takes its place in
  // $GPU_DEVICE_NUM (task_macros).
  int gpu_device = -1;
  double trickle_period = 0;  // "--trickle", seconds; 0 = no trickle messages

  // job.xml.
  std::vector<TASK> tasks;        // ordinary tasks, in the order of their task elements
  std::vector<TASK> daemons;      // tasks flagged daemon, in document order
  bool graphics_enabled = false;  // enable_graphics_support
  JOB_ARCHIVES archives;
  JOB_CONFINE confine;  // the confine element, and the rules made of it at the start

  // The driver's copy of the init data. Read from init_data.xml before job.xml (so the task
  // macros see the project directory and GPU), replaced by the runtime's record once the runtime
  // runs.
  APP_INIT_DATA init_data;

  double total_run_time = 0;         // seconds of polls across restarts (checkpointed)
  double last_trickle_run_time = 0;  // total_run_time at the last trickle; not checkpointed

  // The processes of the tasks and daemons, which each launch records here.
  JOB_PROCESSES processes;

  // Every member back to its value above: the record is ended and made anew, so that no member,
  // present or added later, keeps a value from before. For tests, case after case.
  void reset();
};

// The number of a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) that asked the wrapper to quit; 0
// while none has. Set by the signal handler, read by the poll.
extern volatile sig_atomic_t quit_signal_number;

// The macro values from the command line's options and the init data as they are now: before
// job.xml is read, those of its tasks; later, the project directory that a launch puts for
// $PROJECT_DIR.
TASK_MACROS driver_task_macros(const JOB& job);

// Reads "init_data.xml" into job.init_data (cleared first). A missing or unreadable file leaves
// the cleared record (gpu_device_num -1, empty project_dir). The file is only read.
void load_driver_init_data(JOB& job);
