// Attribution of the processes below the wrapper to the tasks and daemons they came from, their
// signals and CPU time, and the slot file that outlives a wrapper killed with SIGKILL.
#include "wrapper/task_processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/system/process_table.h"
#include "wrapper/slot_files.h"

namespace {

// A process is the same process as long as its id and its start time are.
using PROCESS_KEY = std::pair<int32_t, uint64_t>;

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

// Owners in launch order.
std::vector<OWNER> owners;
// Every process below the wrapper as of the last refresh.
std::map<int32_t, MEMBER> members;
// This run has ended what an earlier one left and writes the slot file from now on.
volatile sig_atomic_t slot_file_owned = 0;  // read by the fatal-signal handler

constexpr double kTerminationPollS = 0.1;
constexpr double kKillPollS = 0.02;
constexpr int kKillRounds = 250;  // 5 s of SIGKILL rounds at most
constexpr size_t kMaxRecordedProcesses = 65536;

// The owner whose root is `root`: the latest, should an id have been given again.
int owner_index(pid_t root) {
  for (size_t i = owners.size(); i-- > 0;) {
    if (owners[i].root == root) return static_cast<int>(i);
  }
  return -1;
}

OWNER* find_owner(pid_t root) {
  int i = owner_index(root);
  return i < 0 ? nullptr : &owners[static_cast<size_t>(i)];
}

double rusage_cpu_s(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6 +
         static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
}

// The owner of an adopted process not seen below its owner before: the owner whose process
// group it is in, else the owner started last before the process itself.
int adopted_owner(const TREE_PROCESS& p) {
  int group = owner_index(p.pgrp);
  if (group >= 0) return group;
  int best = -1;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (owners[i].root_start <= p.start_time) best = static_cast<int>(i);
  }
  return best;
}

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

// Opens the temporary file exclusively and never through a link: a stale temporary (of a run
// that was killed while writing) or a link someone put in its place is removed first.
int open_temporary(const char* name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
    unlink(name);
  }
  return -1;
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Replaces the slot file with `keys`: a line "boot <id>", then "<pid> <start time>" per
// process. Not synced: it must outlive the wrapper, not the machine, whose processes would not
// outlive it either.
void write_slot_keys(const std::set<PROCESS_KEY>& keys) {
  std::string text = "boot " + boot_id() + "\n";
  for (const auto& [id, start_time] : keys) {
    text += std::to_string(id) + " " + std::to_string(start_time) + "\n";
  }
  int fd = open_temporary(SLOT_JOB_PROCESSES_TEMP_FILE);
  if (fd < 0) return;
  bool ok = write_all(fd, text);
  ok = close(fd) == 0 && ok;
  if (!ok || std::rename(SLOT_JOB_PROCESSES_TEMP_FILE, SLOT_JOB_PROCESSES_FILE) != 0) {
    unlink(SLOT_JOB_PROCESSES_TEMP_FILE);
  }
}

// The slot file of the processes now below the wrapper.
void write_slot_file() {
  std::set<PROCESS_KEY> keys;
  for (const auto& [id, m] : members) keys.insert({id, m.start_time});
  write_slot_keys(keys);
}

// The running processes of the owners of `roots`.
std::vector<pid_t> running_members(const std::vector<pid_t>& roots) {
  std::vector<int> wanted;
  for (pid_t root : roots) wanted.push_back(owner_index(root));
  std::vector<pid_t> ids;
  for (const auto& [id, m] : members) {
    if (m.state == 'Z' || m.owner < 0) continue;
    for (int w : wanted) {
      if (m.owner == w) {
        ids.push_back(id);
        break;
      }
    }
  }
  return ids;
}

// Whether the process recorded as (id, start) still runs: its start time matches and it has
// not ended. Sets *pgrp to its process group when it does.
bool still_running(const PROCESS_KEY& key, int32_t* pgrp = nullptr) {
  PROC_STAT st;
  if (read_proc_stat(key.first, st) != 0 || st.starttime != key.second || st.state == 'Z') {
    return false;
  }
  if (pgrp) *pgrp = st.pgrp;
  return true;
}

// Sends `signal_number` to the process (id, start time) only while it is that process: the id
// is pinned by a process file descriptor before the start time is compared, so an id that has
// since been given to another process is never signalled. False when the process has gone.
bool signal_same_process(const PROCESS_KEY& key, int signal_number) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, key.first, 0));
  if (fd >= 0) {
    bool sent = still_running(key) && syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0) == 0;
    close(fd);
    return sent;
  }
  if (errno == ESRCH) return false;
    // A kernel without process file descriptors (or a filter that refuses them): the start time
    // is compared just before the signal.
#endif
  return still_running(key) && kill(key.first, signal_number) == 0;
}

void term_and_continue(const PROCESS_KEY& key) {
  signal_same_process(key, SIGTERM);
  signal_same_process(key, SIGCONT);
}

// The key of a process as of the last refresh; start time 0 (matching no process) when it was
// not seen.
PROCESS_KEY member_key(pid_t id) {
  auto m = members.find(id);
  return {id, m == members.end() ? 0 : m->second.start_time};
}

// The async-signal-safe core of the last sweep: the direct children of this process, read
// from its main thread's children list (which holds both the processes it forked and the ones
// it adopted) with open and read only. Returns how many ids were read into ids.
size_t read_own_children(pid_t self, pid_t* ids, size_t capacity) {
  char path[64] = "/proc/";
  char digits[16];
  size_t n = 0;
  for (pid_t v = self; v > 0 && n < sizeof digits; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t len = 6;
  const char* parts[] = {"/task/", "/children"};
  for (size_t i = 0; i < n; ++i) path[len++] = digits[n - 1 - i];
  for (const char* c = parts[0]; *c; ++c) path[len++] = *c;
  for (size_t i = 0; i < n; ++i) path[len++] = digits[n - 1 - i];
  for (const char* c = parts[1]; *c; ++c) path[len++] = *c;
  path[len] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t count = 0;
  long value = 0;
  bool in_number = false;
  char buf[512];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        if (value < 100000000) value = value * 10 + (buf[i] - '0');
        in_number = true;
      } else if (in_number) {
        if (count < capacity) ids[count++] = static_cast<pid_t>(value);
        value = 0;
        in_number = false;
      }
    }
  }
  if (in_number && count < capacity) ids[count++] = static_cast<pid_t>(value);
  close(fd);
  return count;
}

// SIGKILL to every child until none is left: a killed process's own children come to this
// process (it is their subreaper) and are killed in the next round. Reaps everything.
void kill_children_until_none() {
  const pid_t self = getpid();
  static pid_t ids[4096];
  for (int round = 0; round < kKillRounds; ++round) {
    size_t count = read_own_children(self, ids, sizeof ids / sizeof ids[0]);
    for (size_t i = 0; i < count; ++i) kill(ids[i], SIGKILL);
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
    if (count == 0) return;
    struct timespec pause = {0, static_cast<long>(kKillPollS * 1e9)};
    nanosleep(&pause, nullptr);
  }
}

void at_process_exit() { job_end_all(); }

// Adds the running descendants of each running process of `keys` to `keys`.
void add_descendants(std::set<PROCESS_KEY>& keys) {
  std::vector<TREE_PROCESS> tree;
  std::set<PROCESS_KEY> found;
  for (const PROCESS_KEY& key : keys) {
    if (!still_running(key)) continue;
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
    if (still_running(key)) out.push_back(key);
  }
  return out;
}

// The process groups of what an earlier run left: a group led by a recorded process (each task
// and daemon leads one) in which a recorded process still runs. Added to `groups`, which only
// grows: a group's id stays taken while any member of it runs.
void add_left_groups(const std::set<PROCESS_KEY>& keys, std::set<int32_t>& groups) {
  std::set<int32_t> ids;
  for (const PROCESS_KEY& key : keys) ids.insert(key.first);
  const int32_t own_group = getpgrp();
  for (const PROCESS_KEY& key : keys) {
    int32_t pgrp = 0;
    if (still_running(key, &pgrp) && pgrp > 1 && pgrp != own_group && ids.count(pgrp)) {
      groups.insert(pgrp);
    }
  }
}

// Adds every running member of `groups` to `keys`: a process started after the earlier run last
// recorded its processes, whose parent has ended since, is found by its group.
void add_group_members(std::set<PROCESS_KEY>& keys, const std::set<int32_t>& groups) {
  if (groups.empty()) return;
  DIR* dir = opendir("/proc");
  if (!dir) return;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    PROC_STAT st;
    if (read_proc_stat(std::atoi(entry->d_name), st) != 0 || st.state == 'Z') continue;
    if (groups.count(st.pgrp)) keys.insert({st.pid, st.starttime});
  }
  closedir(dir);
}

// Everything of an earlier run that can be known now: the recorded processes, their
// descendants, and the members of their groups with theirs.
void gather_left(std::set<PROCESS_KEY>& keys, std::set<int32_t>& groups) {
  add_descendants(keys);
  add_left_groups(keys, groups);
  add_group_members(keys, groups);
  add_descendants(keys);
}

// Sends `signal_number` to each of `left` that is still the recorded process, and first to each
// of `groups` not in `signalled` that one of them is found in (so a process forked as the signals
// go out gets it too: the system hands a group's signal to a child being forked). The group
// comes first because one kill reaches all its members at once: were the leader told first,
// a run killed before the group's signal would leave the leader ending and its members, not
// recorded yet, running on, where the next start no longer finds them (it finds a group only
// through a recorded process of it that still runs).
void signal_left(const std::vector<PROCESS_KEY>& left, const std::set<int32_t>& groups, int signal_number,
                 std::set<int32_t>& signalled) {
  for (const PROCESS_KEY& key : left) {
    int32_t pgrp = 0;
    if (!still_running(key, &pgrp)) continue;
    if (groups.count(pgrp) && signalled.insert(pgrp).second) kill(-pgrp, signal_number);
    signal_same_process(key, signal_number);
  }
}

// Reads the processes an earlier run recorded; empty when the file is missing, a link, of
// another boot, or damaged past its first lines.
std::set<PROCESS_KEY> read_slot_file() {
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

}  // namespace

void become_job_subreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  static bool registered = false;
  if (!registered) std::atexit(at_process_exit);
  registered = true;
}

void job_add_owner(pid_t root, bool daemon) {
  OWNER o;
  o.root = root;
  o.daemon = daemon;
  PROC_STAT st;
  if (read_proc_stat(root, st) == 0) o.root_start = st.starttime;
  owners.push_back(o);
  MEMBER m;
  m.start_time = o.root_start;
  m.owner = static_cast<int>(owners.size()) - 1;
  m.state = 'R';
  m.pgrp = root;
  members[root] = m;
  if (slot_file_owned) write_slot_file();
}

void job_refresh() {
  const pid_t self = getpid();
  std::vector<TREE_PROCESS> tree;
  list_process_tree(self, tree);
  std::map<int32_t, MEMBER> seen;
  std::vector<double> totals;
  for (const OWNER& o : owners) totals.push_back(o.reaped_cpu_s);
  bool changed = false;
  for (const TREE_PROCESS& t : tree) {
    MEMBER m;
    m.start_time = t.start_time;
    m.state = t.state;
    m.parent_id = t.parent_id;
    m.pgrp = t.pgrp;
    const int root_of = owner_index(t.id);
    auto before = members.find(t.id);
    const bool known = before != members.end() && before->second.start_time == t.start_time;
    if (root_of >= 0 && !owners[static_cast<size_t>(root_of)].reaped) {
      m.owner = root_of;
    } else if (t.parent_id != self) {
      auto parent = seen.find(t.parent_id);
      m.owner = parent != seen.end() ? parent->second.owner : -1;
    } else if (known) {
      m.owner = before->second.owner;
    } else {
      m.owner = adopted_owner(t);
    }
    if (!known) changed = true;
    if (m.owner >= 0) totals[static_cast<size_t>(m.owner)] += t.cpu_s;
    seen[t.id] = m;
  }
  if (seen.size() != members.size()) changed = true;
  members.swap(seen);
  for (size_t i = 0; i < owners.size(); ++i) {
    if (totals[i] > owners[i].cpu_s) owners[i].cpu_s = totals[i];
  }
  // Ended adopted processes: reaped by id, never a root, whose status its waiter needs.
  for (const TREE_PROCESS& t : tree) {
    if (t.parent_id != self || t.state != 'Z') continue;
    if (OWNER* o = find_owner(t.id); o && !o->reaped) continue;
    struct rusage ru;
    int status;
    pid_t r;
    do {
      r = wait4(t.id, &status, WNOHANG, &ru);
    } while (r < 0 && errno == EINTR);
    if (r != t.id) continue;
    const int owner = members[t.id].owner;
    if (owner >= 0) owners[static_cast<size_t>(owner)].reaped_cpu_s += rusage_cpu_s(ru);
    members.erase(t.id);
    changed = true;
  }
  if (changed && slot_file_owned) write_slot_file();
}

int job_wait_root(pid_t root, int& wait_status) {
  OWNER* o = find_owner(root);
  if (o && o->reaped) {
    wait_status = o->wait_status;
    return 1;
  }
  struct rusage ru;
  int status = 0;
  pid_t r;
  do {
    r = wait4(root, &status, WNOHANG, &ru);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return 0;
  if (o) {
    o->reaped = true;
    o->wait_status = r == root ? status : 0;
    if (r == root) o->reaped_cpu_s += rusage_cpu_s(ru);
    if (o->reaped_cpu_s > o->cpu_s) o->cpu_s = o->reaped_cpu_s;
  }
  auto m = members.find(root);
  if (m != members.end()) members.erase(m);
  if (r != root) return -1;
  wait_status = status;
  return 1;
}

std::vector<pid_t> job_owner_processes(pid_t root) { return running_members({root}); }

double job_owner_cpu_time(pid_t root) {
  OWNER* o = find_owner(root);
  if (!o) return 0;
  if (o->reaped_cpu_s > o->cpu_s) o->cpu_s = o->reaped_cpu_s;
  return o->cpu_s;
}

void job_signal_owner(pid_t root, int signal_number) {
  std::set<PROCESS_KEY> signalled;
  for (int round = 0; round < 5; ++round) {
    job_refresh();
    bool any = false;
    for (pid_t id : running_members({root})) {
      if (!signalled.insert(member_key(id)).second) continue;
      signal_same_process(member_key(id), signal_number);
      any = true;
    }
    if (!any) return;
    vorna_sleep_for(0.01);
  }
}

namespace {

// Waits for the roots, which have ended or been killed, so their status and CPU time are in.
void reap_roots(const std::vector<pid_t>& roots) {
  int ignored;
  for (int round = 0; round < kKillRounds; ++round) {
    bool all = true;
    for (pid_t root : roots) all = job_wait_root(root, ignored) != 0 && all;
    if (all) return;
    vorna_sleep_for(kKillPollS);
  }
}

}  // namespace

void job_end_owners(const std::vector<pid_t>& roots) {
  int ignored;
  for (pid_t root : roots) {
    const OWNER* o = find_owner(root);
    if (o && job_wait_root(root, ignored) == 0) term_and_continue({root, o->root_start});
  }
  std::set<PROCESS_KEY> signalled;
  const double deadline = time_now() + JOB_TERMINATION_GRACE_S;
  std::vector<pid_t> left;
  for (;;) {
    for (pid_t root : roots) job_wait_root(root, ignored);
    job_refresh();
    left = running_members(roots);
    if (left.empty()) {
      // A root may have ended after it was last waited for: its status is collected still.
      reap_roots(roots);
      return;
    }
    // What an ended root left gets the same signals the root got, once.
    for (pid_t id : left) {
      const MEMBER& m = members[id];
      const OWNER& o = owners[static_cast<size_t>(m.owner)];
      if (id == o.root || !o.reaped) continue;
      if (signalled.insert({id, m.start_time}).second) term_and_continue({id, m.start_time});
    }
    if (time_now() >= deadline) break;
    vorna_sleep_for(kTerminationPollS);
  }
  log_line("wrapper: %d processes still running %.0f s after SIGTERM; sending SIGKILL\n",
           static_cast<int>(left.size()), JOB_TERMINATION_GRACE_S);
  for (int round = 0; round < kKillRounds && !left.empty(); ++round) {
    for (pid_t id : left) signal_same_process(member_key(id), SIGKILL);
    vorna_sleep_for(kKillPollS);
    for (pid_t root : roots) job_wait_root(root, ignored);
    job_refresh();
    left = running_members(roots);
  }
  reap_roots(roots);
}

void job_end_all() {
  kill_children_until_none();
  members.clear();
  for (OWNER& o : owners) o.reaped = true;
  if (slot_file_owned) unlink(SLOT_JOB_PROCESSES_FILE);
}

void job_kill_all_from_signal() {
  kill_children_until_none();
  if (slot_file_owned) unlink(SLOT_JOB_PROCESSES_FILE);
}

int end_left_processes() {
  slot_file_owned = 1;
  std::set<PROCESS_KEY> keys = read_slot_file();
  std::set<int32_t> groups;
  gather_left(keys, groups);
  std::vector<PROCESS_KEY> left = running_of(keys);
  const int found = static_cast<int>(left.size());
  if (found > 0) {
    log_line("wrapper: ending %d processes left by an earlier run\n", found);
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
        write_slot_keys(keys);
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
