// The slot's record of the job's processes and the ending of what an earlier run left.
#include "wrapper/process_record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr size_t kMaxEnvironmentBytes = size_t{16} << 20;
constexpr int kEmptyLooks = 10;
constexpr double kEmptyLookPauseS = 0.01;

// This run's mark, once made; the record's mark line while this run owns the record.
std::string job_mark;
std::string job_mark_entry_text;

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
  if (!job_mark.empty()) text += "mark " + job_mark + "\n";
  for (const auto& [id, start_time] : keys) {
    text += std::to_string(id) + " " + std::to_string(start_time) + "\n";
  }
  // Not synced: it must outlive the wrapper, not the machine, whose processes would not outlive
  // it either.
  REPLACE_OPTIONS options;
  options.mode = 0644;
  vorna_replace_file(SLOT_JOB_PROCESSES_FILE, SLOT_JOB_PROCESSES_TEMP_FILE, text, options);
}

// The record an earlier run left, when it can be that run's: a regular file (no link followed,
// no waiting on a FIFO) of the wrapper's user that neither the group nor others may write. Anyone
// who can write the slot could otherwise name any process. Its mark, empty when it has none, is
// of another boot, or is damaged.
std::string read_record_mark() {
  int fd = open(SLOT_JOB_PROCESSES_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log_line("wrapper: %s refused: %s\n", SLOT_JOB_PROCESSES_FILE, std::strerror(errno));
    return "";
  }
  struct stat st;
  const char* refusal = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (st.st_uid != geteuid()) {
    refusal = "a file of another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refusal = "writable by other users";
  }
  FILE* f = refusal == nullptr ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    if (refusal != nullptr) log_line("wrapper: %s refused: %s\n", SLOT_JOB_PROCESSES_FILE, refusal);
    close(fd);
    return "";
  }
  char line[256];
  const std::string boot = "boot " + boot_id() + "\n";
  std::string mark;
  if (std::fgets(line, sizeof line, f) && boot == line && std::fgets(line, sizeof line, f)) {
    std::string text = line;
    if (text.compare(0, 5, "mark ") == 0 && text.back() == '\n') mark = text.substr(5, text.size() - 6);
  }
  std::fclose(f);
  return job_mark_is_valid(mark) ? mark : "";
}

// The wrapper and its ancestors, up to init: none of them is ever the job's, whatever it carries.
std::set<int32_t> self_and_ancestors() {
  std::set<int32_t> ids = {1, getpid()};
  int32_t id = getppid();
  while (id > 1 && ids.insert(id).second) {
    PROC_STAT st;
    if (read_proc_stat(id, st) != 0) break;
    id = st.ppid;
  }
  return ids;
}

// Whether the process runs as `uid`, real and effective.
bool runs_as(int32_t pid, uid_t uid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "re");
  if (f == nullptr) return false;
  char line[256];
  bool same = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long real = 0, effective = 0;
    if (std::sscanf(line, "Uid: %lu %lu", &real, &effective) == 2) {
      same = real == uid && effective == uid;
      break;
    }
  }
  std::fclose(f);
  return same;
}

// Whether the environment the process was started with holds `entry` ("NAME=value") exactly.
bool carries(int32_t pid, const std::string& entry) {
  int fd = open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[65536];
  ssize_t n;
  while (text.size() < kMaxEnvironmentBytes && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\0', begin);
    if (end == std::string::npos) end = text.size();
    if (text.compare(begin, end - begin, entry) == 0) return true;
    begin = end + 1;
  }
  return false;
}

// The processes that are provably of the job that `mark` names: started with the mark in their
// environment (the wrapper gives it to every task and daemon, and their descendants inherit it),
// running as the wrapper's user, and neither the wrapper nor one of its ancestors. The mark alone
// decides: neither a pid in the record, nor descent, nor a process group makes a process the
// job's.
//
// The ids are listed first and then looked at newest first: a process that hops to a new
// successor (forks, and ends) is most likely among the newest, and a look that walked the table
// in the order of ids could chase it up the ids and never meet it.
std::vector<PROCESS_KEY> marked_processes(const std::string& mark, const std::set<int32_t>& excluded) {
  std::vector<PROCESS_KEY> found;
  const std::string entry = std::string(JOB_MARK_VARIABLE) + "=" + mark;
  const uid_t uid = geteuid();
  std::vector<int32_t> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return found;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const int32_t pid = std::atoi(e->d_name);
    if (!excluded.count(pid)) ids.push_back(pid);
  }
  closedir(dir);
  std::sort(ids.rbegin(), ids.rend());
  for (int32_t pid : ids) {
    struct stat st;
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != uid) continue;
    PROC_STAT ps;
    if (read_proc_stat(pid, ps) != 0 || ps.state == 'Z') continue;
    if (runs_as(pid, uid) && carries(pid, entry)) found.push_back({pid, ps.starttime});
  }
  return found;
}

// The marked processes, looked for up to kEmptyLooks times in a row while none is found: a
// chain of processes each of which forks its successor and ends can slip past one look, not
// several.
std::vector<PROCESS_KEY> look_for_marked(const std::string& mark, const std::set<int32_t>& excluded) {
  std::vector<PROCESS_KEY> found = marked_processes(mark, excluded);
  for (int look = 1; look < kEmptyLooks && found.empty(); ++look) {
    vorna_sleep_for(kEmptyLookPauseS);
    found = marked_processes(mark, excluded);
  }
  return found;
}

std::string new_job_mark() {
  unsigned char bytes[16];
  size_t have = 0;
  while (have < sizeof bytes) {
    ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  if (have < sizeof bytes) {
    // A kernel without getrandom.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = read(fd, bytes, sizeof bytes);
      if (n == static_cast<ssize_t>(sizeof bytes)) have = sizeof bytes;
      close(fd);
    }
  }
  if (have < sizeof bytes) {
    // Neither: the time and the pid still tell this run from another.
    const uint64_t t = static_cast<uint64_t>(time_now() * 1e6) ^ (static_cast<uint64_t>(getpid()) << 40);
    for (size_t k = 0; k < sizeof bytes; ++k) bytes[k] = static_cast<unsigned char>(t >> (8 * (k % 8)));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string mark;
  for (unsigned char b : bytes) {
    mark += kHex[b >> 4];
    mark += kHex[b & 15];
  }
  return mark;
}

// Sends `signal_number` to each of `keys` not in `signalled`, which it joins.
void signal_new(const std::vector<PROCESS_KEY>& keys, int signal_number, std::set<PROCESS_KEY>& signalled) {
  for (const PROCESS_KEY& key : keys) {
    if (signalled.insert(key).second) signal_same_process(key, signal_number);
  }
}

}  // namespace

void record_job_processes(const std::set<PROCESS_KEY>& processes) {
  if (record_owned) write_record(processes);
}

void remove_process_record() {
  if (record_owned) unlink(SLOT_JOB_PROCESSES_FILE);
}

bool job_mark_is_valid(const std::string& mark) {
  if (mark.size() != 32) return false;
  for (char c : mark) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

const std::string& job_mark_entry() { return job_mark_entry_text; }

int end_left_processes() {
  const std::string left_mark = read_record_mark();
  const std::set<int32_t> excluded = self_and_ancestors();
  int found = 0;
  if (!left_mark.empty()) {
    std::vector<PROCESS_KEY> left = look_for_marked(left_mark, excluded);
    found = static_cast<int>(left.size());
    if (found > 0) {
      log_line("wrapper: ending %d process%s left by an earlier run\n", found, found == 1 ? "" : "es");
    }
    // The record stays as it is meanwhile: a start that follows this one killed outright finds
    // them by the same mark. What appears while they end (a child forked as the signal came)
    // carries the mark too and is found in the next look; each is told once to end.
    std::set<PROCESS_KEY> terminated, continued;
    const double deadline = time_now() + JOB_TERMINATION_GRACE_S;
    while (!left.empty() && time_now() < deadline) {
      signal_new(left, SIGTERM, terminated);
      signal_new(left, SIGCONT, continued);
      vorna_sleep_for(kTerminationPollS);
      left = look_for_marked(left_mark, excluded);
    }
    for (int round = 0; round < kKillRounds && !left.empty(); ++round) {
      for (const PROCESS_KEY& key : left) signal_same_process(key, SIGKILL);
      vorna_sleep_for(kKillPollS);
      left = look_for_marked(left_mark, excluded);
    }
  }
  // This run's own mark, recorded before any task or daemon is given it.
  job_mark = new_job_mark();
  job_mark_entry_text = std::string(JOB_MARK_VARIABLE) + "=" + job_mark;
  record_owned = 1;
  write_record({});
  return found;
}
