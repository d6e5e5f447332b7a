/*
 * Scans /proc for processes whose parent field equals the caller's pid, and ends them in rounds
 * until a scan comes back empty or the rounds run out.
 */
#include "tests/support/own_children.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace vorna_test {

std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const std::string me = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    // The name may hold blanks and parentheses; the fields start after the last ')'.
    size_t close = stat.rfind(')');
    // A process that ended since the listing reads as empty text, has no ')' and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    // For "12 (a b) S 40 ..." this reads S and 40.
    rest >> state >> ppid;
    if (ppid == me) out.push_back(std::atoi(e->d_name));
  }
  closedir(d);
  return out;
}

bool end_own_children() {
  for (int round = 0; round < 100; ++round) {
    // Scanned afresh, since orphans of the last round may be children now.
    std::vector<pid_t> left = own_children();
    if (left.empty()) return true;
    for (pid_t pid : left) WRAPPER_SLOT::end_process(pid);
  }
  return own_children().empty();
}

}  // namespace vorna_test
