// Reading /proc into a PROCESS_TABLE and walking the parent-to-children links. The stat line
// is split by hand rather than with one scanf format: a process may name itself anything,
// ')' and spaces included, and such a process must stay in the tree, or it would escape
// suspension, termination and CPU accounting.
#include "lib/system/process_table.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

namespace {

// /proc reports times in USER_HZ, which Linux fixes at 100 whatever the kernel's tick rate.
constexpr double kTicksPerSecond = 100.0;
// A stat line is about 300 bytes; more than this is not read.
constexpr size_t kMaxStatBytes = 1023;
// The priority field of a process at nice 19.
constexpr int32_t kLowestPriority = 39;

bool at_field_end(const char* p) { return *p == '\0' || isspace(static_cast<unsigned char>(*p)); }

// Reads the next whitespace-separated decimal field, cut to the int32 range the way the
// kernel's own values always fit. False when the field is missing or not a number.
bool next_field(const char*& p, int32_t& out) {
  char* end;
  long long v = strtoll(p, &end, 10);
  if (end == p || !at_field_end(end)) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  out = static_cast<int32_t>(v);
  p = end;
  return true;
}

bool next_field(const char*& p, uint64_t& out) {
  char* end;
  unsigned long long v = strtoull(p, &end, 10);
  if (end == p || !at_field_end(end)) return false;
  out = static_cast<uint64_t>(v);
  p = end;
  return true;
}

bool next_state(const char*& p, char& out) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '\0') return false;
  out = *p++;
  return true;
}

// The fields after the name, in the kernel's order: state and 36 numbers.
bool parse_after_name(const char* p, PROC_STAT& s) {
  return next_state(p, s.state) && next_field(p, s.ppid) && next_field(p, s.pgrp) &&
         next_field(p, s.session) && next_field(p, s.tty_nr) && next_field(p, s.tpgid) &&
         next_field(p, s.flags) && next_field(p, s.minflt) && next_field(p, s.cminflt) &&
         next_field(p, s.majflt) && next_field(p, s.cmajflt) && next_field(p, s.utime) &&
         next_field(p, s.stime) && next_field(p, s.cutime) && next_field(p, s.cstime) &&
         next_field(p, s.priority) && next_field(p, s.nice) && next_field(p, s.num_threads) &&
         next_field(p, s.itrealvalue) && next_field(p, s.starttime) && next_field(p, s.vsize) &&
         next_field(p, s.rss) && next_field(p, s.rsslim) && next_field(p, s.startcode) &&
         next_field(p, s.endcode) && next_field(p, s.startstack) && next_field(p, s.kstkesp) &&
         next_field(p, s.kstkeip) && next_field(p, s.signal) && next_field(p, s.blocked) &&
         next_field(p, s.sigignore) && next_field(p, s.sigcatch) && next_field(p, s.wchan) &&
         next_field(p, s.nswap) && next_field(p, s.cnswap) && next_field(p, s.exit_signal) &&
         next_field(p, s.processor);
}

// Reads the stat file (a name may hold a newline, so not just its first line) into `buf` of
// kMaxStatBytes + 1 bytes. One read: the kernel hands out the whole line at once. Returns the
// number of bytes read; 0 when none could be.
size_t read_stat_file(const char* path, char* buf) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  do {
    n = read(fd, buf, kMaxStatBytes);
  } while (n < 0 && errno == EINTR);
  close(fd);
  const size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  buf[len] = '\0';
  return len;
}

void fill_procinfo(const PROC_STAT& s, pid_t self, double page_size, PROCINFO& p) {
  p.id = s.pid;
  p.parent_id = s.ppid;
  p.swap_size = static_cast<double>(s.vsize);
  p.working_set_size = static_cast<double>(s.rss) * page_size;
  p.page_fault_count = s.minflt + s.majflt;
  p.user_time = static_cast<double>(s.utime) / kTicksPerSecond;
  p.kernel_time = static_cast<double>(s.stime) / kTicksPerSecond;
  snprintf(p.command, sizeof p.command, "%s", s.comm);
  p.is_job_process = s.pid == self || strcasestr(p.command, "vorna") != nullptr;
  p.is_low_priority = s.priority == kLowestPriority;
  p.scanned = false;
  p.children.clear();
}

void add_times(PROCINFO& acc, const PROCINFO& p) {
  acc.kernel_time += p.kernel_time;
  acc.user_time += p.user_time;
}

// REQUIRES: `p` is already marked `scanned`. A visited process is never listed again, so a
// cycle (pid reuse while /proc is read) can put neither a process twice nor the root itself
// into the list.
void walk_descendants(PROCESS_TABLE& table, const PROCINFO& p, std::vector<int32_t>& out) {
  for (int32_t child_id : p.children) {
    auto it = table.find(child_id);
    if (it == table.end() || it->second.scanned) continue;
    it->second.scanned = true;
    out.push_back(child_id);
    walk_descendants(table, it->second, out);
  }
}

// A read of a children list stops at the end of the kernel's page-sized buffer, at a whole id:
// one that returns fewer bytes than this (a page less the longest id with its space) had
// nothing more to give, so no second read is needed to find the end.
constexpr size_t kChildrenPageBytes = 4096;
constexpr size_t kChildrenLastRead = kChildrenPageBytes - 32;

// Reads every pid of one children list ("12 345 ", any length) from `fd` into `out`, from its
// start with pread when `positional` (a descriptor kept open and read again), else from where
// the descriptor stands. False when the first read fails.
bool read_children_fd(int fd, bool positional, std::vector<int32_t>& out) {
  char buf[2 * kChildrenPageBytes];
  int64_t value = 0;
  bool in_number = false;
  off_t offset = 0;
  for (bool first = true;; first = false) {
    ssize_t n = positional ? pread(fd, buf, sizeof buf, offset) : read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && first) return false;
    if (n <= 0) break;
    offset += n;
    for (ssize_t i = 0; i < n; ++i) {
      if (isdigit(static_cast<unsigned char>(buf[i]))) {
        if (value <= INT32_MAX) value = value * 10 + (buf[i] - '0');
        in_number = true;
      } else if (in_number) {
        if (value <= INT32_MAX) out.push_back(static_cast<int32_t>(value));
        value = 0;
        in_number = false;
      }
    }
    if (static_cast<size_t>(n) < kChildrenLastRead) break;
  }
  if (in_number && value <= INT32_MAX) out.push_back(static_cast<int32_t>(value));
  return true;
}

// The same for the list at `path`. False when the file cannot be opened.
bool read_children_file(const char* path, std::vector<int32_t>& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  read_children_fd(fd, false, out);
  close(fd);
  return true;
}

// Reads the stat line of a kept descriptor again and parses it. False when the process has
// ended and been waited for (the read fails) or the line does not parse.
bool reread_stat(int fd, PROC_STAT& s) {
  char buf[kMaxStatBytes + 1];
  ssize_t n;
  do {
    n = pread(fd, buf, kMaxStatBytes, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf[n] = '\0';
  return parse_proc_stat(buf, s) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void sort_unique(std::vector<int32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

TREE_PROCESS tree_process(const PROC_STAT& s, int32_t parent) {
  TREE_PROCESS t;
  t.id = s.pid;
  t.parent_id = parent;
  t.pgrp = s.pgrp;
  t.session = s.session;
  t.state = s.state;
  t.start_time = s.starttime;
  const double ticks = static_cast<double>(s.utime) + static_cast<double>(s.stime) +
                       static_cast<double>(s.cutime) + static_cast<double>(s.cstime);
  t.cpu_s = ticks / kTicksPerSecond;
  return t;
}

// The family of one process found through the kernel's per-thread children lists, summed in
// the whole-table walk's order (each process before its children, children by increasing id),
// so both walks give the same figure, to the last bit, for the same tree.
class FamilyWalk {
 public:
  explicit FamilyWalk(const char* proc_dir) : proc_dir_(proc_dir) {}

  bool read_stat(int32_t pid, PROC_STAT& s) {
    if (!fits(snprintf(path_, sizeof path_, "%s/%d/stat", proc_dir_, pid))) return false;
    return read_stat_file(path_, buf_) > 0 && parse_proc_stat(buf_, s) == 0;
  }

  // The thread group of `pid` from its status file: `pid` itself for a process, another id
  // for one of a process's further threads (which /proc answers for, though it does not list
  // them). -1 when the file cannot be read.
  int32_t read_tgid(int32_t pid) {
    if (!fits(snprintf(path_, sizeof path_, "%s/%d/status", proc_dir_, pid))) return -1;
    if (read_stat_file(path_, buf_) == 0) return -1;
    const char* tgid = strstr(buf_, "\nTgid:");
    return tgid == nullptr ? -1 : static_cast<int32_t>(strtol(tgid + 6, nullptr, 10));
  }

  // Replaces `out` with the children of every thread of `pid`, by increasing id. False when
  // the first thread's list cannot be opened. A thread started after the stat line that gave
  // `num_threads` was read is missed, like any process started after the sample.
  bool read_children(int32_t pid, int32_t num_threads, std::vector<int32_t>& out) {
    out.clear();
    char task_path[4096];
    if (!fits(snprintf(task_path, sizeof task_path, "%s/%d/task", proc_dir_, pid))) return false;
    if (!fits(snprintf(path_, sizeof path_, "%s/%d/children", task_path, pid))) return false;
    if (!read_children_file(path_, out)) return false;
    if (num_threads > 1) {
      if (DIR* dir = opendir(task_path)) {
        while (struct dirent* entry = readdir(dir)) {
          if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
          if (atoi(entry->d_name) == pid) continue;
          if (!fits(snprintf(path_, sizeof path_, "%s/%s/children", task_path, entry->d_name))) {
            continue;
          }
          read_children_file(path_, out);  // a thread that has just ended has no children
        }
        closedir(dir);
      }
    }
    sort_unique(out);
    return true;
  }

  // Counts the processes of `children` not yet visited and their descendants. A process whose
  // stat file cannot be read has ended: it and whatever it left are out of the family, as in
  // the whole table.
  void add_children(const std::vector<int32_t>& children) {
    std::vector<int32_t> grandchildren;
    for (int32_t child : children) {
      // A pid reused while the lists are read can close a cycle; a visited process is
      // never counted or entered again.
      if (!visited_.insert(child).second) continue;
      if (!read_stat(child, stat_)) continue;
      add(stat_);
      if (read_children(child, stat_.num_threads, grandchildren)) add_children(grandchildren);
    }
  }

  void add(const PROC_STAT& s) {
    acc_.kernel_time += static_cast<double>(s.stime) / kTicksPerSecond;
    acc_.user_time += static_cast<double>(s.utime) / kTicksPerSecond;
  }
  void mark_visited(int32_t pid) { visited_.insert(pid); }

  // Appends the processes of `children` (of `parent`) not yet visited, each followed by its own
  // descendants. A process whose stat file cannot be read has ended and been waited for: it
  // and whatever it left are out of the tree.
  void collect(int32_t parent, const std::vector<int32_t>& children, std::vector<TREE_PROCESS>& out) {
    std::vector<int32_t> grandchildren;
    for (int32_t child : children) {
      if (!visited_.insert(child).second) continue;
      PROC_STAT s;
      if (!read_stat(child, s)) continue;
      out.push_back(tree_process(s, parent));
      if (s.state != 'Z' && read_children(child, s.num_threads, grandchildren)) {
        collect(child, grandchildren, out);
      }
    }
  }
  double total() const { return acc_.user_time + acc_.kernel_time; }

 private:
  // Every path buffer here holds 4096 bytes.
  static bool fits(int n) { return n >= 0 && n < 4096; }

  const char* proc_dir_;
  std::unordered_set<int32_t> visited_;
  PROCINFO acc_;
  PROC_STAT stat_;
  char path_[4096];
  char buf_[kMaxStatBytes + 1];
};

}  // namespace

int parse_proc_stat(const char* line, PROC_STAT& ps) {
  const char* p = line;
  if (!next_field(p, ps.pid)) return -1;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p != '(') return -1;
  const char* name = p + 1;
  const char* close_paren = strrchr(name, ')');
  if (close_paren == nullptr) return -1;
  size_t name_len = static_cast<size_t>(close_paren - name);
  if (name_len >= sizeof ps.comm) name_len = sizeof ps.comm - 1;
  memcpy(ps.comm, name, name_len);
  ps.comm[name_len] = '\0';
  return parse_after_name(close_paren + 1, ps) ? 0 : -1;
}

int procinfo_setup(PROCESS_TABLE& table) { return procinfo_setup_from("/proc", table); }

int procinfo_setup_from(const char* proc_dir, PROCESS_TABLE& table) {
  pid_t self = getpid();
  DIR* dir = opendir(proc_dir);
  if (dir == nullptr) {
    fprintf(stderr, "procinfo_setup(): can't open /proc\n");
    return 0;
  }
  double page_size = static_cast<double>(sysconf(_SC_PAGESIZE));
  char path[4096];
  char buf[kMaxStatBytes + 1];
  PROC_STAT stat;
  while (struct dirent* entry = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    int n = snprintf(path, sizeof path, "%s/%s/stat", proc_dir, entry->d_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
    if (read_stat_file(path, buf) == 0) continue;
    if (parse_proc_stat(buf, stat) != 0) continue;
    PROCINFO info;
    fill_procinfo(stat, self, page_size, info);
    table.emplace(info.id, std::move(info));  // an id already present keeps its first entry
  }
  closedir(dir);
  link_children(table);
  return 0;
}

void link_children(PROCESS_TABLE& table) {
  for (auto& [id, p] : table) {
    auto parent = table.find(p.parent_id);
    if (parent != table.end()) parent->second.children.push_back(id);
  }
}

double process_family_cpu_time(int32_t pid) { return process_family_cpu_time_by_children_from("/proc", pid); }

double process_family_cpu_time_by_children_from(const char* proc_dir, int32_t pid) {
  FamilyWalk walk(proc_dir);
  PROC_STAT root;
  if (!walk.read_stat(pid, root)) return 0;
  // A process with one thread is its own first thread; only a larger one needs the check.
  if (root.num_threads > 1) {
    int32_t tgid = walk.read_tgid(pid);
    if (tgid < 0) return process_family_cpu_time_from(proc_dir, pid);
    if (tgid != pid) return 0;  // a further thread: no process of that id in the table
  }
  std::vector<int32_t> children;
  // Without the root's own list (a kernel built without children lists, or a root that has
  // just ended) the whole table answers.
  if (!walk.read_children(pid, root.num_threads, children)) {
    return process_family_cpu_time_from(proc_dir, pid);
  }
  walk.mark_visited(pid);
  walk.add(root);
  walk.add_children(children);
  return walk.total();
}

double process_family_cpu_time_from(const char* proc_dir, int32_t pid) {
  PROCESS_TABLE table;
  procinfo_setup_from(proc_dir, table);
  PROCINFO acc;
  acc.id = pid;
  add_process_totals(acc, nullptr, nullptr, table);
  return acc.user_time + acc.kernel_time;
}

void add_process_totals(PROCINFO& acc, const std::vector<int32_t>* further_ids, const char* program_name,
                        PROCESS_TABLE& table) {
  for (auto& [id, p] : table) {
    bool is_root = id == acc.id;
    if (!is_root && further_ids != nullptr) {
      for (int32_t other : *further_ids) {
        if (other == id) is_root = true;
      }
    }
    // A root already reached as a descendant of an earlier root is counted once.
    if (is_root && !p.scanned) {
      p.is_job_process = true;
      p.scanned = true;
      add_times(acc, p);
      acc.swap_size += p.swap_size;
      acc.working_set_size += p.working_set_size;
      add_descendant_totals(acc, table, p);
    }
    if (program_name != nullptr && strcmp(program_name, p.command) == 0) p.is_job_process = true;
  }
}

void add_descendant_totals(PROCINFO& acc, PROCESS_TABLE& table, PROCINFO& p) {
  for (int32_t child_id : p.children) {
    auto it = table.find(child_id);
    if (it == table.end()) continue;
    PROCINFO& child = it->second;
    // Skipping a visited process is enough to break a cycle (pid reuse while /proc is read);
    // its siblings are still counted.
    if (child.scanned) continue;
    child.scanned = true;
    child.is_job_process = true;
    add_times(acc, child);
    add_descendant_totals(acc, table, child);
  }
}

int read_proc_stat(int32_t pid, PROC_STAT& ps) { return read_proc_stat_from("/proc", pid, ps); }

int read_proc_stat_from(const char* proc_dir, int32_t pid, PROC_STAT& ps) {
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/%d/stat", proc_dir, static_cast<int>(pid));
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  char buf[kMaxStatBytes + 1];
  if (read_stat_file(path, buf) == 0) return -1;
  return parse_proc_stat(buf, ps);
}

void list_process_tree(int32_t pid, std::vector<TREE_PROCESS>& out) {
  list_process_tree_from("/proc", pid, out);
}

void list_process_tree_from(const char* proc_dir, int32_t pid, std::vector<TREE_PROCESS>& out) {
  out.clear();
  FamilyWalk walk(proc_dir);
  PROC_STAT root;
  std::vector<int32_t> children;
  if (walk.read_stat(pid, root) && walk.read_children(pid, root.num_threads, children)) {
    walk.mark_visited(pid);
    walk.collect(pid, children, out);
    return;
  }
  // Without the children lists: the whole table, linked by parent ids.
  DIR* dir = opendir(proc_dir);
  if (dir == nullptr) return;
  std::map<int32_t, PROC_STAT> stats;
  std::map<int32_t, std::vector<int32_t>> children_of;
  while (struct dirent* entry = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    PROC_STAT s;
    if (read_proc_stat_from(proc_dir, atoi(entry->d_name), s) != 0) continue;
    stats.emplace(s.pid, s);
  }
  closedir(dir);
  for (const auto& [id, s] : stats) children_of[s.ppid].push_back(id);
  std::unordered_set<int32_t> visited{pid};
  std::vector<std::pair<int32_t, size_t>> stack{{pid, 0}};
  while (!stack.empty()) {
    auto& [parent, next] = stack.back();
    const std::vector<int32_t>& kids = children_of[parent];
    if (next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    int32_t child = kids[next++];
    const int32_t parent_id = parent;
    if (!visited.insert(child).second) continue;
    out.push_back(tree_process(stats[child], parent_id));
    stack.push_back({child, 0});
  }
}

void list_descendants(int32_t pid, std::vector<int32_t>& out) { list_descendants_from("/proc", pid, out); }

void list_descendants_from(const char* proc_dir, int32_t pid, std::vector<int32_t>& out) {
  out.clear();
  PROCESS_TABLE table;
  procinfo_setup_from(proc_dir, table);
  auto root = table.find(pid);
  if (root == table.end()) return;
  root->second.scanned = true;
  walk_descendants(table, root->second, out);
}

namespace {

// Every path buffer of the reader holds this many bytes.
constexpr size_t kPathBytes = 4096;

size_t default_max_kept() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return PROCESS_TREE_READER::kMaxKeptDefault;
  const rlim_t spare = limit.rlim_cur > 256 ? (limit.rlim_cur - 256) / 4 : 0;
  return std::min<size_t>(static_cast<size_t>(spare), PROCESS_TREE_READER::kMaxKeptDefault);
}

int open_proc_file(const char* proc_dir, int32_t pid, const char* suffix, int32_t tid = 0) {
  char path[kPathBytes];
  int n = tid > 0 ? snprintf(path, sizeof path, "%s/%d/task/%d/%s", proc_dir, pid, tid, suffix)
                  : snprintf(path, sizeof path, "%s/%d/%s", proc_dir, pid, suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  return open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace

PROCESS_TREE_READER::PROCESS_TREE_READER(const char* proc_dir, size_t max_kept)
    : proc_dir_(proc_dir), max_kept_(max_kept > 0 ? max_kept : default_max_kept()) {}

PROCESS_TREE_READER::~PROCESS_TREE_READER() { close_all(); }

void PROCESS_TREE_READER::close_all() {
  for (auto& [pid, k] : kept_) {
    close_fd(k.stat_fd);
    close_fd(k.children_fd);
    close_fd(k.sched_fd);
  }
  kept_.clear();
  close_fd(root_fd_);
  root_ = 0;
}

void PROCESS_TREE_READER::forget(int32_t pid) {
  auto it = kept_.find(pid);
  if (it == kept_.end()) return;
  close_fd(it->second.stat_fd);
  close_fd(it->second.children_fd);
  close_fd(it->second.sched_fd);
  kept_.erase(it);
}

// The children lists of `pid`'s further threads, added to `children`. Their files are opened
// by path, which names whichever process holds the id then: the caller confirms afterwards,
// through a descriptor bound to the process, that it still does.
bool PROCESS_TREE_READER::read_further_threads(int32_t pid, std::vector<int32_t>& children) {
  char path[kPathBytes];
  int n = snprintf(path, sizeof path, "%s/%d/task", proc_dir_, pid);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return false;
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  while (struct dirent* entry = readdir(dir)) {
    if (!isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const int32_t tid = atoi(entry->d_name);
    if (tid == pid) continue;
    const int fd = open_proc_file(proc_dir_, pid, "children", tid);
    if (fd < 0) continue;  // a thread that has just ended has no children
    read_children_fd(fd, false, children);
    close(fd);
  }
  closedir(dir);
  return true;
}

namespace {

// The run time (nanoseconds) at the head of a kept schedstat file. False when the process has
// ended and been waited for.
bool read_run_time(int fd, uint64_t& ns) {
  char buf[96];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* end;
  const unsigned long long v = strtoull(buf, &end, 10);
  if (end == buf) return false;
  ns = static_cast<uint64_t>(v);
  return true;
}

}  // namespace

// Reads process p.pid: its stat line and the children of all its threads (none for an ended
// process not yet waited for), through its kept files where it has them, or what was read of
// it last time when it has not run since (unless `whole`; `reused` then tells). False when it
// is not in the tree: it has gone, or (reached through a reused list) it is not the child of
// the process that listed it. `ended` is set when what was read calls for the whole tree to be
// read again: a kept process gone or found ended, or a reused list that no longer holds.
bool PROCESS_TREE_READER::read_process(const PENDING& p, bool whole, TREE_PROCESS& t,
                                       std::vector<int32_t>& children, bool& reused, bool& ended) {
  children.clear();
  reused = false;
  const int32_t pid = p.pid;
  auto it = kept_.find(pid);
  if (it != kept_.end()) {
    KEPT& k = it->second;
    uint64_t ns = 0;
    const bool timed = k.sched_fd >= 0 && read_run_time(k.sched_fd, ns);
    // A run time of 0 says nothing: a kernel without scheduler statistics writes 0 for all.
    if (timed && !whole && ns != 0 && ns == k.run_time_ns && k.num_threads <= 1) {
      // Not run since: the same line and lists. Its parent may have changed only by ending.
      if (p.listed_before && k.ppid != p.parent) ended = true;
      k.walk = walk_;
      t = k.last;
      t.parent_id = p.parent;
      children = k.children;
      reused = true;
      return true;
    }
    PROC_STAT s;
    if ((timed || k.sched_fd < 0) && reread_stat(k.stat_fd, s) && s.starttime == k.start_time) {
      ++stat_reads_;
      k.walk = walk_;
      k.run_time_ns = ns;
      if (s.state == 'Z' && k.last.state != 'Z') ended = true;
      if (p.listed_before && s.ppid != p.parent) ended = true;
      k.num_threads = s.num_threads;
      k.ppid = s.ppid;
      if (s.state == 'Z') {
        close_fd(k.children_fd);
      } else if (k.children_fd >= 0 && read_children_fd(k.children_fd, true, children) && s.num_threads > 1) {
        // The kept stat file answers only while this process holds the id.
        PROC_STAT again;
        if (!read_further_threads(pid, children) || !reread_stat(k.stat_fd, again)) children.clear();
      }
      sort_unique(children);
      t = tree_process(s, p.parent);
      k.last = t;
      k.children = children;
      return true;
    }
    // Ended, or (when the line does not parse) no longer to be trusted: a process found under
    // this id from now on is a new one.
    forget(pid);
    ended = true;
  }
  int stat_fd = open_proc_file(proc_dir_, pid, "stat");
  if (stat_fd < 0) return false;
  PROC_STAT s;
  if (!reread_stat(stat_fd, s)) {
    close(stat_fd);
    return false;
  }
  ++stat_reads_;
  if (p.listed_before && s.ppid != p.parent) {
    close(stat_fd);
    ended = true;
    return false;
  }
  // The run time before the lists: a fork after this reading moves the run time, so a later
  // poll that finds it unchanged may reuse the lists read now. Read after them, it could take in
  // a fork the lists missed.
  int sched_fd = open_proc_file(proc_dir_, pid, "schedstat");
  uint64_t ns = 0;
  if (sched_fd >= 0 && !read_run_time(sched_fd, ns)) close_fd(sched_fd);
  int children_fd = -1;
  bool listed = false;
  if (s.state != 'Z') {
    children_fd = open_proc_file(proc_dir_, pid, "children", pid);
    listed = children_fd >= 0 && read_children_fd(children_fd, false, children);
    if (listed && s.num_threads > 1) listed = read_further_threads(pid, children);
  }
  // The stat descriptor still reads: the process it was opened for holds the id yet, so the
  // files just opened by path are its own. Its line from now on goes with the run time read.
  PROC_STAT again;
  const bool same = reread_stat(stat_fd, again) && again.starttime == s.starttime;
  if (same) {
    again.state = s.state == 'Z' ? 'Z' : again.state;
    s = again;
  }
  if (!same || (s.state != 'Z' && !listed)) {
    children.clear();
    close_fd(children_fd);
  }
  sort_unique(children);
  t = tree_process(s, p.parent);
  if (same && kept_.size() < max_kept_ && (children_fd >= 0 || s.state == 'Z')) {
    KEPT& k = kept_[pid];
    k.start_time = s.starttime;
    k.stat_fd = stat_fd;
    k.children_fd = children_fd;
    k.sched_fd = sched_fd;
    k.run_time_ns = ns;
    k.num_threads = s.num_threads;
    k.ppid = s.ppid;
    k.last = t;
    k.children = children;
    k.walk = walk_;
  } else {
    close(stat_fd);
    close_fd(children_fd);
    close_fd(sched_fd);
  }
  return true;
}

void PID_SET::clear() {
  count_ = 0;
  if (++generation_ != 0) return;
  // After 2^32 fillings: no slot may keep a generation that would come round again.
  for (SLOT& slot : slots_) slot.generation = 0;
  generation_ = 1;
}

bool PID_SET::insert(int32_t id) {
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t at = (static_cast<uint32_t>(id) * 2654435761u) & mask;; at = (at + 1) & mask) {
    SLOT& slot = slots_[at];
    if (slot.generation != generation_) {
      slot = {id, generation_};
      ++count_;
      return true;
    }
    if (slot.id == id) return false;
  }
}

void PID_SET::grow() {
  std::vector<SLOT> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, SLOT{});
  const uint32_t generation = generation_;
  generation_ = 1;
  count_ = 0;
  for (const SLOT& slot : old) {
    if (slot.generation == generation) insert(slot.id);
  }
}

// One pass over the tree below the root, whose children are in root_children_. True when the
// tree is to be read again whole.
bool PROCESS_TREE_READER::walk(int32_t root, bool whole, std::vector<TREE_PROCESS>& out) {
  ++walk_;
  out.clear();
  visited_.clear();
  visited_.insert(root);
  // Depth first, each process before its children and children by increasing id, as
  // list_process_tree: the stack holds the siblings still to read in reverse order.
  stack_.clear();
  // Children named by a reused list of the root are checked as those of any reused list.
  for (size_t i = root_children_.size(); i-- > 0;) stack_.push_back({root_children_[i], root, !root_read_});
  bool again = false;
  TREE_PROCESS t;
  while (!stack_.empty()) {
    const PENDING p = stack_.back();
    stack_.pop_back();
    // A pid reused while the lists are read can close a cycle; a visited process is never
    // listed or entered again.
    if (!visited_.insert(p.pid)) continue;
    bool reused = false;
    if (!read_process(p, whole, t, children_, reused, again)) {
      walk_read_ = true;
      continue;
    }
    if (!reused) walk_read_ = true;
    out.push_back(t);
    for (size_t i = children_.size(); i-- > 0;) stack_.push_back({children_[i], p.pid, reused});
  }
  return again;
}

// The root's list into root_children_, sorted. False when it cannot be read (a kernel without
// children lists, or a root that has gone).
bool PROCESS_TREE_READER::read_root_list() {
  root_read_ = true;
  if (root_fd_ < 0) root_fd_ = open_proc_file(proc_dir_, root_, "children", root_);
  root_children_.clear();
  if (root_fd_ < 0 || !read_children_fd(root_fd_, true, root_children_)) {
    close_fd(root_fd_);
    root_known_ = false;
    return false;
  }
  sort_unique(root_children_);
  root_known_ = true;
  return true;
}

void PROCESS_TREE_READER::list(int32_t root, std::vector<TREE_PROCESS>& out) {
  out.clear();
  ++round_;
  stat_reads_ = 0;
  root_read_ = false;
  walk_read_ = false;
  again_ = false;
  if (root != root_) {
    close_fd(root_fd_);
    root_ = root;
    root_known_ = false;
  }
  const bool whole = round_ % kFullReadEvery == 0;
  if ((whole || !root_known_) && !read_root_list()) {
    list_process_tree_from(proc_dir_, root, out);
    return;
  }
  again_ = walk(root, whole, out);
  // Nothing below the root ran, ended or went away: the root's list reused is still its list.
  // Otherwise it is read now, and a change in it (a process adopted meanwhile) has the whole
  // tree read again.
  if (!root_read_ && (again_ || walk_read_)) {
    root_before_.swap(root_children_);
    if (!read_root_list()) {
      list_process_tree_from(proc_dir_, root, out);
      return;
    }
    if (root_children_ != root_before_) again_ = true;
  }
  if (again_ && !whole) walk(root, true, out);
  // The same processes as at the last reading: none of the kept ones has left.
  if (unchanged()) return;
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second.walk == walk_) {
      ++it;
      continue;
    }
    close_fd(it->second.stat_fd);
    close_fd(it->second.children_fd);
    close_fd(it->second.sched_fd);
    it = kept_.erase(it);
  }
}
