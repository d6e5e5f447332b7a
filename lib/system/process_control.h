// Stopping, continuing and terminating the calling process's descendants with signals, and
// signals to one process named by its id and start time. Each call reads a fresh process table
// (lib/system/process_table.h) and keeps no state, so the worker and the timer thread may both
// call them. The tree calls never send SIGKILL: a process that ignores SIGTERM survives
// termination.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

// SIGCONT (resume) or SIGSTOP to every descendant of the calling process, never to the caller
// itself. Failures of single signals are ignored.
void set_descendants_running(bool resume);

// SIGCONT (resume) or SIGSTOP to process `pid` alone. Returns kill's result (0, or -1 with
// errno set); an id of 0 or less would name a whole process group and gives -1 with EINVAL,
// nothing sent.
int set_process_running(int32_t pid, bool resume);

// With `child` 0: SIGTERM then SIGCONT to every descendant of the caller, and return.
// Otherwise SIGTERM then SIGCONT to `child` (the continue lets a stopped task act on the
// termination), then up to ten one-second pauses while any direct child of the caller among
// its descendants can still be waited for; those that end are reaped here, their exit status
// consumed. When the wait ends early, the processes that were descendants when termination
// began and still run (the same processes: their start times are checked) get SIGTERM and
// SIGCONT, so what an ended task started does not outlive it as an orphan. After the tenth
// pause those, and every descendant listed anew, get SIGTERM and SIGCONT. Daemons are direct
// children too, so while one runs the full ten seconds pass.
void terminate_descendants(int32_t child);

// True as soon as a non-blocking waitpid succeeds for one of `ids` (a running child, or an
// ended one, which this reaps). Only direct children of the caller can succeed; ids of 0 or
// less are skipped, as they would name any child or a process group.
bool any_child_waitable(const std::vector<int32_t>& ids);

// SIGTERM to each of `ids`; ids of 0 or less are skipped. Failures are ignored.
void signal_all(const std::vector<int32_t>& ids);

// A process named by its id and its start time (clock ticks after boot, as in /proc/<pid>/stat):
// the same process as long as both are, so an id given again to another process never matches.
using PROCESS_KEY = std::pair<int32_t, uint64_t>;

// Whether the process `key` still runs: its start time matches and it has not ended. Sets
// *pgrp to its process group when it does.
bool same_process_runs(const PROCESS_KEY& key, int32_t* pgrp = nullptr);

// Sends `signal_number` to the process `key` only while it is that process: the id is pinned by
// a process file descriptor before the start time is compared, so an id that has since been
// given to another process is never signalled. Without process file descriptors (an old kernel,
// a filter that refuses them) the start time is compared just before kill. False when the
// process has gone or the signal could not be sent.
bool signal_same_process(const PROCESS_KEY& key, int signal_number);
