// The record of the job's processes in the slot, and the recovery it is kept for: a wrapper
// killed outright (SIGKILL, or a crash its fatal-signal handler did not get through) leaves the
// processes of its job running, adopted by init; the next start in the slot reads the record
// and ends them before any task of its own starts.
//
// The record is the slot file SLOT_JOB_PROCESSES_FILE: a line "boot <id>" with the boot's id
// (/proc/sys/kernel/random/boot_id), then one line "<pid> <start time>" per process, the start
// time in clock ticks after boot as in /proc/<pid>/stat. A record of another boot names
// nothing; reading stops at the first line that is not two numbers, and takes at most 65536
// processes. It is replaced whole (written to SLOT_JOB_PROCESSES_TEMP_FILE, then renamed over
// it) and never synced: it must outlive the wrapper, not the machine, whose processes would not
// outlive it either.
//
// Until end_left_processes has run, the record is the earlier run's: this run neither writes
// nor removes it. From then on it is this run's.
//
// Main thread only, except remove_process_record.
#pragma once

#include <set>

#include "lib/system/process_control.h"

// Reads the record that an earlier run in this slot left and ends the processes it names that
// still run (the same processes: id and start time match, on the same boot), with their
// descendants and the members of the process groups they lead or, having ended, led: SIGTERM and SIGCONT, up
// to JOB_TERMINATION_GRACE_S, then SIGKILL. From then on this run owns the record; until they have ended it
// names what was found of them, so that a start after this one killed outright finds them too; then it is
// removed. Call after the slot lock is held, before any task starts. Returns the number of processes that
// were found running.
int end_left_processes();

// Replaces the record with `processes`, once this run owns it (nothing before).
void record_job_processes(const std::set<PROCESS_KEY>& processes);

// Removes the record, once this run owns it. Async-signal-safe: for the fatal-signal handler
// too.
void remove_process_record();
