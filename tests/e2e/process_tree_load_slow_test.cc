// A multi-process task under load: its process starts a tree of 200 (and one of 1,000)
// descendants that burn CPU and then idle. The client suspends, resumes and quits the job; the test follows
// every member of the tree through /proc and compares the wrapper's CPU report with the kernel's accounts.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/own_children.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::end_own_children;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::read_file;
using vorna_test::status_values;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// The trees: descendants of the task, and the most children a node has.
struct TREE_CASE {
  const char* name;
  int descendants;
  int fanout;
};
const TREE_CASE kTrees[] = {
    {"TwoHundredDescendants", 200, 4},   // four levels below the task
    {"AThousandDescendants", 1000, 10},  // three levels: what the poll reads at every second
};

void PrintTo(const TREE_CASE& c, std::ostream* os) { *os << c.name; }
constexpr int kBurnTicks = 4;  // clock ticks of CPU time each process burns: 40 ms at 100 ticks a second
// The request is taken within a tick (0.1 s) and acted on at once; the bound leaves a whole
// poll (one second) on an idle machine. On a loaded one the test's own reading of the tree and
// the wrapper's poll both take longer: the bound grows by what the test measured of each.
constexpr double kSuspendBoundS = 1.1;
constexpr double kCpuTolerance = 0.02;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The fields of /proc/<pid>/stat that the test needs, read independently of the wrapper's
// own process table.
struct PROC_FIGURES {
  char state = '?';
  pid_t ppid = 0;
  uint64_t utime = 0, stime = 0;   // ticks of the process itself
  int64_t cutime = 0, cstime = 0;  // ticks of its waited-for descendants
  uint64_t starttime = 0;
};

bool read_proc(pid_t pid, PROC_FIGURES& p) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream in(stat.substr(close + 1));
  std::vector<std::string> f;
  std::string word;
  while (in >> word) f.push_back(word);
  if (f.size() < 20) return false;
  p.state = f[0][0];
  p.ppid = std::atoi(f[1].c_str());
  p.utime = std::strtoull(f[11].c_str(), nullptr, 10);
  p.stime = std::strtoull(f[12].c_str(), nullptr, 10);
  p.cutime = std::strtoll(f[13].c_str(), nullptr, 10);
  p.cstime = std::strtoll(f[14].c_str(), nullptr, 10);
  p.starttime = std::strtoull(f[19].c_str(), nullptr, 10);
  return true;
}

// One member of the task's tree, known by pid and start time, so that a reused pid is never
// taken for it.
struct MEMBER {
  pid_t pid = 0;
  uint64_t starttime = 0;
  int depth = 0;  // 0 for the task's own process
};

// The member as /proc shows it now; false once it has ended and been reaped (or its pid is
// another process's).
bool look_up(const MEMBER& m, PROC_FIGURES& p) { return read_proc(m.pid, p) && p.starttime == m.starttime; }

bool is_running(const MEMBER& m) {
  PROC_FIGURES p;
  return look_up(m, p) && p.state != 'Z';
}

// The kernel's account of the CPU time of the whole tree, in seconds: user and system time
// of every living member plus the times of the children each has waited for. The members
// only start processes that stay in the tree, so nothing of the tree's time is outside this.
double kernel_tree_cpu_s(const std::vector<MEMBER>& tree) {
  int64_t ticks = 0;
  for (const MEMBER& m : tree) {
    PROC_FIGURES p;
    if (look_up(m, p)) ticks += p.utime + p.stime + p.cutime + p.cstime;
  }
  return static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

// The pids named by the ready marks "ready.<pid>" in `dir`.
std::vector<pid_t> ready_pids(const std::string& dir) {
  std::vector<pid_t> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, 6, "ready.") == 0) out.push_back(std::atoi(name.c_str() + 6));
  }
  closedir(d);
  return out;
}

// Identity of the wrapper's checkpoint file: it changes with every write.
std::string checkpoint_identity(const WRAPPER_SLOT& slot) {
  struct stat st;
  if (stat(slot.file("wrapper_checkpoint.txt").c_str(), &st) != 0) return "";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Changes the task's checkpoint file and waits until the wrapper has written its own
// checkpoint in answer, which it does in the middle of a poll. Serves the client meanwhile.
bool checkpoint_and_wait(WRAPPER_SLOT& slot, const std::string& mark, double deadline_s = 10) {
  std::string before = checkpoint_identity(slot);
  slot.write("tree.ckpt", mark);
  auto start = Clock::now();
  while (checkpoint_identity(slot) == before) {
    if (seconds_since(start) > deadline_s) return false;
    slot.serve_for(0);
  }
  return true;
}

// Like checkpoint_and_wait, but watches the file without pause, so the caller learns of the
// poll within a millisecond or two.
bool wait_for_poll(WRAPPER_SLOT& slot, const std::string& mark, double deadline_s = 10) {
  std::string before = checkpoint_identity(slot);
  slot.write("tree.ckpt", mark);
  auto start = Clock::now();
  while (checkpoint_identity(slot) == before) {
    if (seconds_since(start) > deadline_s) return false;
    pause_ms(1);
  }
  return true;
}

bool send(WRAPPER_SLOT& slot, const std::string& message) {
  auto start = Clock::now();
  while (!slot.send_control(message)) {
    if (seconds_since(start) > 5) return false;
    pause_ms(5);
  }
  return true;
}

// Follows every member until each is stopped ('T') or, with `stopped` false, until none is,
// or until deadline_s has passed. Returns for each member the seconds from `from` at which it
// was first seen so (negative when never).
std::vector<double> follow_states(const std::vector<MEMBER>& tree, bool stopped, Clock::time_point from,
                                  double deadline_s) {
  std::vector<double> seen(tree.size(), -1);
  size_t left = tree.size();
  while (left > 0 && seconds_since(from) < deadline_s) {
    for (size_t i = 0; i < tree.size(); ++i) {
      if (seen[i] >= 0) continue;
      PROC_FIGURES p;
      if (look_up(tree[i], p) && (p.state == 'T') == stopped) {
        seen[i] = seconds_since(from);
        --left;
      }
    }
    pause_ms(1);
  }
  return seen;
}

int count_within(const std::vector<double>& seen, double bound_s) {
  return static_cast<int>(
      std::count_if(seen.begin(), seen.end(), [&](double s) { return s >= 0 && s <= bound_s; }));
}

double latest(const std::vector<double>& seen) {
  return seen.empty() ? 0 : *std::max_element(seen.begin(), seen.end());
}

class ProcessTreeLoad : public ::testing::TestWithParam<TREE_CASE> {};

// Suspend reaches every one of the descendants in a tree within the poll, resume continues
// them all, the CPU time reported at a checkpoint is the kernel's for the whole tree (within
// 2%, however many processes the poll reads), and quit leaves none of them running.
TEST_P(ProcessTreeLoad, SuspendResumeCpuTimeAndQuit) {
  const int kDescendants = GetParam().descendants;
  const int kFanout = GetParam().fanout;
  WRAPPER_SLOT slot;
  slot.connect_client();
  const std::string ready_dir = slot.file("ready");
  ASSERT_EQ(0, mkdir(ready_dir.c_str(), 0755));
  // Present before the task starts, so the wrapper's first sighting is behind it and every
  // later change counts as a checkpoint.
  slot.write("tree.ckpt", "0\n");
  slot.write("job.xml", job_xml(task_element(prog("rel_tree_node.sh"),
                                             ready_dir + " " + std::to_string(kDescendants) + " " +
                                                 std::to_string(kFanout) + " " + std::to_string(kBurnTicks),
                                             "<multi_process/><checkpoint_filename>tree.ckpt"
                                             "</checkpoint_filename>")));
  // Declared after the slot, so it runs first: whatever is left when the test stops early is
  // ended by pid (the wrapper, then the tree, which comes back to the test generation by
  // generation) before the slot directory goes.
  struct LEFTOVERS {
    pid_t wrapper = 0;
    ~LEFTOVERS() {
      if (wrapper > 0) WRAPPER_SLOT::end_process(wrapper);
      end_own_children();
    }
  } leftovers;
  const pid_t wrapper = slot.start();
  leftovers.wrapper = wrapper;

  // The whole tree has burned its CPU and gone idle.
  auto start = Clock::now();
  while (ready_pids(ready_dir).size() < static_cast<size_t>(kDescendants + 1) && seconds_since(start) < 120) {
    slot.serve_for(0);
  }
  std::vector<pid_t> pids = ready_pids(ready_dir);
  ASSERT_EQ(static_cast<size_t>(kDescendants + 1), pids.size());
  std::map<pid_t, pid_t> parent;
  std::vector<MEMBER> tree;
  for (pid_t pid : pids) {
    PROC_FIGURES p;
    ASSERT_TRUE(read_proc(pid, p)) << pid;
    parent[pid] = p.ppid;
    tree.push_back({pid, p.starttime, 0});
  }
  int deepest = 0, roots = 0;
  for (MEMBER& m : tree) {
    for (pid_t up = parent[m.pid]; up != wrapper; up = parent[up]) {
      ASSERT_TRUE(parent.count(up)) << m.pid << " is not in the task's tree";
      ++m.depth;
    }
    deepest = std::max(deepest, m.depth);
    if (m.depth == 0) ++roots;
  }
  ASSERT_EQ(1, roots);
  ASSERT_GE(deepest, 3) << "a tree, not only children";
  start = Clock::now();
  while (!std::all_of(tree.begin(), tree.end(), [](const MEMBER& m) {
    PROC_FIGURES p;
    return look_up(m, p) && p.state == 'S';
  })) {
    ASSERT_LT(seconds_since(start), 30) << "the tree did not go idle";
    slot.serve_for(0);
  }

  // CPU time. The wrapper samples the tree at a task checkpoint and writes the sample into
  // its own checkpoint (first start: nothing before this task). The tree is idle, so its
  // figures stand still: the kernel's account read just before the checkpoint and just after
  // it brackets the moment the wrapper sampled, and both must match the report.
  double kernel_before_s = kernel_tree_cpu_s(tree);
  ASSERT_TRUE(checkpoint_and_wait(slot, "1\n"));
  double kernel_after_s = kernel_tree_cpu_s(tree);
  int saved_tasks = -1;
  double reported_s = -1, run_time_s = -1;
  ASSERT_EQ(3, std::sscanf(slot.read("wrapper_checkpoint.txt").c_str(), "%d %lf %lf", &saved_tasks,
                           &reported_s, &run_time_s));
  EXPECT_EQ(0, saved_tasks);
  EXPECT_GT(kernel_after_s, 2.0) << "too little load to measure";
  double cpu_error = std::fabs(reported_s - kernel_after_s) / kernel_after_s;
  EXPECT_LE(cpu_error, kCpuTolerance) << "reported " << reported_s << " s, kernel " << kernel_after_s << " s";
  EXPECT_LE(std::fabs(reported_s - kernel_before_s) / kernel_before_s, kCpuTolerance)
      << "reported " << reported_s << " s, kernel before " << kernel_before_s << " s";

  // Suspend. The request is sent right after a poll (the wrapper has just written its
  // checkpoint), so it waits a whole poll interval, the longest the wrapper may take, before
  // the wrapper acts; the tick that takes the request in falls inside that interval.
  // One poll's length and one reading of the whole tree by the test, measured just before:
  // how much slower than nominal this machine is at the moment.
  ASSERT_TRUE(wait_for_poll(slot, "1b\n"));
  auto poll_start = Clock::now();
  ASSERT_TRUE(wait_for_poll(slot, "2\n"));
  const double poll_s = seconds_since(poll_start);
  auto scan_start = Clock::now();
  for (const MEMBER& m : tree) {
    PROC_FIGURES p;
    look_up(m, p);
  }
  const double scan_s = seconds_since(scan_start);
  const double suspend_bound_s = kSuspendBoundS + std::max(0.0, poll_s - 1.0) + 2 * scan_s;
  auto sent = Clock::now();
  ASSERT_TRUE(send(slot, "<suspend/>"));
  std::vector<double> stopped_at = follow_states(tree, true, sent, 10);
  int stopped_within = count_within(stopped_at, suspend_bound_s);
  EXPECT_EQ(kDescendants + 1, stopped_within) << "last stopped after " << latest(stopped_at) << " s";
  // Stopped processes stay stopped while the wrapper goes on polling.
  slot.serve_for(1.5);
  int still_stopped = 0;
  for (const MEMBER& m : tree) {
    PROC_FIGURES p;
    if (look_up(m, p) && p.state == 'T') ++still_stopped;
  }
  EXPECT_EQ(kDescendants + 1, still_stopped);

  // Resume, sent the same way.
  ASSERT_TRUE(wait_for_poll(slot, "3\n"));
  sent = Clock::now();
  ASSERT_TRUE(send(slot, "<resume/>"));
  std::vector<double> continued_at = follow_states(tree, false, sent, 10);
  int continued = count_within(continued_at, 10);
  EXPECT_EQ(kDescendants + 1, continued) << "last continued after " << latest(continued_at) << " s";

  // Quit: the wrapper terminates the task and exits with 0, without a finish file; no member
  // of the tree may outlive it. Orphans come back to the test, which reaps them.
  ASSERT_TRUE(send(slot, "<quit/>"));
  WRAPPER_RESULT r = slot.wait(wrapper, 60);
  leftovers.wrapper = 0;  // reaped by the wait
  EXPECT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code) << r.stderr_txt;
  EXPECT_FALSE(r.has_finish);
  start = Clock::now();
  int running = 0;
  do {
    for (const MEMBER& m : tree) waitpid(m.pid, nullptr, WNOHANG);
    running = static_cast<int>(std::count_if(tree.begin(), tree.end(), is_running));
    if (running > 0) pause_ms(20);
  } while (running > 0 && seconds_since(start) < 5);
  EXPECT_EQ(0, running) << "members of the tree still running after quit\n" << r.stderr_txt;
  for (const MEMBER& m : tree) {
    if (is_running(m)) kill(m.pid, SIGKILL);
  }
  EXPECT_TRUE(end_own_children());

  // The status messages carry the same checkpoint CPU time, from the checkpoint on; the later
  // checkpoints (after the suspension, the resumption) may add what the tree used since.
  std::vector<double> checkpoint_cpu = status_values(r, "checkpoint_cpu_time");
  ASSERT_FALSE(checkpoint_cpu.empty());
  EXPECT_TRUE(std::any_of(checkpoint_cpu.begin(), checkpoint_cpu.end(),
                          [&](double v) { return std::fabs(v - reported_s) <= 1e-5 * reported_s + 1e-6; }))
      << "no status carries the checkpoint's " << reported_s << " s";
  EXPECT_TRUE(std::is_sorted(checkpoint_cpu.begin(), checkpoint_cpu.end()));

  std::printf(
      "load: %d processes (task + %d descendants, %d levels below the task); stopped within "
      "%.1f s: %d (last after %.3f s); continued: %d (last after %.3f s); CPU reported %.2f s, "
      "kernel %.2f s, error %.2f%%; left running after quit: %d\n",
      kDescendants + 1, kDescendants, deepest, suspend_bound_s, stopped_within, latest(stopped_at), continued,
      latest(continued_at), reported_s, kernel_after_s, 100 * cpu_error, running);
}

INSTANTIATE_TEST_SUITE_P(Trees, ProcessTreeLoad, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TREE_CASE>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
