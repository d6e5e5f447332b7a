// The job's processes. The wrapper is the subreaper of its job: whatever leaves a task's tree (a
// double fork, setsid, a tool that daemonises) is adopted by the wrapper instead of by init, so
// every process of the job stays below it. Each task and daemon starts in a process group of
// its own; every process below the wrapper is attributed to the task or daemon (its owner,
// named by the owner's first process, the root) it came from: a root's descendants are its own;
// an adopted process keeps the owner it had when it was last seen below it, else it goes by its
// ancestry as far as it is known: the owner of the newest process seen in its process group
// that started no later than it (whoever's group that is), else the owner started last before it.
//
// On this rest suspension and termination of one task, or suspension of the whole job (a
// multi_process task stops the daemons too), and the task's CPU time (its whole tree, ended
// descendants included). Each time the set
// of the job's processes changes, it is written to the slot's record of them
// (wrapper/process_record.h), from which the next start in the slot ends whatever a wrapper
// killed outright left running.
//
// Main thread only, except job_kill_all_from_signal.
#pragma once

#include <sys/types.h>

#include <vector>

// Seconds that an ended task's or daemon's processes have to act on SIGTERM before SIGKILL.
constexpr double JOB_TERMINATION_GRACE_S = 10.0;

// Makes the calling process the child subreaper of everything it starts. Call before the first
// fork. Also registers the exit handler that ends whatever of the job is still running when the
// process exits.
void become_job_subreaper();

// Records `root`, just forked into a process group of its own, as a task or daemon.
void job_add_owner(pid_t root, bool daemon);

// Reads the wrapper's process tree: attributes each process to its owner, samples the owners'
// CPU times, reaps adopted processes that have ended (never a root: those are waited for by
// job_wait_root), and rewrites the slot file when the set of processes changed.
void job_refresh();

// Waits for `root` without blocking: 1 when it has ended (wait_status set, also on every later
// call), 0 while it runs, -1 when it cannot be waited for (errno set; it then counts as ended).
int job_wait_root(pid_t root, int& wait_status);

// The processes of `root`'s owner that still run (not ended), as of the last job_refresh.
std::vector<pid_t> job_owner_processes(pid_t root);

// CPU seconds (user + system) of everything `root` started, as of the last job_refresh and the
// reaps since: the live processes with what they have waited for, and the ended processes the
// wrapper waited for. Never decreases.
double job_owner_cpu_time(pid_t root);

// Sends `signal_number` to every running process of `root`'s owner, again to those that appear
// while it is sent (a process that forks as it is stopped), for suspension and resumption.
void job_signal_owner(pid_t root, int signal_number);

// The same for every running process of the job: every task's and daemon's.
void job_signal_all(int signal_number);

// Ends the owners of `roots`: SIGTERM and SIGCONT to each root still running, then, as each
// root ends, to what it left; waits up to JOB_TERMINATION_GRACE_S for all their processes to
// end, then SIGKILL to whatever of them is left. Returns once none is left. The roots are
// reaped (their status is kept for job_wait_root). Other owners are never signalled.
void job_end_owners(const std::vector<pid_t>& roots);

// SIGKILL to every process still below the wrapper, until none is left; reaps them; removes the
// record of the job's processes once this run owns it. Called at the process's exit.
void job_end_all();

// The same with async-signal-safe calls only: for the fatal-signal handler.
void job_kill_all_from_signal();
