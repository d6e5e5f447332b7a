// Attribution of the processes below the wrapper to the tasks and daemons they came from, their
// signals and CPU time.
#include "wrapper/task_processes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "lib/base/bounded_copy.h"
#include "lib/base/format_text.h"
#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/system/process_table.h"
#include "wrapper/process_record.h"

namespace {

constexpr double kTerminationPollS = 0.1;
constexpr double kKillPollS = 0.02;
constexpr int kKillRounds = 250;  // 5 s of SIGKILL rounds at most

double rusage_cpu_s(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6 +
         static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6;
}

void term_and_continue(const PROCESS_KEY& key) {
  signal_same_process(key, SIGTERM);
  signal_same_process(key, SIGCONT);
}

// The async-signal-safe core of the last sweep: the direct children of this process, read
// from its main thread's children list (which holds both the processes it forked and the ones
// it adopted) with open and read only. Returns how many ids were read into ids.
size_t read_own_children(pid_t self, pid_t* ids, size_t capacity) {
  char digits[24];
  vorna_format_decimal(digits, sizeof digits, self);
  char path[64] = "/proc/";
  const char* const parts[] = {digits, "/task/", digits, "/children"};
  for (const char* part : parts) bounded_append(path, part, sizeof path);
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

}  // namespace

void become_job_subreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  static bool registered = false;
  if (!registered) std::atexit(at_process_exit);
  registered = true;
}

// The owner whose root is `root`: the latest, should an id have been given again.
int JOB_PROCESSES::owner_index(pid_t root) const {
  for (size_t i = owners.size(); i-- > 0;) {
    if (owners[i].root == root) return static_cast<int>(i);
  }
  return -1;
}

JOB_PROCESSES::OWNER* JOB_PROCESSES::find_owner(pid_t root) {
  int i = owner_index(root);
  return i < 0 ? nullptr : &owners[static_cast<size_t>(i)];
}

void JOB_PROCESSES::remember(int32_t id, const MEMBER& m) {
  history[{m.start_time, id}] = SEEN_PROCESS{m.pgrp, m.owner};
  while (history.size() > kMaxHistory) history.erase(history.begin());
}

// The owner of an adopted process not seen below its owner before. Its parent has ended unseen
// (a double fork), so its ancestry is what it inherited: a forked process starts in its
// parent's process group, so its ancestor is the newest process seen in that group that started
// no later than it, whoever's group it is (a task's process may join a daemon's group before it
// forks). Without one (a group of its own, as after setsid), the owner started last before it.
int JOB_PROCESSES::adopted_owner(const TREE_PROCESS& p, const std::map<int32_t, MEMBER>& seen) const {
  // The newest candidate: (start time, id) of the latest so far, and its owner.
  std::pair<uint64_t, int32_t> newest{0, 0};
  int owner = -1;
  auto consider = [&](int32_t id, uint64_t start_time, int32_t pgrp, int of) {
    const std::pair<uint64_t, int32_t> key{start_time, id};
    if (id == p.id || pgrp != p.pgrp || of < 0 || start_time > p.start_time || (owner >= 0 && key < newest))
      return;
    newest = key;
    owner = of;
  };
  // The living, as of the last look and as far as this one has got, then the ended.
  for (const auto* processes : {&members, &seen}) {
    for (const auto& [id, m] : *processes) consider(id, m.start_time, m.pgrp, m.owner);
  }
  for (auto it = history.upper_bound({p.start_time, INT32_MAX}); it != history.begin();) {
    --it;
    if (owner >= 0 && it->first < newest) break;  // older than the living one found
    if (it->first.second == p.id || it->second.pgrp != p.pgrp || it->second.owner < 0) continue;
    consider(it->first.second, it->first.first, it->second.pgrp, it->second.owner);
    break;
  }
  if (owner >= 0) return owner;
  int best = -1;
  for (size_t i = 0; i < owners.size(); ++i) {
    if (owners[i].root_start <= p.start_time) best = static_cast<int>(i);
  }
  return best;
}

// The record of the processes now below the wrapper.
void JOB_PROCESSES::record_members() const {
  std::set<PROCESS_KEY> keys;
  for (const auto& [id, m] : members) keys.insert({id, m.start_time});
  record_job_processes(keys);
}

// The running processes of the owners of `roots`; of the whole job when roots is null.
std::vector<pid_t> JOB_PROCESSES::running_members(const std::vector<pid_t>* roots) const {
  std::vector<int> wanted;
  if (roots) {
    for (pid_t root : *roots) wanted.push_back(owner_index(root));
  }
  std::vector<pid_t> ids;
  for (const auto& [id, m] : members) {
    if (m.state == 'Z') continue;
    if (!roots) {
      ids.push_back(id);
      continue;
    }
    if (m.owner < 0) continue;
    for (int w : wanted) {
      if (m.owner == w) {
        ids.push_back(id);
        break;
      }
    }
  }
  return ids;
}

// The key of a process as of the last refresh; start time 0 (matching no process) when it was
// not seen.
PROCESS_KEY JOB_PROCESSES::member_key(pid_t id) const {
  auto m = members.find(id);
  return {id, m == members.end() ? 0 : m->second.start_time};
}

// Sends `signal_number` to every running process of the owners of `roots` (of the whole job when
// null), again to those that appear while it is sent (a process that forks as it is stopped).
void JOB_PROCESSES::signal_members(const std::vector<pid_t>* roots, int signal_number) {
  std::set<PROCESS_KEY> signalled;
  for (int round = 0; round < 5; ++round) {
    refresh();
    bool any = false;
    for (pid_t id : running_members(roots)) {
      if (!signalled.insert(member_key(id)).second) continue;
      signal_same_process(member_key(id), signal_number);
      any = true;
    }
    if (!any) return;
    vorna_sleep_for(0.01);
  }
}

// Waits for the roots, which have ended or been killed, so their status and CPU time are in.
void JOB_PROCESSES::reap_roots(const std::vector<pid_t>& roots) {
  int ignored;
  for (int round = 0; round < kKillRounds; ++round) {
    bool all = true;
    for (pid_t root : roots) all = wait_root(root, ignored) != 0 && all;
    if (all) return;
    vorna_sleep_for(kKillPollS);
  }
}

void JOB_PROCESSES::add_owner(pid_t root, bool daemon) {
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
  own_children_changed();
  record_members();
}

void JOB_PROCESSES::refresh() {
  if (own_pid == 0) own_pid = getpid();
  const pid_t self = own_pid;
  // The wrapper's further thread (the runtime's timer) starts no process of the job, and the
  // processes it adopts are listed under its first thread: only that thread's list is read.
  tree_reader.list(self, tree);
  // The same tree as at the last refresh, with the same owners: nothing to attribute, sum or
  // record again (an idle task's poll). An ended adopted process is never passed over: it is
  // to be reaped.
  if (owner_changes == owner_changes_seen && tree_reader.unchanged() && !has_ended_adoptee(self)) return;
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
      m.owner = adopted_owner(t, seen);
    }
    if (!known) changed = true;
    if (m.owner >= 0) totals[static_cast<size_t>(m.owner)] += t.cpu_s;
    seen[t.id] = m;
  }
  if (seen.size() != members.size()) changed = true;
  // What has ended or left since the last look is kept as ancestry.
  for (const auto& [id, m] : members) {
    auto now = seen.find(id);
    if (now == seen.end() || now->second.start_time != m.start_time) remember(id, m);
  }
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
    own_children_changed();
    const int owner = members[t.id].owner;
    if (owner >= 0) owners[static_cast<size_t>(owner)].reaped_cpu_s += rusage_cpu_s(ru);
    remember(t.id, members[t.id]);
    members.erase(t.id);
    changed = true;
  }
  if (changed) record_members();
  owner_changes_seen = owner_changes;
}

// The wrapper started or waited for a child of its own: the tree's next reading reads the
// wrapper's list, and the next refresh attributes the tree again.
void JOB_PROCESSES::own_children_changed() {
  tree_reader.root_changed();
  ++owner_changes;
}

bool JOB_PROCESSES::has_ended_adoptee(pid_t self) const {
  for (const TREE_PROCESS& t : tree) {
    if (t.parent_id == self && t.state == 'Z') return true;
  }
  return false;
}

int JOB_PROCESSES::wait_root(pid_t root, int& wait_status) {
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
  own_children_changed();
  if (o) {
    o->reaped = true;
    o->wait_status = r == root ? status : 0;
    if (r == root) o->reaped_cpu_s += rusage_cpu_s(ru);
    if (o->reaped_cpu_s > o->cpu_s) o->cpu_s = o->reaped_cpu_s;
  }
  auto m = members.find(root);
  if (m != members.end()) {
    remember(root, m->second);
    members.erase(m);
  }
  if (r != root) return -1;
  wait_status = status;
  return 1;
}

std::vector<pid_t> JOB_PROCESSES::owner_processes(pid_t root) const {
  const std::vector<pid_t> roots{root};
  return running_members(&roots);
}

double JOB_PROCESSES::owner_cpu_time(pid_t root) {
  OWNER* o = find_owner(root);
  if (!o) return 0;
  if (o->reaped_cpu_s > o->cpu_s) o->cpu_s = o->reaped_cpu_s;
  return o->cpu_s;
}

void JOB_PROCESSES::signal_owner(pid_t root, int signal_number) {
  const std::vector<pid_t> roots{root};
  signal_members(&roots, signal_number);
}

void JOB_PROCESSES::signal_all(int signal_number) { signal_members(nullptr, signal_number); }

void JOB_PROCESSES::end_owners(const std::vector<pid_t>& roots) {
  int ignored;
  for (pid_t root : roots) {
    const OWNER* o = find_owner(root);
    if (o && wait_root(root, ignored) == 0) term_and_continue({root, o->root_start});
  }
  std::set<PROCESS_KEY> signalled;
  const double deadline = time_now() + JOB_TERMINATION_GRACE_S;
  std::vector<pid_t> left;
  for (;;) {
    for (pid_t root : roots) wait_root(root, ignored);
    refresh();
    left = running_members(&roots);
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
  log_line("wrapper: %d process%s still running %.0f s after SIGTERM; sending SIGKILL\n",
           static_cast<int>(left.size()), left.size() == 1 ? "" : "es", JOB_TERMINATION_GRACE_S);
  for (int round = 0; round < kKillRounds && !left.empty(); ++round) {
    for (pid_t id : left) signal_same_process(member_key(id), SIGKILL);
    vorna_sleep_for(kKillPollS);
    for (pid_t root : roots) wait_root(root, ignored);
    refresh();
    left = running_members(&roots);
  }
  reap_roots(roots);
}

void job_end_all() {
  kill_children_until_none();
  remove_process_record();
}

void job_kill_all_from_signal() {
  kill_children_until_none();
  remove_process_record();
}
