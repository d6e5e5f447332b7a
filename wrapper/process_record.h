// The record of the job's processes in the slot, and the recovery it is kept for: a wrapper
// killed outright (SIGKILL, or a crash its fatal-signal handler did not get through) leaves the
// processes of its job running, adopted by init; the next start in the slot reads the record
// and ends them before any task of its own starts.
//
// The record is the slot file SLOT_JOB_PROCESSES_FILE: a line "boot <id>" with the boot's id
// (/proc/sys/kernel/random/boot_id), a line "mark <mark>" with the run's mark (32 hex digits,
// from getrandom), then one line "<pid> <start time>" per process, the start time in clock ticks
// after boot as in /proc/<pid>/stat. It is replaced whole (written to SLOT_JOB_PROCESSES_TEMP_FILE,
// then renamed over it) and never synced: it must outlive the wrapper, not the machine, whose
// processes would not outlive it either.
//
// The slot is not the wrapper's to trust: whoever can write it, the job's own programs among
// them, can write the record too. So the record names processes, but only the mark proves one
// to be the job's: every task and daemon is started with JOB_MARK_VARIABLE=<mark> in its
// environment, which its descendants inherit, and a process is ended only when the environment
// it was started with (/proc/<pid>/environ) holds that entry, it runs as the wrapper's user, and
// it is neither the wrapper nor one of the wrapper's ancestors. A record that is no regular file
// of the wrapper's user, or that others may write, names nothing; nor does one of another boot
// or without a mark.
//
// Until end_left_processes has run, the record is the earlier run's: this run neither writes
// nor removes it. From then on it is this run's.
//
// Main thread only, except remove_process_record.
#pragma once

#include <set>
#include <string>

#include "lib/system/process_control.h"

// The variable of the environment that carries the mark.
constexpr const char* JOB_MARK_VARIABLE = "VORNA_JOB_MARK";

// Whether `mark` has the form of a mark: 32 lowercase hex digits.
bool job_mark_is_valid(const std::string& mark);

// Reads the record that an earlier run in this slot left (when it is accepted, see above) and
// ends every process that carries its mark, whether the record lists it or not (one that hopped
// to a new session, or was forked after the last record): SIGTERM and SIGCONT, up to
// JOB_TERMINATION_GRACE_S, then SIGKILL, looking anew for marked processes after each round.
// The record stays meanwhile, so that a start after this one killed outright finds them too.
// Then makes this run's mark and records it (no processes yet); from then on this run owns the
// record. Call after the slot lock is held, before any task starts. Returns the number of
// processes that were found running.
int end_left_processes();

// "VORNA_JOB_MARK=<mark>" of this run, for the environment of every task and daemon; empty
// before end_left_processes.
const std::string& job_mark_entry();

// Replaces the record with `processes`, once this run owns it (nothing before).
void record_job_processes(const std::set<PROCESS_KEY>& processes);

// Removes the record, once this run owns it. Async-signal-safe: for the fatal-signal handler
// too.
void remove_process_record();
