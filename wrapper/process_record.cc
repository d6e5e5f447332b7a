// The slot's record of the job's processes and the ending of what an earlier run left.
#include "wrapper/process_record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/system/file_writes.h"
#include "lib/system/process_table.h"
#include "wrapper/slot_files.h"
#include "wrapper/task_processes.h"

namespace {

// This run has ended what an earlier one left and writes the record from now on.
volatile sig_atomic_t record_owned = 0;  // read by the fatal-signal handler

constexpr double kTerminationPollS = 0.1;
constexpr double kKillPollS = 0.02;
constexpr int kKillRounds = 250;  // 5 s of SIGKILL rounds at most
constexpr size_t kMaxRecordedProcesses = 65536;

std::string boot_id() {
  FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "r");
  if (!f) return "";
  char buf[64] = "";
  if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
  std::fclose(f);
  std::string id = buf;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

// Replaces the record with `keys`, whoever owns it.
void write_record(const std::set<PROCESS_KEY>& keys) {
  std::string text = "boot " + boot_id() + "\n";
  for (const auto& [id, start_time] : keys) {
    text += std::to_string(id) + " " + std::to_string(start_time) + "\n";
  }
  // Not synced: it must outlive the wrapper, not the machine, whose processes would not outlive
  // it either.
  REPLACE_OPTIONS options;
  options.mode = 0644;
  vorna_replace_file(SLOT_JOB_PROCESSES_FILE, SLOT_JOB_PROCESSES_TEMP_FILE, text, options);
}

// Reads the processes an earlier run recorded; empty when the file is missing, a link, of
// another boot, or damaged past its first lines.
std::set<PROCESS_KEY> read_record() {
  std::set<PROCESS_KEY> keys;
  int fd = open(SLOT_JOB_PROCESSES_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return keys;
  FILE* f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return keys;
  }
  char line[256];
  const std::string boot = "boot " + boot_id() + "\n";
  if (!std::fgets(line, sizeof line, f) || boot != line) {
    std::fclose(f);
    return keys;
  }
  const pid_t self = getpid();
  while (keys.size() < kMaxRecordedProcesses && std::fgets(line, sizeof line, f)) {
    long long id = 0;
    unsigned long long start = 0;
    if (std::sscanf(line, "%lld %llu", &id, &start) != 2) break;
    if (id <= 0 || id > INT32_MAX || id == self) continue;
    keys.insert({static_cast<int32_t>(id), static_cast<uint64_t>(start)});
  }
  std::fclose(f);
  return keys;
}

// Adds the running descendants of each running process of `keys` to `keys`.
void add_descendants(std::set<PROCESS_KEY>& keys) {
  std::vector<TREE_PROCESS> tree;
  std::set<PROCESS_KEY> found;
  for (const PROCESS_KEY& key : keys) {
    if (!same_process_runs(key)) continue;
    list_process_tree(key.first, tree);
    for (const TREE_PROCESS& t : tree) {
      if (t.state != 'Z') found.insert({t.id, t.start_time});
    }
  }
  keys.insert(found.begin(), found.end());
}

std::vector<PROCESS_KEY> running_of(const std::set<PROCESS_KEY>& keys) {
  std::vector<PROCESS_KEY> out;
  for (const PROCESS_KEY& key : keys) {
    if (same_process_runs(key)) out.push_back(key);
  }
  return out;
}

// Whether the recorded process has ended (gone, or a zombie of the recorded start time) and its
// id has not been given to another process since.
bool ended_unreplaced(const PROCESS_KEY& key) {
  PROC_STAT st;
  if (read_proc_stat(key.first, st) != 0) return kill(key.first, 0) != 0 && errno == ESRCH;
  return st.state == 'Z' && st.starttime == key.second;
}

// The process groups of what an earlier run left: a group led by a recorded process (each task
// and daemon leads one) in which a recorded process still runs. Added to `groups`, which only
// grows: a group's id stays taken while any member of it runs. `leaderless` gets the ids of the
// recorded processes that have ended: the first process of a task or daemon dies with its
// wrapper, and the group it led stays while its members run.
void add_left_groups(const std::set<PROCESS_KEY>& keys, std::set<int32_t>& groups,
                     std::set<int32_t>& leaderless) {
  std::set<int32_t> ids;
  for (const PROCESS_KEY& key : keys) ids.insert(key.first);
  const int32_t own_group = getpgrp();
  for (const PROCESS_KEY& key : keys) {
    int32_t pgrp = 0;
    if (same_process_runs(key, &pgrp)) {
      if (pgrp > 1 && pgrp != own_group && ids.count(pgrp)) groups.insert(pgrp);
    } else if (key.first > 1 && key.first != own_group && ended_unreplaced(key)) {
      leaderless.insert(key.first);
    }
  }
}

// Adds every running member of `groups` to `keys`: a process started after the earlier run last
// recorded its processes, whose parent has ended since, is found by its group. A group of
// `leaderless` found with a running member joins `groups`: an id that names a group is not given
// to a new process while the group exists, so the group is the one the recorded process led.
void add_group_members(std::set<PROCESS_KEY>& keys, std::set<int32_t>& groups,
                       const std::set<int32_t>& leaderless) {
  if (groups.empty() && leaderless.empty()) return;
  DIR* dir = opendir("/proc");
  if (!dir) return;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    PROC_STAT st;
    if (read_proc_stat(std::atoi(entry->d_name), st) != 0 || st.state == 'Z') continue;
    if (leaderless.count(st.pgrp)) groups.insert(st.pgrp);
    if (groups.count(st.pgrp)) keys.insert({st.pid, st.starttime});
  }
  closedir(dir);
}

// Everything of an earlier run that can be known now: the recorded processes, their
// descendants, and the members of their groups with theirs.
void gather_left(std::set<PROCESS_KEY>& keys, std::set<int32_t>& groups) {
  std::set<int32_t> leaderless;
  add_descendants(keys);
  add_left_groups(keys, groups, leaderless);
  add_group_members(keys, groups, leaderless);
  add_descendants(keys);
}

// Sends `signal_number` to each of `left` that is still the recorded process, and first to each
// of `groups` not in `signalled` that one of them is found in (so a process forked as the signals
// go out gets it too: the system hands a group's signal to a child being forked). The group
// comes first because one kill reaches all its members at once: were the leader told first,
// a run killed before the group's signal would leave the leader ending and its members, not
// recorded yet, running on, where the next start no longer finds them (it finds a group only
// through a recorded process of it that still runs or, ended, left no other process its id).
void signal_left(const std::vector<PROCESS_KEY>& left, const std::set<int32_t>& groups, int signal_number,
                 std::set<int32_t>& signalled) {
  for (const PROCESS_KEY& key : left) {
    int32_t pgrp = 0;
    if (!same_process_runs(key, &pgrp)) continue;
    if (groups.count(pgrp) && signalled.insert(pgrp).second) kill(-pgrp, signal_number);
    signal_same_process(key, signal_number);
  }
}

}  // namespace

void record_job_processes(const std::set<PROCESS_KEY>& processes) {
  if (record_owned) write_record(processes);
}

void remove_process_record() {
  if (record_owned) unlink(SLOT_JOB_PROCESSES_FILE);
}

int end_left_processes() {
  record_owned = 1;
  std::set<PROCESS_KEY> keys = read_record();
  std::set<int32_t> groups;
  gather_left(keys, groups);
  std::vector<PROCESS_KEY> left = running_of(keys);
  const int found = static_cast<int>(left.size());
  if (found > 0) {
    log_line("wrapper: ending %d process%s left by an earlier run\n", found, found == 1 ? "" : "es");
    // What appears while they end (a child forked as the signal came) gets the signals too.
    // Each process and each group is told once to end.
    std::set<PROCESS_KEY> signalled;
    std::set<int32_t> terminated_groups, continued_groups;
    const double deadline = time_now() + JOB_TERMINATION_GRACE_S;
    size_t recorded = 0;
    while (!left.empty() && time_now() < deadline) {
      std::vector<PROCESS_KEY> fresh;
      for (const PROCESS_KEY& key : left) {
        if (signalled.insert(key).second) fresh.push_back(key);
      }
      // What was found is recorded before it is told to end, for a start that follows this one
      // killed outright: a process that takes its time to end after its group's leader has
      // ended is found there by its own record, and its group by the leader's.
      if (keys.size() != recorded) {
        write_record(keys);
        recorded = keys.size();
      }
      signal_left(fresh, groups, SIGTERM, terminated_groups);
      signal_left(fresh, groups, SIGCONT, continued_groups);
      vorna_sleep_for(kTerminationPollS);
      gather_left(keys, groups);
      left = running_of(keys);
    }
    for (int round = 0; round < kKillRounds && !left.empty(); ++round) {
      std::set<int32_t> killed_groups;
      signal_left(left, groups, SIGKILL, killed_groups);
      vorna_sleep_for(kKillPollS);
      gather_left(keys, groups);
      left = running_of(keys);
    }
  }
  unlink(SLOT_JOB_PROCESSES_FILE);
  return found;
}
