// TASK: one program of the job, as its task element in job.xml describes it, and its run state.
// Ordinary tasks run one after another under the driver's poll loop; daemons are launched before
// the first task and only signalled at the end. Everything here runs on the main thread.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

struct XML_READER;

struct TASK {
  std::string application;  // as written: a logical name, or a text holding "$PROJECT_DIR"
  std::string exec_dir;     // working directory of the task; empty = the wrapper's
  std::vector<std::string> setenv;  // name=value; when not empty, the task's whole environment
  std::string stdin_filename;       // logical names of the standard streams; empty = inherited
  std::string stdout_filename;      // appended to
  std::string stderr_filename;      // appended to
  std::string checkpoint_filename;     // a change of its mtime marks a checkpoint of the task
  std::string fraction_done_filename;  // the task writes its fraction done here
  std::string command_line;            // the task's arguments, one text
  double weight = 1.0;                 // share of the task in the job's fraction done
  bool daemon = false;
  bool append_cmdline_args = false;  // append the wrapper's arguments to command_line at launch
  bool multi_process = false;  // suspend/resume reach every process of the task, not just its first
  double time_limit = 0;       // seconds of run time before the task is ended; 0 = none
  int priority = 1;            // scheduling class, mapped to a nice value at launch
  // CPU seconds (user + system) of everything the task started, ended processes included:
  // the largest value sampled so far, and the final figure once the task has ended.
  double cpu_time_seen = 0;
  double exit_cpu_time = 0;
  double cpu_before_task = 0;  // CPU time of the job before this task (set by the driver)
  bool is_suspended = false;   // the task's processes are stopped
  double run_time = 0;         // seconds not suspended, counted by the driver in polls
  pid_t pid = 0;               // 0 = not started
  struct timespec checkpoint_mtime = {};  // mtime of checkpoint_filename at the previous check
  bool first_checkpoint_check = true;     // the checkpoint file has not been seen yet

  // Reads the rest of a task element (its start tag just read) into this record, after setting
  // the defaults; exec_dir, setenv and command_line get their macros replaced. Returns 0 at
  // "/task", -112 when the input ends first.
  int parse(XML_READER& xp);

  // Starts the task's process, in a process group of its own. 0 when it runs; -147 when fork
  // fails. When the executable does not exist: "application %s missing", the daemons are
  // stopped and the wrapper exits with 1.
  // With append_cmdline_args, argv[1..argc-1] are appended to command_line (stored).
  int launch(int argc, char** argv);

  // True when the task has ended, with status set: its exit code, the raw wait status when a
  // signal ended it, 0 when its time limit ended it. False while it runs. When the task's first
  // process has ended, whatever else of the task still runs is ended (job_end_owners) before
  // exit_cpu_time is set.
  bool check_exit(int& status);
  // Sets exit_cpu_time (and cpu_time_seen) to the task's final CPU time.
  void finish_cpu_time();

  // Applies the client's last requests (and a quit signal to the wrapper): quit, abort, a lost
  // client or the signal end the wrapper with 0 after ending the task and the daemons; suspend
  // and resume stop and continue the task (with multi_process every process of it).
  void apply_client_status();
  void suspend();
  void resume();
  // Ends the task alone, never a daemon or another task: SIGTERM and SIGCONT to its first
  // process, then to what it leaves; after JOB_TERMINATION_GRACE_S SIGKILL to whatever of it is
  // left. Reaps the task.
  void terminate();

  // CPU seconds of everything the task started: the live processes with what they have waited
  // for, and the ended ones the wrapper waited for (job_owner_cpu_time). Never falls.
  double sample_cpu_time();
  // The last number near the end of the fraction-done file, clamped to 0..1; 0 without a file.
  double read_fraction_done();
  // True when the checkpoint file's mtime changed since the previous check; the first sighting
  // of the file is no checkpoint.
  bool checkpoint_file_changed();

  // Pointers to the setenv strings and a terminating null. The strings are not copied: the
  // vector is valid while setenv is unchanged.
  std::vector<char*> build_environment();
};

// Replaces the macros in text: "$PROJECT_DIR" (init_data's project_dir, "." when empty),
// "$NTHREADS" (thread_count) and, when gpu_device is 0 or more, "$GPU_DEVICE_NUM". An init data
// gpu_device_num of 0 or more first replaces gpu_device.
void substitute_macros(std::string& text);

// Replaces each occurrence of from (not empty) by to, scanning left to right; inserted text is
// not searched again.
void replace_all_occurrences(std::string& text, const std::string& from, const std::string& to);

// Splits text in place into words: white space separates them; a word that starts with ' or "
// runs to the next same quote (no escapes; '' gives an empty word, an unterminated quote runs
// to the end); other quote characters are ordinary. argv is replaced by the word starts and a
// terminating null. Returns the number of words.
int split_command_line(char* text, std::vector<char*>& argv);

// The nice value for a task priority: 1 → 19, 2 → 10, 4 → -10, 5 → -16, any other → 0.
int priority_to_nice(int priority);
