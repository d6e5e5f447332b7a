// The job runner's own cost, measured on the real wrapper binary beside the supervisor a user
// would pick instead (coreutils' `timeout`, which does nothing but wait):
//   wrapper_bench overhead WRAPPER [SESSIONS] [SECONDS] [RHYTHM]
//     SESSIONS wrappers under the client emulator (heartbeats every second) and as many
//     `timeout 60 sleep 60`, started alternately and run side by side, each supervising a task
//     that sleeps SECONDS; the supervisor's own CPU time (its /proc/<pid>/stat, all threads, not
//     the task's) and peak resident size (VmHWM) are sampled until just before the task ends.
//     After the first 5 s (the start-up) also the idle cost: the context switches of all the
//     supervisor's threads per second (each wake-up of a sleeping thread is one) and their run
//     time from schedstat, beside as many RHYTHM programs (rhythm_bench: nothing but a 0.1 s
//     tick and a 1 s sleep), each started with a wrapper and sampled at the same moments.
//   wrapper_bench tree WRAPPER TREE_TASK RHYTHM [SECONDS] [N...]
//     One wrapper under the emulator for each N (default 1, 250 and 1000), each running
//     TREE_TASK (tree_task_bench) with N processes in the task's tree for SECONDS (default 60),
//     and one RHYTHM program, side by side; the run time of all threads of each (schedstat) in
//     the same window, from a third of the run (the trees are up) to its end.
//   wrapper_bench startup WRAPPER STAMP [REPS]
//     From the supervisor's exec to the task's exec, the wrapper standalone (no client) against
//     `timeout`, alternating; the task is STAMP, which writes the clock as its first act.
//   wrapper_bench startup-static WRAPPER STAMP [REPS]
//     The same for a static release file, whose goal is `timeout`'s time.
//   wrapper_bench accuracy WRAPPER BURN [REPS]
//     A task tree that burns a known amount of CPU under the emulator; the CPU time the wrapper
//     reports (its last status message) against the kernel's account of the same tree.
//   wrapper_bench latency WRAPPER TERM_STAMP [REQUESTS] [STOPPED]
//     A multi_process task of four processes (TERM_STAMP with three children) beside a daemon
//     under the emulator: REQUESTS suspends and as many resumes, each after a pause of random
//     length (so requests land at every point of the wrapper's poll), timed from the request
//     landing in the mailbox to all five processes stopped (state T) or all running again; then
//     REQUESTS runs ended by a quit, timed from the request to the task's SIGTERM (the stamp
//     TERM_STAMP writes as it takes the signal). STOPPED (default 5) is how many of the five a
//     suspend must stop, for a wrapper that leaves the daemon running (4).
//   wrapper_bench confine WRAPPER STAMP FILE_TASK [REPS]
//     The same job with and without <confine/>, alternating, the wrapper standalone: from the
//     wrapper's exec to the task's exec with STAMP (the cost of making and applying the rules),
//     and the seconds FILE_TASK (file_task_bench) takes for 20000 rounds of file work in the slot.
// Each prints free-text lines and "ROW|" lines for bench/run.sh.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/perf_common.h"
#include "lib/system/process_table.h"
#include "tools/emulator/client_session.h"

namespace {

std::string make_temp_dir() {
  char templ[] = "/tmp/wrapper_bench_XXXXXX";
  if (mkdtemp(templ) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  return templ;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr || fputs(text.c_str(), f) < 0 || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

void remove_tree(const std::string& dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

std::string job_xml(const std::string& application, const std::string& command_line) {
  return "<job_desc>\n  <task>\n    <application>" + application + "</application>\n    <command_line>" +
         command_line + "</command_line>\n  </task>\n</job_desc>\n";
}

// What /proc says about one supervisor process.
struct USAGE_SAMPLE {
  bool ok = false;
  double stat_cpu_s = 0;   // utime + stime of /proc/<pid>/stat (clock ticks: 10 ms steps)
  double sched_cpu_s = 0;  // the threads' run time from schedstat (nanoseconds)
  double hwm_kib = 0;      // VmHWM of /proc/<pid>/status
  // Context switches of all the threads (voluntary + involuntary of each task/<tid>/status):
  // every wake-up of a sleeping thread ends in one.
  double switches = 0;
};

// The number after `key` in a /proc status text; 0 without it.
double status_field(const std::string& status, const char* key) {
  size_t at = status.find(key);
  return at == std::string::npos ? 0 : atof(status.c_str() + at + strlen(key));
}

USAGE_SAMPLE sample_usage(pid_t pid) {
  USAGE_SAMPLE s;
  std::string dir = "/proc/" + std::to_string(pid);
  PROC_STAT ps;
  if (read_proc_stat(pid, ps) != 0 || ps.state == 'Z') return s;
  s.stat_cpu_s = static_cast<double>(ps.utime + ps.stime) / 100.0;
  std::string status = read_file(dir + "/status");
  size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return s;
  s.hwm_kib = atof(status.c_str() + at + 6);
  if (DIR* d = opendir((dir + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string task = dir + "/task/" + e->d_name;
      std::string sched = read_file(task + "/schedstat");
      s.sched_cpu_s += atof(sched.c_str()) * 1e-9;
      std::string thread_status = read_file(task + "/status");
      s.switches += status_field(thread_status, "\nvoluntary_ctxt_switches:") +
                    status_field(thread_status, "\nnonvoluntary_ctxt_switches:");
    }
    closedir(d);
  }
  s.ok = true;
  return s;
}

// Starts argv with output to /dev/null, in dir when not empty.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir, double* exec_at = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (exec_at != nullptr) *exec_at = perf::now_s();
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid up to deadline_s; kills it by its pid when it is still there. True when it
// ended by itself with status 0.
bool reap(pid_t pid, double deadline_s) {
  double end = perf::now_s() + deadline_s;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w < 0) return false;
    if (perf::now_s() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(5000);
  }
}

SESSION_OPTIONS session_options(const std::string& root, const std::string& name, const std::string& wrapper,
                                const std::string& job, double deadline_s) {
  SESSION_OPTIONS o;
  o.slot.job_dir = root + "/" + name + "_job";
  o.slot.slot_dir = root + "/" + name + "_slot";
  o.slot.project_dir = root + "/" + name + "_project";
  mkdir(o.slot.job_dir.c_str(), 0755);
  write_file(o.slot.job_dir + "/job.xml", job);
  o.wrapper = wrapper;
  o.heartbeat = true;
  o.deadline_s = deadline_s;
  return o;
}

// Run time (schedstat, seconds a second) and wake-ups a second between two samples; 0 when
// either is missing.
double run_rate(const USAGE_SAMPLE& early, double early_at, const USAGE_SAMPLE& late, double late_at) {
  const double span = late_at - early_at;
  return early.ok && late.ok && early_at > 0 && span > 0 ? (late.sched_cpu_s - early.sched_cpu_s) / span : 0;
}
double wake_rate(const USAGE_SAMPLE& early, double early_at, const USAGE_SAMPLE& late, double late_at) {
  const double span = late_at - early_at;
  return early.ok && late.ok && early_at > 0 && span > 0 ? (late.switches - early.switches) / span : 0;
}

int overhead(const std::string& wrapper, int sessions, double seconds, const std::string& rhythm) {
  std::string root = make_temp_dir();
  std::string secs = std::to_string(static_cast<int>(seconds));
  std::vector<std::unique_ptr<CLIENT_SESSION>> runs;
  std::vector<pid_t> timeouts, rhythms;
  std::vector<double> timeout_start;
  for (int i = 0; i < sessions; ++i) {
    auto s = std::make_unique<CLIENT_SESSION>(session_options(root, "overhead" + std::to_string(i), wrapper,
                                                              job_xml("/bin/sleep", secs), seconds + 60));
    std::string error;
    if (s->start(error) != 0) {
      fprintf(stderr, "overhead: the emulator could not start the wrapper: %s\n", error.c_str());
      return 1;
    }
    runs.push_back(std::move(s));
    if (!rhythm.empty()) rhythms.push_back(spawn({rhythm, secs}, root));
    timeout_start.push_back(perf::now_s());
    timeouts.push_back(spawn({"timeout", secs, "/bin/sleep", secs}, root));
  }
  // The rhythm programs, sampled at the same moments as their wrappers.
  std::vector<USAGE_SAMPLE> bare(sessions), bare_early(sessions);
  std::vector<USAGE_SAMPLE> ours(sessions), theirs(sessions), ours_early(sessions), theirs_early(sessions);
  std::vector<double> ours_at(sessions), theirs_at(sessions), ours_early_at(sessions),
      theirs_early_at(sessions);
  const double steady_from = 5;       // start-up is over by then
  double window_end = seconds - 0.3;  // the tasks end at `seconds`; sample only before that
  double next_sample = 0;
  for (;;) {
    for (auto& s : runs) s->step(0.005);
    double t = runs[0]->elapsed_s();
    if (t >= next_sample) {
      next_sample = t + 0.5;
      for (int i = 0; i < sessions; ++i) {
        double e = runs[i]->elapsed_s();
        if (e < window_end) {
          USAGE_SAMPLE u = sample_usage(runs[i]->wrapper_pid());
          USAGE_SAMPLE b = rhythms.empty() ? USAGE_SAMPLE() : sample_usage(rhythms[i]);
          const bool early = u.ok && e >= steady_from && ours_early_at[i] == 0;
          if (u.ok) ours[i] = u, ours_at[i] = e, bare[i] = b;
          if (early) ours_early[i] = u, ours_early_at[i] = e, bare_early[i] = b;
        }
        e = perf::now_s() - timeout_start[i];
        if (e < window_end) {
          USAGE_SAMPLE u = sample_usage(timeouts[i]);
          if (u.ok) theirs[i] = u, theirs_at[i] = e;
          if (u.ok && e >= steady_from && theirs_early_at[i] == 0) {
            theirs_early[i] = u, theirs_early_at[i] = e;
          }
        }
      }
    }
    bool done = true;
    for (int i = 0; i < sessions; ++i) {
      done = done && runs[i]->elapsed_s() >= window_end && perf::now_s() - timeout_start[i] >= window_end;
    }
    if (done) break;
  }
  bool all_ok = true;
  std::vector<double> cpu_ours, cpu_theirs, sched_ours, sched_theirs, rss_ours, rss_theirs;
  std::vector<double> steady_ours, steady_theirs, wakeups_ours, wakeups_theirs;
  std::vector<double> steady_bare, wakeups_bare, steady_ratios;
  for (int i = 0; i < sessions; ++i) {
    const SESSION_RESULT& r = runs[i]->finish();
    bool timeout_ok = reap(timeouts[i], 10);
    if (!rhythms.empty()) {
      const bool rhythm_ok = reap(rhythms[i], 10);
      const double b = run_rate(bare_early[i], ours_early_at[i], bare[i], ours_at[i]);
      const double bw = wake_rate(bare_early[i], ours_early_at[i], bare[i], ours_at[i]);
      const double w = run_rate(ours_early[i], ours_early_at[i], ours[i], ours_at[i]);
      printf("overhead run %d, the same window: bare rhythm program%s %.2f wake-ups/s, %.4f%% of a core\n", i,
             rhythm_ok ? "" : " (did not end by itself)", bw, b * 100);
      if (rhythm_ok && b > 0 && w > 0) {
        steady_bare.push_back(b), wakeups_bare.push_back(bw), steady_ratios.push_back(w / b);
      }
    }
    // `timeout` ends with 124 when it had to stop the task; the task ending first gives 0.
    const double span = ours_early_at[i] > 0 ? ours_at[i] - ours_early_at[i] : 0;
    const double steady = span > 0 ? (ours[i].sched_cpu_s - ours_early[i].sched_cpu_s) / span : 0;
    const double wakeups = span > 0 ? (ours[i].switches - ours_early[i].switches) / span : 0;
    const double anchor_span = theirs_at[i] - theirs_early_at[i];
    const double anchor_steady = theirs_early_at[i] > 0 && anchor_span > 0
                                     ? (theirs[i].sched_cpu_s - theirs_early[i].sched_cpu_s) / anchor_span
                                     : 0;
    const double anchor_wakeups = theirs_early_at[i] > 0 && anchor_span > 0
                                      ? (theirs[i].switches - theirs_early[i].switches) / anchor_span
                                      : 0;
    printf(
        "overhead run %d, after the first %.1f s: wrapper %.2f wake-ups/s (context switches of "
        "all its threads), %.4f%% of a core (schedstat) | timeout %.2f wake-ups/s, %.4f%%\n",
        i, steady_from, wakeups, steady * 100, anchor_wakeups, anchor_steady * 100);
    printf(
        "overhead run %d: wrapper exit %d after %zu status messages; wrapper CPU %.3f s "
        "(schedstat %.4f s, of it %.4f s in the first %.1f s; %.4f%% of a core after that) in "
        "%.1f s, VmHWM %.0f KiB | timeout%s CPU %.3f s (schedstat %.4f s) in %.1f s, VmHWM %.0f KiB\n",
        i, r.exit_code, r.statuses.size(), ours[i].stat_cpu_s, ours[i].sched_cpu_s, ours_early[i].sched_cpu_s,
        ours_early_at[i], steady * 100, ours_at[i], ours[i].hwm_kib,
        timeout_ok ? "" : " (ended by its limit)", theirs[i].stat_cpu_s, theirs[i].sched_cpu_s, theirs_at[i],
        theirs[i].hwm_kib);
    if (!r.exited || r.exit_code != 0 || r.statuses.empty() || !ours[i].ok || ours_at[i] <= 0) {
      all_ok = false;
      fprintf(stderr, "overhead: wrapper run %d did not go as expected:\n%s\n%s\n", i, r.console.c_str(),
              r.stderr_txt.c_str());
      continue;
    }
    cpu_ours.push_back(ours[i].stat_cpu_s / ours_at[i]);
    if (span > 0) steady_ours.push_back(steady), wakeups_ours.push_back(wakeups);
    if (anchor_span > 0 && theirs_early_at[i] > 0) {
      steady_theirs.push_back(anchor_steady), wakeups_theirs.push_back(anchor_wakeups);
    }
    sched_ours.push_back(ours[i].sched_cpu_s / ours_at[i]);
    rss_ours.push_back(ours[i].hwm_kib / 1024);
    if (theirs_at[i] > 0) {
      cpu_theirs.push_back(theirs[i].stat_cpu_s / theirs_at[i]);
      sched_theirs.push_back(theirs[i].sched_cpu_s / theirs_at[i]);
      rss_theirs.push_back(theirs[i].hwm_kib / 1024);
    }
  }
  runs.clear();
  remove_tree(root);
  if (cpu_ours.empty()) return 1;
  double c = perf::median(cpu_ours) * 100, ct = perf::median(cpu_theirs) * 100;
  double sc = perf::median(sched_ours) * 100, sct = perf::median(sched_theirs) * 100;
  double m = perf::median(rss_ours), mt = perf::median(rss_theirs);
  char ours_text[128], anchor_text[160];
  snprintf(ours_text, sizeof ours_text, "%.3f%% of a core (schedstat %.4f%%)", c, sc);
  snprintf(anchor_text, sizeof anchor_text, "timeout: %.3f%% (schedstat %.4f%%); floor 0", ct, sct);
  perf::row("Overhead while a " + secs + " s task sleeps: supervisor CPU", ours_text, anchor_text,
            perf::ratio_text(sc, sct), "<= 0.1% of one core", perf::verdict(c <= 0.1 && sc <= 0.1));
  // The idle cost once the start-up is over: how often the wrapper's threads wake, and what
  // they run, while the task does nothing.
  const double w = perf::median(wakeups_ours), wt = perf::median(wakeups_theirs);
  const double st = perf::median(steady_ours) * 100, stt = perf::median(steady_theirs) * 100;
  char wake_text[64], wake_anchor[96], idle_text[64], idle_anchor[192];
  snprintf(wake_text, sizeof wake_text, "%.2f /s", w);
  snprintf(wake_anchor, sizeof wake_anchor, "timeout: %.2f /s; floor 0", wt);
  snprintf(idle_text, sizeof idle_text, "%.4f%% of a core", st);
  snprintf(idle_anchor, sizeof idle_anchor, "timeout: %.4f%%; floor 0", stt);
  if (steady_ratios.empty()) {
    perf::row("Idle cost while a " + secs + " s task sleeps: wake-ups of all the wrapper's threads",
              wake_text, wake_anchor, perf::ratio_text(w, wt), "<= 11 /s",
              perf::verdict(!wakeups_ours.empty() && w <= 11));
    perf::row("Idle cost while a " + secs + " s task sleeps: run time (schedstat, after start-up)", idle_text,
              idle_anchor, "-", "<= 1.15x the bare rhythm program", "NO (no rhythm program ran)");
  } else {
    // Beside the bare rhythm program, in the same windows; the ratio is the median of the pairs'.
    const double bw = perf::median(wakeups_bare), bs = perf::median(steady_bare) * 100;
    const double ratio = perf::median(steady_ratios);
    snprintf(wake_anchor, sizeof wake_anchor, "bare rhythm program: %.2f /s; timeout: %.2f /s", bw, wt);
    // One pair's ratio spreads widely here (which CPU each thread lands on), so the spread and
    // the ratio of the two medians are shown beside the verdict's median of the pairs' ratios.
    const auto [lowest, highest] = std::minmax_element(steady_ratios.begin(), steady_ratios.end());
    snprintf(idle_anchor, sizeof idle_anchor,
             "bare rhythm program: %.4f%% (%zu pairs' ratios %.2fx to %.2fx; ratio of the medians %.2fx)", bs,
             steady_ratios.size(), *lowest, *highest, bs > 0 ? st / bs : 0.0);
    char ratio_text[32];
    snprintf(ratio_text, sizeof ratio_text, "%.2fx", ratio);
    perf::row("Idle cost while a " + secs + " s task sleeps: wake-ups of all the wrapper's threads",
              wake_text, wake_anchor, perf::ratio_text(w, bw), "<= 11 /s",
              perf::verdict(!wakeups_ours.empty() && w <= 11));
    perf::row(
        "Idle cost while a " + secs + " s task sleeps: run time of all threads (schedstat, after start-up)",
        idle_text, idle_anchor, ratio_text, "<= 1.15x the bare rhythm program", perf::verdict(ratio <= 1.15));
  }
  perf::row("Overhead while a " + secs + " s task sleeps: supervisor peak RSS", perf::fmt(m, "MiB"),
            "timeout: " + perf::fmt(mt, "MiB") + "; floor 0", perf::ratio_text(m, mt), "<= 8 MiB",
            perf::verdict(m <= 8));
  return all_ok ? 0 : 1;
}

// The poll's cost with big trees: a wrapper for each size, one bare rhythm program, all sampled
// at the same moments.
int tree(const std::string& wrapper, const std::string& tree_task, const std::string& rhythm, double seconds,
         std::vector<int> sizes) {
  if (sizes.empty()) sizes = {1, 250, 1000};
  std::string root = make_temp_dir();
  const std::string secs = std::to_string(static_cast<int>(seconds));
  std::vector<std::unique_ptr<CLIENT_SESSION>> runs;
  for (int n : sizes) {
    auto s = std::make_unique<CLIENT_SESSION>(
        session_options(root, "tree" + std::to_string(n), wrapper,
                        job_xml(tree_task, std::to_string(n) + " " + secs), seconds + 60));
    std::string error;
    if (s->start(error) != 0) {
      fprintf(stderr, "tree: the emulator could not start the wrapper: %s\n", error.c_str());
      return 1;
    }
    runs.push_back(std::move(s));
  }
  const pid_t bare = spawn({rhythm, secs}, root);
  const double t0 = perf::now_s();
  const double steady_from = seconds / 3, window_end = seconds - 1;
  std::vector<USAGE_SAMPLE> early(sizes.size() + 1), late(sizes.size() + 1);
  double early_at = 0, late_at = 0, next_sample = 0;
  auto sample_all = [&](std::vector<USAGE_SAMPLE>& into) {
    for (size_t i = 0; i < sizes.size(); ++i) into[i] = sample_usage(runs[i]->wrapper_pid());
    into[sizes.size()] = sample_usage(bare);
  };
  for (;;) {
    for (auto& s : runs) s->step(0.005);
    const double t = perf::now_s() - t0;
    if (t >= window_end) break;
    if (t < next_sample) continue;
    next_sample = t + 0.5;
    if (t >= steady_from && early_at == 0) {
      sample_all(early);
      early_at = t;
    } else if (early_at > 0) {
      sample_all(late);
      late_at = t;
    }
  }
  bool all_ok = reap(bare, 10);
  std::vector<double> rate(sizes.size() + 1);
  for (size_t i = 0; i <= sizes.size(); ++i) rate[i] = run_rate(early[i], early_at, late[i], late_at);
  const double bare_rate = rate[sizes.size()];
  printf("tree: window %.1f s to %.1f s; bare rhythm program %.4f%% of a core\n", early_at, late_at,
         bare_rate * 100);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const SESSION_RESULT& r = runs[i]->finish();
    const bool ok = r.exited && r.exit_code == 0 && !r.statuses.empty() && rate[i] > 0;
    printf("tree: %d processes in the task's tree: wrapper %.4f%% of a core (%s)\n", sizes[i], rate[i] * 100,
           ok ? "ran as expected" : "FAILED");
    if (!ok) {
      all_ok = false;
      fprintf(stderr, "tree: the wrapper with %d processes did not go as expected:\n%s\n%s\n", sizes[i],
              r.console.c_str(), r.stderr_txt.c_str());
    }
  }
  runs.clear();
  remove_tree(root);
  if (!all_ok || bare_rate <= 0) return 1;
  // The smallest tree is the base: what more processes add to a poll (one a second), per process.
  std::string per_process, big_anchor;
  double big = -1, big_rate = 0;
  int big_n = 0;
  for (size_t i = 1; i < sizes.size(); ++i) {
    const double us = (rate[i] - rate[0]) / (sizes[i] - sizes[0]) * 1e6;
    char part[96];
    snprintf(part, sizeof part, "%s%d: %.2f us", per_process.empty() ? "" : "; ", sizes[i], us);
    per_process += part;
    if (sizes[i] > big_n) big_n = sizes[i], big = (rate[i] - bare_rate) * 100, big_rate = rate[i] * 100;
  }
  char ours_text[96], anchor_text[160];
  snprintf(ours_text, sizeof ours_text, "%.3f%% of a core (the wrapper %.3f%%)", big, big_rate);
  snprintf(anchor_text, sizeof anchor_text, "bare rhythm program: %.4f%%; the wrapper with %d: %.4f%%",
           bare_rate * 100, sizes[0], rate[0] * 100);
  perf::row(
      "Poll with " + std::to_string(big_n) +
          " processes in the task's tree: the wrapper's run time above the bare rhythm program (schedstat)",
      ours_text, anchor_text, perf::ratio_text(big_rate, bare_rate * 100), "<= 0.5% of a core",
      perf::verdict(big >= 0 && big <= 0.5));
  perf::row(
      "Poll cost per process in the task's tree, above the " + std::to_string(sizes[0]) + "-process task",
      per_process + " a process a poll", "-", "-", "grows linearly (no goal per process)", "-");
  return 0;
}

int startup(const std::string& wrapper, const std::string& stamp, int reps, bool release_file) {
  std::string root = make_temp_dir();
  // The exec moment is written by the child just before its exec, into memory shared with us.
  double* exec_at = static_cast<double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::vector<double> ours, theirs, direct;
  auto stamped = [](const std::string& file) {
    std::string t = read_file(file);
    return t.empty() ? -1.0 : static_cast<double>(atoll(t.c_str())) * 1e-9;
  };
  for (int r = 0; r < reps; ++r) {
    std::string slot = root + "/startup" + std::to_string(r);
    mkdir(slot.c_str(), 0755);
    std::string file = slot + "/stamp.txt";
    write_file(slot + "/job.xml", job_xml(stamp, file));
    pid_t pid = spawn({wrapper}, slot, exec_at);
    bool ok = reap(pid, 60);
    double t = stamped(file);
    if (!ok || t < 0) {
      fprintf(stderr, "startup: the wrapper run %d failed:\n%s\n", r,
              read_file(slot + "/stderr.txt").c_str());
      remove_tree(root);
      return 1;
    }
    ours.push_back(t - *exec_at);

    std::string file2 = slot + "/stamp_timeout.txt";
    pid = spawn({"timeout", "60", stamp, file2}, slot, exec_at);
    ok = reap(pid, 60);
    t = stamped(file2);
    if (!ok || t < 0) {
      fprintf(stderr, "startup: timeout run %d failed\n", r);
      remove_tree(root);
      return 1;
    }
    theirs.push_back(t - *exec_at);

    // The floor: the task exec'd directly, with no supervisor between.
    std::string file3 = slot + "/stamp_direct.txt";
    pid = spawn({stamp, file3}, slot, exec_at);
    ok = reap(pid, 60);
    t = stamped(file3);
    if (!ok || t < 0) {
      fprintf(stderr, "startup: direct run %d failed\n", r);
      remove_tree(root);
      return 1;
    }
    direct.push_back(t - *exec_at);
  }
  remove_tree(root);
  double a = perf::median(ours) * 1e3, b = perf::median(theirs) * 1e3, d = perf::median(direct) * 1e3;
  printf(
      "startup: wrapper exec to task exec median %.3f ms (min %.3f, max %.3f); timeout %.3f ms; "
      "direct exec of the task %.3f ms; %d repetitions\n",
      a, *std::min_element(ours.begin(), ours.end()) * 1e3, *std::max_element(ours.begin(), ours.end()) * 1e3,
      b, d, reps);
  const std::string anchor = "timeout: " + perf::fmt(b, "ms") + "; task exec alone: " + perf::fmt(d, "ms");
  if (release_file) {
    perf::row("Start-up: static release file, exec to task exec, standalone", perf::fmt(a, "ms"), anchor,
              perf::ratio_text(a, b), "<= 1.0x timeout", perf::verdict(a <= b));
  } else {
    perf::row("Start-up: wrapper exec to task exec, standalone", perf::fmt(a, "ms"), anchor,
              perf::ratio_text(a, b), "< 5 ms", perf::verdict(a < 5));
  }
  return 0;
}

// job_xml with <confine/> as the first child of job_desc when confined.
std::string confined_job(const std::string& job, bool confined) {
  if (!confined) return job;
  const std::string open = "<job_desc>\n";
  return open + "  <confine/>\n" + job.substr(open.size());
}

int confine(const std::string& wrapper, const std::string& stamp, const std::string& files_task, int reps) {
  const int rounds = 20000;
  std::string root = make_temp_dir();
  double* exec_at = static_cast<double*>(
      mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::vector<double> launch[2], files[2];
  for (int r = 0; r < reps; ++r) {
    for (int confined = 0; confined < 2; ++confined) {
      std::string slot = root + "/confine" + std::to_string(r) + (confined ? "c" : "u");
      mkdir(slot.c_str(), 0755);
      write_file(slot + "/job.xml", confined_job(job_xml(stamp, slot + "/stamp.txt"), confined));
      pid_t pid = spawn({wrapper}, slot, exec_at);
      const bool ended = reap(pid, 60);
      const std::string stamp_text = read_file(slot + "/stamp.txt");
      if (!ended || stamp_text.empty()) {
        fprintf(stderr, "confine: the launch run %d failed:\n%s\n", r,
                read_file(slot + "/stderr.txt").c_str());
        remove_tree(root);
        return 1;
      }
      launch[confined].push_back(static_cast<double>(atoll(stamp_text.c_str())) * 1e-9 - *exec_at);
      std::string log = read_file(slot + "/stderr.txt");
      if (confined && log.find("): confined: ") == std::string::npos) {
        fprintf(stderr, "confine: the job did not run confined:\n%s\n", log.c_str());
        remove_tree(root);
        return 1;
      }

      const std::string work = slot + "/work";
      mkdir(work.c_str(), 0755);
      write_file(work + "/job.xml",
                 confined_job(job_xml(files_task, std::to_string(rounds) + " took.txt"), confined));
      pid = spawn({wrapper}, work);
      const std::string took = reap(pid, 120) ? read_file(work + "/took.txt") : "";
      if (took.empty()) {
        fprintf(stderr, "confine: the file run %d failed:\n%s\n", r, read_file(work + "/stderr.txt").c_str());
        remove_tree(root);
        return 1;
      }
      files[confined].push_back(atof(took.c_str()));
    }
  }
  remove_tree(root);
  const double lu = perf::median(launch[0]) * 1e3, lc = perf::median(launch[1]) * 1e3;
  const double fu = perf::median(files[0]), fc = perf::median(files[1]);
  printf(
      "confine: exec to task exec median %.3f ms confined, %.3f ms unconfined; %d rounds of file work "
      "median %.4f s confined, %.4f s unconfined; %d repetitions\n",
      lc, lu, rounds, fc, fu, reps);
  perf::row("Confinement: launch, wrapper exec to task exec, standalone", perf::fmt(lc, "ms"),
            "without <confine/>: " + perf::fmt(lu, "ms"), perf::ratio_text(lc, lu), "< 1 ms more",
            perf::verdict(lc - lu < 1));
  perf::row("Confinement: file-heavy task (20000 rounds of create, write, rename, stat, read, unlink)",
            perf::fmt(fc, "s"), "without <confine/>: " + perf::fmt(fu, "s"), perf::ratio_text(fc, fu),
            "<= 1.10x", perf::verdict(fc <= fu * 1.10));
  return 0;
}

int accuracy(const std::string& wrapper, const std::string& burn, int reps) {
  const double per_process_s = 1.0;
  const int children = 2;  // each with a grandchild: five processes
  std::string root = make_temp_dir();
  std::vector<double> errors, reported_all, kernel_all;
  for (int r = 0; r < reps; ++r) {
    std::string name = "accuracy" + std::to_string(r);
    std::string result = root + "/" + name + "_burn.txt";
    char args[512];
    snprintf(args, sizeof args, "%.1f %d %s", per_process_s, children, result.c_str());
    CLIENT_SESSION s(session_options(root, name, wrapper, job_xml(burn, args), 120));
    std::string error;
    if (s.start(error) != 0) {
      fprintf(stderr, "accuracy: the emulator could not start the wrapper: %s\n", error.c_str());
      return 1;
    }
    const SESSION_RESULT& res = s.finish();
    double user = 0, sys = 0;
    std::string k = read_file(result);
    if (!res.exited || res.exit_code != 0 || res.statuses.empty() ||
        sscanf(k.c_str(), "%lf %lf", &user, &sys) != 2) {
      fprintf(stderr, "accuracy: run %d did not go as expected:\n%s\n%s\n", r, res.console.c_str(),
              res.stderr_txt.c_str());
      remove_tree(root);
      return 1;
    }
    double reported = res.statuses.back().current_cpu_time;
    double kernel = user + sys;
    std::string line;
    size_t at = res.stderr_txt.find("exited; CPU time ");
    if (at != std::string::npos) line = res.stderr_txt.substr(at, res.stderr_txt.find('\n', at) - at);
    printf(
        "accuracy run %d: last status current_cpu_time %.6f s; kernel user %.6f + system %.6f = "
        "%.6f s; log: %s\n",
        r, reported, user, sys, kernel, line.c_str());
    errors.push_back((reported - kernel) / kernel * 100);
    reported_all.push_back(reported);
    kernel_all.push_back(kernel);
  }
  remove_tree(root);
  double worst = 0;
  for (double e : errors) worst = std::max(worst, e < 0 ? -e : e);
  double e = perf::median(errors);
  char ours_text[96], anchor_text[96];
  snprintf(ours_text, sizeof ours_text, "%.3f s (%+.2f%%; worst %.2f%%)", perf::median(reported_all), e,
           worst);
  snprintf(anchor_text, sizeof anchor_text, "kernel (getrusage of the tree): %.3f s",
           perf::median(kernel_all));
  perf::row("CPU accounting, 5-process tree burning 5 s", ours_text, anchor_text,
            perf::ratio_text(perf::median(reported_all), perf::median(kernel_all)), "within 1%",
            perf::verdict(worst <= 1.0));
  return 0;
}

// The processes below the wrapper that have not ended, and how many of them are stopped.
void job_states(pid_t wrapper, int& processes, int& stopped) {
  std::vector<TREE_PROCESS> tree;
  list_process_tree(wrapper, tree);
  processes = stopped = 0;
  for (const TREE_PROCESS& t : tree) {
    if (t.state == 'Z') continue;
    ++processes;
    if (t.state == 'T' || t.state == 't') ++stopped;
  }
}

// Serves the session (heartbeats, mailboxes) for `seconds`.
void serve(CLIENT_SESSION& s, double seconds) {
  const double until = perf::now_s() + seconds;
  while (perf::now_s() < until && s.running()) s.step(std::min(0.05, std::max(0.0, until - perf::now_s())));
}

// Waits, serving the session, until done() holds, checking every millisecond; the seconds from
// `from` to the first check that found it, or -1 after `limit_s`.
template <typename DONE>
double time_until(CLIENT_SESSION& s, double from, double limit_s, DONE done) {
  double next_step = perf::now_s() + 0.05;
  for (;;) {
    const double now = perf::now_s();
    if (done()) return now - from;
    if (now - from > limit_s || !s.running()) return -1;
    if (now >= next_step) {
      s.step(0);
      next_step = now + 0.05;
    }
    usleep(1000);
  }
}

// A random pause of 0.05 to 1.05 s: a request lands anywhere within the wrapper's second.
double random_pause(unsigned& seed) { return 0.05 + static_cast<double>(rand_r(&seed) % 1000) / 1000.0; }

void latency_row(const std::string& figure, std::vector<double> v, int wanted) {
  std::sort(v.begin(), v.end());
  const double slowest = v.empty() ? 0 : v.back();
  const double med = perf::median(v);
  char ours[128];
  snprintf(ours, sizeof ours, "median %s, slowest %s (%zu of %d)", perf::fmt(med, "s").c_str(),
           perf::fmt(slowest, "s").c_str(), v.size(), wanted);
  perf::row(figure, ours, "-", "-", "median <= 0.15 s, slowest <= 0.3 s",
            perf::verdict(static_cast<int>(v.size()) == wanted && med <= 0.15 && slowest <= 0.3));
}

int latency(const std::string& wrapper, const std::string& stamp, int requests, int to_stop) {
  const int kProcesses = 5;   // the task, its three children, the daemon
  const double kLimitS = 30;  // a request that takes longer counts as lost
  std::string root = make_temp_dir();
  auto job = [&](const std::string& name) {
    return "<job_desc>\n  <task>\n    <application>" + stamp + "</application>\n    <command_line>" + root +
           "/" + name + "_daemon.stamp 0</command_line>\n    <daemon/>\n  </task>\n  <task>\n" +
           "    <application>" + stamp + "</application>\n    <command_line>" + root + "/" + name +
           "_task.stamp 3</command_line>\n    <multi_process/>\n  </task>\n</job_desc>\n";
  };
  auto all_there = [&](CLIENT_SESSION& s) {
    return time_until(s, perf::now_s(), kLimitS, [&] {
             int n = 0, stopped = 0;
             job_states(s.wrapper_pid(), n, stopped);
             return n == kProcesses;
           }) >= 0;
  };
  unsigned seed = 20270103;
  std::vector<double> suspends, resumes, quits;
  {
    CLIENT_SESSION s(session_options(root, "control", wrapper, job("control"), 3600));
    std::string error;
    if (s.start(error) != 0 || !all_there(s)) {
      fprintf(stderr, "latency: the job did not start: %s\n", error.c_str());
      remove_tree(root);
      return 1;
    }
    for (int i = 0; i < requests && s.running(); ++i) {
      for (bool suspend : {true, false}) {
        serve(s, random_pause(seed));
        const double from = perf::now_s();
        s.request(suspend ? CLIENT_REQUEST::SUSPEND : CLIENT_REQUEST::RESUME);
        double t = time_until(s, from, kLimitS, [&] {
          int n = 0, stopped = 0;
          job_states(s.wrapper_pid(), n, stopped);
          return n == kProcesses && stopped == (suspend ? to_stop : 0);
        });
        printf("latency %s %d: %.4f s\n", suspend ? "suspend" : "resume", i, t);
        if (t >= 0) (suspend ? suspends : resumes).push_back(t);
      }
    }
    s.request(CLIENT_REQUEST::QUIT);
    s.finish();
  }
  for (int i = 0; i < requests; ++i) {
    const std::string name = "quit" + std::to_string(i);
    CLIENT_SESSION s(session_options(root, name, wrapper, job(name), 120));
    std::string error;
    if (s.start(error) != 0 || !all_there(s)) {
      fprintf(stderr, "latency: run %d did not start: %s\n", i, error.c_str());
      continue;
    }
    serve(s, random_pause(seed));
    const std::string stamp_file = root + "/" + name + "_task.stamp";
    const double from = perf::now_s();
    s.request(CLIENT_REQUEST::QUIT);
    const bool stamped = time_until(s, from, kLimitS, [&] { return !read_file(stamp_file).empty(); }) >= 0;
    const double t = stamped ? atof(read_file(stamp_file).c_str()) * 1e-9 - from : -1;
    printf("latency quit %d: %.4f s\n", i, t);
    if (t >= 0) quits.push_back(t);
    s.finish();
  }
  remove_tree(root);
  latency_row("Suspend: request in the mailbox to " +
                  std::string(to_stop == kProcesses ? "all 5" : std::to_string(to_stop) + " of 5") +
                  " processes stopped (multi_process task, 3 children, daemon)",
              suspends, requests);
  latency_row("Resume: request in the mailbox to all 5 processes running", resumes, requests);
  latency_row("Quit: request in the mailbox to the task's SIGTERM", quits, requests);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "overhead" && argc >= 3) {
    return overhead(argv[2], argc > 3 ? atoi(argv[3]) : 3, argc > 4 ? atof(argv[4]) : 60,
                    argc > 5 ? argv[5] : "");
  }
  if (mode == "tree" && argc >= 5) {
    std::vector<int> sizes;
    for (int i = 6; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    return tree(argv[2], argv[3], argv[4], argc > 5 ? atof(argv[5]) : 60, sizes);
  }
  if ((mode == "startup" || mode == "startup-static") && argc >= 4) {
    return startup(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 11, mode == "startup-static");
  }
  if (mode == "accuracy" && argc >= 4) return accuracy(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 3);
  if (mode == "latency" && argc >= 4)
    return latency(argv[2], argv[3], argc > 4 ? atoi(argv[4]) : 100, argc > 5 ? atoi(argv[5]) : 5);
  if (mode == "confine" && argc >= 5)
    return confine(argv[2], argv[3], argv[4], argc > 5 ? atoi(argv[5]) : 11);
  fprintf(stderr,
          "usage: wrapper_bench overhead WRAPPER [SESSIONS] [SECONDS] [RHYTHM]\n"
          "       wrapper_bench tree WRAPPER TREE_TASK RHYTHM [SECONDS] [N...]\n"
          "       wrapper_bench startup WRAPPER STAMP [REPS]\n"
          "       wrapper_bench startup-static WRAPPER STAMP [REPS]\n"
          "       wrapper_bench accuracy WRAPPER BURN [REPS]\n"
          "       wrapper_bench latency WRAPPER TERM_STAMP [REQUESTS] [STOPPED]\n"
          "       wrapper_bench confine WRAPPER STAMP FILE_TASK [REPS]\n");
  return 2;
}
