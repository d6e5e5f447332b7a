// The job's daemons: tasks started before the first ordinary task that run beside the others
// until the job ends. They are never polled; the driver only starts and ends them.
#pragma once

#include "wrapper/task.h"

struct JOB;

// Launches every entry of job.daemons in order. The result of the first launch that started
// nothing (the daemons after it are not started), or STARTED.
LAUNCH_RESULT start_daemons(JOB& job, int argc, char** argv);

// Ends every daemon that was started, with whatever it started (JOB_PROCESSES::end_owners): SIGTERM and
// SIGCONT (a stopped daemon must run to act on it), up to JOB_TERMINATION_GRACE_S for all of
// them to end, then SIGKILL. Returns once none of their processes is left, so what they write
// as they end is in place before the output files are selected.
void stop_daemons(JOB& job);

// Ends the job after a launch that started nothing, the daemons stopped first. A missing
// executable: "application %s missing" before that, and an exit with 1 that writes no finish
// file. A failed fork: the job finishes with ERR_FORK.
[[noreturn]] void finish_after_failed_launch(JOB& job, const LAUNCH_RESULT& result);
