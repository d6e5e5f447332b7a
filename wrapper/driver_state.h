// The driver's process-wide state: the job's task lists and the settings that the command line,
// job.xml and the init data give. Built before main runs and kept until the process exits; only
// the main thread touches it.
#pragma once

#include <signal.h>

#include <vector>

#include "lib/records/app_init_data.h"
#include "wrapper/task.h"

extern std::vector<TASK> job_tasks;    // ordinary tasks, in the order of their task elements
extern std::vector<TASK> job_daemons;  // tasks flagged daemon, in document order
extern int thread_count;               // "--nthreads"; the text of $NTHREADS (default 1)
// "--device" (default -1: none); the init data's gpu_device_num, when 0 or more, takes its place
// in $GPU_DEVICE_NUM (task_macros).
extern int gpu_device;
extern double trickle_period;         // "--trickle", seconds; 0 = no trickle messages
extern bool graphics_enabled;         // job.xml's enable_graphics_support
extern double total_run_time;         // seconds of polls across restarts (checkpointed)
extern double last_trickle_run_time;  // total_run_time at the last trickle; not checkpointed
// The number of a signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) that asked the wrapper to quit; 0
// while none has. Set by the signal handler, read by the poll.
extern volatile sig_atomic_t quit_signal_number;
// The driver's copy of the init data. Read from init_data.xml before job.xml (so the task macros
// see the project directory and GPU), replaced by the runtime's record once the runtime runs.
extern APP_INIT_DATA init_data;

// The macro values from the command line's options and init_data as they are now: before job.xml
// is read, those of its tasks; later, the project directory that a launch puts for $PROJECT_DIR.
TASK_MACROS driver_task_macros();

// Reads "init_data.xml" into init_data (cleared first). A missing or unreadable file leaves the
// cleared record (gpu_device_num -1, empty project_dir). The file is only read.
void load_driver_init_data();
