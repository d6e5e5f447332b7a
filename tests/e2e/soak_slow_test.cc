// Crash safety of the job runner under repeated SIGKILL: a job of five resumable tasks with an
// output archive; the wrapper is killed at seeded random moments and started again, a hundred
// times, then left to finish. After every kill the slot is examined as a new wrapper would find
// it; at the end the job must be complete, every task done once in order, the archive whole.
// What a killed wrapper leaves running (its task, which comes back to the test) is left alone:
// the next start must end it before it runs any task, so no two tasks ever run at once (each
// task holds a lock while it runs and notes when it finds the lock held).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/own_children.h"
#include "tests/support/temp_dir.h"
#include "zip/vorna_zip.h"

namespace {

using vorna_test::end_own_children;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::TempDir;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

constexpr int kKills = 100;
constexpr uint32_t kSeed = 20250611;
const char* const kTaskNames[] = {"alpha", "bravo", "charlie", "delta", "echo"};
constexpr int kTaskCount = 5;
// Steps of 0.2 s per task: long enough that most kills land while tasks run, short enough
// that the tasks are done well before the last kill, so the packing and the finish are hit too.
constexpr int kStepsPerTask = 50;
// Kill moments after the start. A fifth of them fall into the start-up (job file, first
// checkpoint, initial file list, lock, runtime). Three in ten are aimed at the moment after
// the start at which an earlier run was seen writing its checkpoint (a write recurs at about
// the same offset, as polls follow the start at one-second steps), give or take a few
// milliseconds, to land inside a write. The rest fall anywhere up to kLatestKillS. The finish
// holds a 2 s pause before its finish file, so no run can finish before its kill.
constexpr double kStartupWindowS = 0.15;
constexpr double kLatestKillS = 1.9;
constexpr double kAimBeforeS = 0.004;
constexpr double kAimAfterS = 0.012;

struct CHECKPOINT {
  bool present = false;
  bool parsed = false;  // written exactly as "%d %f %f %f\n" (or "%d %f %f\n", without a fraction)
  int tasks_completed = 0;
  double cpu_s = 0;
  double run_time_s = 0;
  std::string text;
};

CHECKPOINT read_checkpoint(const WRAPPER_SLOT& slot) {
  CHECKPOINT c;
  c.present = slot.exists("wrapper_checkpoint.txt");
  if (!c.present) return c;
  c.text = slot.read("wrapper_checkpoint.txt");
  double fraction = 0;
  int n =
      std::sscanf(c.text.c_str(), "%d %lf %lf %lf", &c.tasks_completed, &c.cpu_s, &c.run_time_s, &fraction);
  if (n < 3) return c;
  char again[256];
  if (n == 3) {
    std::snprintf(again, sizeof again, "%d %f %f\n", c.tasks_completed, c.cpu_s, c.run_time_s);
  } else {
    std::snprintf(again, sizeof again, "%d %f %f %f\n", c.tasks_completed, c.cpu_s, c.run_time_s, fraction);
  }
  c.parsed = c.text == again;
  return c;
}

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

double wall_clock_s() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Modification time of a file in wall-clock seconds; 0 when it does not exist.
double modified_s(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// True when the slot holds a file beside the checkpoint whose name begins like it (the
// wrapper's temporary) and which was written after `since_s`: the kill came between the
// temporary's creation and its rename.
bool interrupted_write(const WRAPPER_SLOT& slot, double since_s) {
  DIR* d = opendir(slot.path().c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "wrapper_checkpoint.txt" && name.compare(0, 18, "wrapper_checkpoint") == 0 &&
        modified_s(slot.file(name)) >= since_s) {
      found = true;
    }
  }
  closedir(d);
  return found;
}

// A draw in [lo, hi) from the generator's raw output, so the moments do not depend on the
// standard library's distributions.
double draw(std::mt19937& gen, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(gen()) / 4294967296.0);
}

int task_index(const std::string& name) {
  for (int i = 0; i < kTaskCount; ++i) {
    if (name == kTaskNames[i]) return i;
  }
  return -1;
}

struct LOG_LINE {
  int task = -1;
  bool started = false;  // else finished
};

std::vector<LOG_LINE> parse_log(const std::string& text) {
  std::vector<LOG_LINE> lines;
  std::istringstream in(text);
  std::string name, what;
  while (in >> name >> what) lines.push_back({task_index(name), what == "started"});
  return lines;
}

bool has_finished(const std::vector<LOG_LINE>& log, int task) {
  for (const LOG_LINE& l : log) {
    if (l.task == task && !l.started) return true;
  }
  return false;
}

struct FIGURES {
  int kills = 0;
  int aimed_kills = 0;                // aimed at the offset of an earlier checkpoint write
  int kills_inside_write = 0;         // left a temporary checkpoint file of their own run behind
  int kills_by_phase[3] = {0, 0, 0};  // tasks running, packing, finishing
  int checkpoints_read = 0;
  int checkpoints_unparsed = 0;
  std::set<int> lost;            // counted done by a checkpoint without having finished
  int finished_task_reruns = 0;  // a task before the saved index started again
  int interrupted_reruns = 0;    // the task at the saved index started again (allowed)
  int order_faults = 0;          // a task started before its predecessor finished in that run
  int kills_leaving_tasks = 0;   // the killed wrapper left processes running for the next start
  int leftover_finishes = 0;     // a task left running finished before the next start ended it
};

// Reaps what killed wrappers left (the test is its subreaper) that has ended since; returns
// how many of those processes still run.
int reap_leftovers() {
  int running = 0;
  for (pid_t pid : vorna_test::own_children()) {
    if (waitpid(pid, nullptr, WNOHANG) == 0) ++running;
  }
  return running;
}

// Checks the log lines of one wrapper run that started from checkpoint index `saved`: every
// task it starts is at or after `saved`, and each comes right after the previous one finished.
void check_run_log(const std::vector<LOG_LINE>& run, int saved, FIGURES& f) {
  int expected = saved;
  bool first = true;
  for (const LOG_LINE& l : run) {
    if (!l.started && first && l.task == saved) {
      // The task the killed wrapper left running ended on its own before this run's start
      // ended it; the checkpoint does not count it, so this run starts it again.
      ++f.leftover_finishes;
      continue;
    }
    if (!l.started) {
      if (l.task == expected) ++expected;
      continue;
    }
    if (l.task < saved) ++f.finished_task_reruns;
    if (l.task == saved && first) ++f.interrupted_reruns;
    if (l.task != expected) ++f.order_faults;
    first = false;
  }
}

// The wrapper killed with SIGKILL a hundred times at random moments loses no task, runs no
// recorded task again, always leaves a checkpoint that parses, and packs every output file.
TEST(Soak, HundredKillsLoseNothing) {
  WRAPPER_SLOT slot;
  vorna_test::OWN_CHILDREN_GUARD leftovers;
  const std::string log_name = "order.log";
  std::string tasks;
  for (const char* name : kTaskNames) {
    tasks += task_element(prog("rel_soak_task.sh"),
                          std::string(name) + " " + slot.file(log_name) + " " + std::to_string(kStepsPerTask),
                          "<checkpoint_filename>" + std::string(name) + ".ckpt</checkpoint_filename>");
  }
  slot.write("job.xml", job_xml(tasks + "<zip_output><zipfilename>results.zip</zipfilename>"
                                        "<filename>^out_</filename></zip_output>\n"));
  slot.write(log_name, "");

  auto began = std::chrono::steady_clock::now();
  std::mt19937 gen(kSeed);
  FIGURES f;
  CHECKPOINT saved;  // as the next wrapper finds it
  bool seen_checkpoint = false;
  std::vector<double> write_offsets;  // seconds after a start at which a checkpoint was written
  for (int run = 0; run < kKills; ++run) {
    size_t log_before = slot.read(log_name).size();
    double choice = draw(gen, 0, 1);
    double at_s;
    if (choice < 0.2) {
      at_s = draw(gen, 0, kStartupWindowS);
    } else if (choice < 0.5 && !write_offsets.empty()) {
      at_s = write_offsets[gen() % write_offsets.size()] + draw(gen, -kAimBeforeS, kAimAfterS);
      ++f.aimed_kills;
    } else {
      at_s = draw(gen, kStartupWindowS, kLatestKillS);
    }
    double started_wall_s = wall_clock_s();
    auto started = std::chrono::steady_clock::now();
    pid_t wrapper = slot.start();
    std::this_thread::sleep_until(started + seconds(at_s));
    int status = 0;
    ASSERT_EQ(0, waitpid(wrapper, &status, WNOHANG))
        << "run " << run << " ended by itself before its kill at " << at_s << " s\n"
        << slot.read("stderr.txt");
    WRAPPER_SLOT::end_process(wrapper);
    ++f.kills;
    if (reap_leftovers() > 0) ++f.kills_leaving_tasks;
    double written_s = modified_s(slot.file("wrapper_checkpoint.txt")) - started_wall_s;
    if (written_s > kStartupWindowS && written_s < kLatestKillS) write_offsets.push_back(written_s);
    if (interrupted_write(slot, started_wall_s)) ++f.kills_inside_write;

    CHECKPOINT now = read_checkpoint(slot);
    if (seen_checkpoint) {
      EXPECT_TRUE(now.present) << "run " << run << ": checkpoint gone";
    }
    if (now.present) {
      seen_checkpoint = true;
      ++f.checkpoints_read;
      if (!now.parsed) {
        ++f.checkpoints_unparsed;
        ADD_FAILURE() << "run " << run << ": checkpoint \"" << now.text << "\"";
        continue;
      }
      EXPECT_GE(now.tasks_completed, saved.tasks_completed) << "run " << run;
      EXPECT_LE(now.tasks_completed, kTaskCount) << "run " << run;
      EXPECT_GE(now.cpu_s, saved.cpu_s) << "run " << run;
      EXPECT_GE(now.run_time_s, saved.run_time_s) << "run " << run;
    }
    std::string log = slot.read(log_name);
    std::vector<LOG_LINE> all = parse_log(log);
    for (int i = 0; i < now.tasks_completed && i < kTaskCount; ++i) {
      if (!has_finished(all, i)) f.lost.insert(i);
    }
    check_run_log(parse_log(log.substr(log_before)), saved.tasks_completed, f);
    int phase = now.tasks_completed < kTaskCount ? 0 : slot.exists("results.zip") ? 2 : 1;
    ++f.kills_by_phase[phase];
    if (now.present) saved = now;
  }

  // Left alone, the last wrapper finishes the job.
  size_t log_before = slot.read(log_name).size();
  WRAPPER_RESULT r = slot.run({}, 120);
  // The last start ended what the last kill left; the run itself leaves nothing.
  EXPECT_EQ(0, reap_leftovers());
  ASSERT_TRUE(end_own_children());
  ASSERT_TRUE(finished_with_success(r));
  std::string log = slot.read(log_name);
  check_run_log(parse_log(log.substr(log_before)), saved.tasks_completed, f);
  CHECKPOINT last = read_checkpoint(slot);
  EXPECT_TRUE(last.parsed) << last.text;
  EXPECT_EQ(kTaskCount, last.tasks_completed);
  std::vector<LOG_LINE> all = parse_log(log);
  for (int i = 0; i < kTaskCount; ++i) {
    if (!has_finished(all, i)) f.lost.insert(i);
  }

  // Every output file, and nothing else, is in the archive, with what the task wrote.
  ASSERT_TRUE(slot.exists("results.zip"));
  TempDir unpacked;
  std::vector<std::string> target{unpacked.path()};
  ASSERT_EQ(0, vorna_zip(ARCHIVE_EXTRACT, slot.file("results.zip").c_str(), &target));
  std::set<std::string> members;
  DIR* d = opendir(unpacked.path().c_str());
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') members.insert(e->d_name);
  }
  closedir(d);
  std::set<std::string> expected;
  for (const char* name : kTaskNames) {
    std::string file = std::string("out_") + name + ".txt";
    expected.insert(file);
    EXPECT_EQ(std::string("output of ") + name + "\n", unpacked.read(file)) << file;
  }
  EXPECT_EQ(expected, members);

  const std::string overlaps = slot.exists("overlap.log") ? slot.read("overlap.log") : "";
  EXPECT_EQ("", overlaps) << "tasks that found another running";
  double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "soak: %d kills survived (%d while tasks ran, %d while packing, %d while finishing; "
      "%d aimed at checkpoint writes, %d inside one); %d checkpoints read, %d unparsed; "
      "tasks lost %zu; finished tasks rerun %d; interrupted task rerun %d times; "
      "order faults %d; %d kills left the task running for the next start to end (%d of those "
      "tasks finished first); tasks that found another running: %d; %.0f s\n",
      f.kills, f.kills_by_phase[0], f.kills_by_phase[1], f.kills_by_phase[2], f.aimed_kills,
      f.kills_inside_write, f.checkpoints_read, f.checkpoints_unparsed, f.lost.size(), f.finished_task_reruns,
      f.interrupted_reruns, f.order_faults, f.kills_leaving_tasks, f.leftover_finishes,
      static_cast<int>(std::count(overlaps.begin(), overlaps.end(), '\n')), took_s);
  EXPECT_EQ(0, f.checkpoints_unparsed);
  EXPECT_TRUE(f.lost.empty());
  EXPECT_EQ(0, f.finished_task_reruns);
  EXPECT_EQ(0, f.order_faults);
  // The kills did leave running tasks for the restarts to end.
  EXPECT_GT(f.kills_leaving_tasks, 0);
}

}  // namespace
