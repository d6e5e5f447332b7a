// The job's daemons: tasks started before the first ordinary task that run beside the others
// until the job ends. They are never polled; the driver only starts and signals them.
#pragma once

// Launches every entry of job_daemons in order. 0, or the first non-zero TASK::launch result
// (the daemons after it are not started).
int start_daemons(int argc, char** argv);

// SIGTERM, then SIGCONT (a stopped daemon must run to act on it), to every daemon that was
// started. Does not wait.
void stop_daemons();
