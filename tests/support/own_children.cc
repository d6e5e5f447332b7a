/*
 * Finds the calling process's direct children by scanning /proc for entries whose parent id is its
 * own, then kills them in rounds, with a fresh scan each round.
 */
#include "tests/support/own_children.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "lib/system/process_table.h"
#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace vorna_test {

std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const pid_t me = getpid();
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    PROC_STAT s;
    // A process can end between readdir and this read; its entry is then skipped.
    if (read_proc_stat(std::atoi(e->d_name), s) != 0) continue;
    if (s.ppid == me) out.push_back(s.pid);
  }
  closedir(d);
  return out;
}

bool end_own_children() {
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> left = own_children();
    if (left.empty()) return true;
    for (pid_t pid : left) WRAPPER_SLOT::end_process(pid);
  }
  return own_children().empty();
}

}  // namespace vorna_test
