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

#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <utility>
#include <vector>

#include "lib/system/process_control.h"
#include "lib/system/process_table.h"

// Seconds that an ended task's or daemon's processes have to act on SIGTERM before SIGKILL.
constexpr double JOB_TERMINATION_GRACE_S = 10.0;

// Makes the calling process the child subreaper of everything it starts. Call before the first
// fork. Also registers the exit handler that ends whatever of the job is still running when the
// process exits.
void become_job_subreaper();

// The job's tasks and daemons and every process below the wrapper, as of the last refresh. One
// record, held by the job (JOB::processes); a task reaches it through the pointer its launch
// keeps.
class JOB_PROCESSES {
 public:
  // Records `root`, just forked into a process group of its own, as a task or daemon.
  void add_owner(pid_t root, bool daemon);

  // Reads the wrapper's process tree: attributes each process to its owner, samples the owners'
  // CPU times, reaps adopted processes that have ended (never a root: those are waited for by
  // wait_root), and rewrites the slot's record when the set of processes changed.
  void refresh();

  // Waits for `root` without blocking: 1 when it has ended (wait_status set, also on every later
  // call), 0 while it runs, -1 when it cannot be waited for (errno set; it then counts as ended).
  int wait_root(pid_t root, int& wait_status);

  // The processes of `root`'s owner that still run (not ended), as of the last refresh.
  std::vector<pid_t> owner_processes(pid_t root) const;

  // CPU seconds (user + system) of everything `root` started, as of the last refresh and the
  // reaps since: the live processes with what they have waited for, and the ended processes the
  // wrapper waited for. Never decreases.
  double owner_cpu_time(pid_t root);

  // Sends `signal_number` to every running process of `root`'s owner, again to those that appear
  // while it is sent (a process that forks as it is stopped), for suspension and resumption.
  void signal_owner(pid_t root, int signal_number);

  // The same for every running process of the job: every task's and daemon's.
  void signal_all(int signal_number);

  // Ends the owners of `roots`: SIGTERM and SIGCONT to each root still running, then, as each
  // root ends, to what it left; waits up to JOB_TERMINATION_GRACE_S for all their processes to
  // end, then SIGKILL to whatever of them is left. Returns once none is left. The roots are
  // reaped (their status is kept for wait_root). Other owners are never signalled.
  void end_owners(const std::vector<pid_t>& roots);

 private:
  struct OWNER {
    pid_t root = 0;
    bool daemon = false;
    uint64_t root_start = 0;  // start time of the root, clock ticks after boot
    bool reaped = false;      // the root has been waited for
    int wait_status = 0;      // the root's wait status once reaped
    double reaped_cpu_s = 0;  // CPU of the owner's processes that the wrapper waited for
    double cpu_s = 0;         // largest total sampled
  };
  struct MEMBER {
    uint64_t start_time = 0;
    int owner = -1;  // index in owners; -1 when nobody (a process of no task)
    char state = '?';
    int32_t parent_id = 0;
    int32_t pgrp = 0;
  };
  // A process once seen below the wrapper: its process group and owner as last seen.
  struct SEEN_PROCESS {
    int32_t pgrp = 0;
    int owner = -1;
  };
  static constexpr size_t kMaxHistory = 4096;

  int owner_index(pid_t root) const;
  OWNER* find_owner(pid_t root);
  void remember(int32_t id, const MEMBER& m);
  int adopted_owner(const TREE_PROCESS& p, const std::map<int32_t, MEMBER>& seen) const;
  void record_members() const;
  std::vector<pid_t> running_members(const std::vector<pid_t>* roots) const;
  PROCESS_KEY member_key(pid_t id) const;
  void signal_members(const std::vector<pid_t>* roots, int signal_number);
  void reap_roots(const std::vector<pid_t>& roots);
  void own_children_changed();
  bool has_ended_adoptee(pid_t self) const;

  std::vector<OWNER> owners;          // in launch order
  std::map<int32_t, MEMBER> members;  // every process below the wrapper
  // Every process seen below the wrapper that has ended or left since, by start time (then id):
  // with members, what is known of the ancestry of a process adopted later. The oldest are
  // forgotten beyond kMaxHistory; the living are never forgotten, as they are in members.
  std::map<std::pair<uint64_t, int32_t>, SEEN_PROCESS> history;
  pid_t own_pid = 0;  // this process's id, taken once: the poll asks for it every second
  // The tree below the wrapper as of the last refresh, read through files kept open between
  // polls.
  PROCESS_TREE_READER tree_reader;
  std::vector<TREE_PROCESS> tree;
  // The owners' changes (a launch, a reap) counted since the start and as of the last complete
  // refresh.
  uint64_t owner_changes = 0;
  uint64_t owner_changes_seen = 0;
};

// SIGKILL to every process still below the wrapper, until none is left; reaps them; removes the
// record of the job's processes once this run owns it. Called at the process's exit (the handler
// that become_job_subreaper registers).
void job_end_all();

// The same with async-signal-safe calls only: for the fatal-signal handler.
void job_kill_all_from_signal();
