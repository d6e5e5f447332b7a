// What the emulator remembers of the runs it made in a slot, so that the picture of a restarted
// job shows every run: the status samples, the client's requests, the trickles and the end of
// each run of the wrapper, kept in the emulator's own data file in the slot.
//
// Both of the emulator's slot files carry the client's "vorna_" prefix, which no job file may
// have, and neither ends in a usual extension of data files; and both are written before the
// wrapper's first start, so a wrapper that packs output files finds them in its list of the
// files that were there before the job and leaves them out.
#pragma once

#include <string>
#include <vector>

extern const char* const TIMELINE_DATA_FILE;     // "vorna_emulator_runs"
extern const char* const TIMELINE_PICTURE_FILE;  // "vorna_emulator_timeline.svg"

// One status message as the emulator took it.
struct TIMELINE_SAMPLE {
  double at_s = 0;  // seconds after the run's start
  double fraction_done = 0;
  double cpu_time_s = 0;
  double checkpoint_cpu_time_s = 0;
};

// STOPPED: every process of the job was seen stopped after a suspend request. CHECKPOINT: the
// wrapper rewrote its checkpoint file "wrapper_checkpoint.txt" (a task checkpointed or ended).
enum class TIMELINE_MARK_KIND { SUSPEND, RESUME, QUIT, ABORT, CLIENT_KILLED, TRICKLE, STOPPED, CHECKPOINT };

struct TIMELINE_MARK {
  double at_s = 0;  // seconds after the run's start
  TIMELINE_MARK_KIND kind = TIMELINE_MARK_KIND::SUSPEND;
};

// "suspend", "resume", "quit", "abort", "client_killed", "trickle", "stopped", "checkpoint":
// the words of the data file.
const char* timeline_mark_name(TIMELINE_MARK_KIND kind);

// A task or daemon of a run, from the wrapper's log: when it started and ended (seconds after the
// run's start; a program still running at the run's end ends there) and its program's name.
struct TIMELINE_TASK {
  double from_s = 0;
  double to_s = 0;
  bool daemon = false;  // ran beside the tasks
  std::string name;     // the program's file name, printable ASCII
};

struct TIMELINE_RUN {
  double started_at = 0;     // wall-clock seconds since the epoch when the wrapper was started
  bool ended = false;        // the emulator saw the wrapper's end (false: still running, or lost)
  double length_s = 0;       // start to end; without an end, to the last sample or mark
  std::string outcome;       // how the wrapper ended: "exit 0", "signal 9", "deadline"
  bool finished = false;     // the finish file was there at the end
  double kernel_cpu_s = -1;  // the kernel's account of the wrapper and its processes; < 0: none
  std::vector<TIMELINE_SAMPLE> samples;
  std::vector<TIMELINE_MARK> marks;
  std::vector<TIMELINE_TASK> tasks;  // in the order they started
};

// The tasks and daemons of the last run in a stderr.txt (its lines after the last "starting"
// line): each "wrapper: running PATH (...)" starts one, "... exited; CPU time ..." or "task ...
// reached time limit" ends the one that started last; one that is still running when another
// starts is a daemon (the tasks run one at a time). The prefix's clock time, taken against started_at in
// local time, gives the seconds; what runs at the end ends at length_s. At most TIMELINE_MAX_TASKS are kept.
std::vector<TIMELINE_TASK> timeline_tasks_from_log(const std::string& stderr_txt, double started_at,
                                                   double length_s);

constexpr size_t TIMELINE_MAX_TASKS = 1000;

// The data file's text: a first line "vorna_emulator runs 1", then per run
//   run <started_at>
//   sample <at_s> <fraction_done> <cpu_time_s> <checkpoint_cpu_time_s>   (one per status)
//   mark <at_s> <name>                                (requests, trickles, processes stopped)
//   task <from_s> <to_s> <daemon 0|1> <name>                          (tasks and daemons)
//   end <length_s> <finished 0|1> <kernel_cpu_s> <outcome>                (when it ended)
// A run with more than TIMELINE_MAX_SAMPLES samples keeps an even selection of them.
std::string format_timeline_data(const std::vector<TIMELINE_RUN>& runs);

// Reads the data file's text. The slot is the job's to write as well, so every line that does
// not read exactly as above (and anything before the first run line) is skipped; numbers must be
// finite and times not negative; at most TIMELINE_MAX_RUNS runs and TIMELINE_MAX_SAMPLES samples
// and marks a run are kept.
std::vector<TIMELINE_RUN> parse_timeline_data(const std::string& text);

constexpr size_t TIMELINE_MAX_RUNS = 1000;
constexpr size_t TIMELINE_MAX_SAMPLES = 20000;

// Every `step`-th sample so that at most `most` remain, the last one always kept.
std::vector<TIMELINE_SAMPLE> thinned_samples(const std::vector<TIMELINE_SAMPLE>& samples, size_t most);

// Adds the run to the slot's data file, or replaces the file's last run when that is the same run
// (the same started_at), and draws the picture anew from all runs. `runs` receives every run of
// the file. 0; -108 when a file cannot be written (`error` says which).
int record_timeline_run(const std::string& slot_dir, const TIMELINE_RUN& run, const std::string& title,
                        std::vector<TIMELINE_RUN>& runs, std::string& error);
