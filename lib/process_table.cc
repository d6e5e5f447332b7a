// Reading /proc into a PROCESS_TABLE and walking the parent-to-children links. The stat line
// is split by hand rather than with one scanf format: a process may name itself anything,
// ')' and spaces included, and such a process must stay in the tree, or it would escape
// suspension, termination and CPU accounting.
#include "lib/process_table.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

// Reads the whole stat file (a name may hold a newline, so not just its first line) into
// `buf` of kMaxStatBytes + 1 bytes. Returns the number of bytes read; 0 when none could be.
size_t read_stat_file(const char* path, char* buf) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t len = 0;
  while (len < kMaxStatBytes) {
    ssize_t n = read(fd, buf + len, kMaxStatBytes - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<size_t>(n);
  }
  close(fd);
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

double process_family_cpu_time(int32_t pid) { return process_family_cpu_time_from("/proc", pid); }

double process_family_cpu_time_from(const char* proc_dir, int32_t pid) {
  PROCESS_TABLE table;
  procinfo_setup_from(proc_dir, table);
  PROCINFO acc;
  acc.id = pid;
  add_process_totals(acc, nullptr, nullptr, table);
  return acc.user_time + acc.kernel_time;
}

void add_process_totals(PROCINFO& acc, const std::vector<int32_t>* further_ids,
                        const char* program_name, PROCESS_TABLE& table) {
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

void list_descendants(int32_t pid, std::vector<int32_t>& out) {
  list_descendants_from("/proc", pid, out);
}

void list_descendants_from(const char* proc_dir, int32_t pid, std::vector<int32_t>& out) {
  out.clear();
  PROCESS_TABLE table;
  procinfo_setup_from(proc_dir, table);
  auto root = table.find(pid);
  if (root == table.end()) return;
  root->second.scanned = true;
  walk_descendants(table, root->second, out);
}
