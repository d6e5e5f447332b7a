// TASK: one program of the job, as its task element in job.xml describes it, and its run state.
// Ordinary tasks run one after another under the driver's poll loop; daemons are launched before
// the first task and only signalled at the end. Everything here runs on the main thread.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "wrapper/job_elements.h"

struct APP_INIT_DATA;

// The values of the macros in a task element's texts, fixed once the command line and the init
// data have been read (task_macros), before job.xml is.
struct TASK_MACROS {
  std::string project_dir = ".";  // $PROJECT_DIR: the init data's project_dir, "." when empty
  int thread_count = 1;           // $NTHREADS
  int gpu_device = -1;            // $GPU_DEVICE_NUM when 0 or more; below 0 it stays as written
};

// The macro values for an init data record and the "--nthreads" and "--device" values: an init
// data gpu_device_num of 0 or more takes the place of device.
TASK_MACROS task_macros(const APP_INIT_DATA& init_data, int thread_count, int device);

// What TASK::launch did.
struct LAUNCH_RESULT {
  enum KIND {
    STARTED,              // the task's process runs
    APPLICATION_MISSING,  // there is nothing at the executable's path; nothing was started
    FORK_FAILED,          // fork failed (perror has told why); nothing was started
  };
  KIND kind = STARTED;
  std::string path;  // the executable's path as it was looked for
  bool started() const { return kind == STARTED; }
};

// What TASK::end_if_exited_or_over_time saw.
struct TASK_END {
  bool ended = false;  // false while the task runs
  // Once ended: its exit code, the raw wait status when a signal ended it, 0 when its time limit
  // ended it.
  int status = 0;
  int signal = 0;  // the signal that ended it; 0 when it exited (or its time limit ended it)
};

// The executable's path for an application: project_dir followed by what comes after
// "$PROJECT_DIR", or the physical name of the logical name (its soft-link file followed).
std::string executable_path(const std::string& application, const std::string& project_dir);

// True for an application that no input archive can bring: an absolute path, or one through
// "$PROJECT_DIR".
bool application_is_outside_the_slot(const std::string& application);

// "SIGKILL" for 9, and so on for the standard signals; "SIGRTMIN+N" for the real-time ones;
// "unknown" for a number that is no signal.
std::string signal_abbreviation(int signal_number);

// A reason to end the wrapper that TASK::apply_client_status found, in the order it looks.
struct END_REQUEST {
  enum KIND { NONE, SIGNAL, CLIENT_LOST, QUIT, ABORT };
  KIND kind = NONE;
  int signal_number = 0;  // SIGNAL only
};

class JOB_PROCESSES;
struct JOB_CONFINE;

struct TASK {
  std::string application;             // as written: a logical name, or a text holding "$PROJECT_DIR"
  std::string exec_dir;                // working directory of the task; empty = the wrapper's
  std::vector<std::string> setenv;     // name=value; when not empty, the task's whole environment
  std::string stdin_filename;          // logical names of the standard streams; empty = inherited
  std::string stdout_filename;         // appended to
  std::string stderr_filename;         // appended to
  std::string checkpoint_filename;     // a change of its mtime marks a checkpoint of the task
  std::string fraction_done_filename;  // the task writes its fraction done here
  std::string command_line;            // the task's arguments, one text
  double weight = 1.0;                 // share of the task in the job's fraction done
  bool daemon = false;
  bool append_cmdline_args = false;  // append the wrapper's arguments to command_line at launch
  bool multi_process = false;        // suspend/resume reach every process of the task, not just its first
  double time_limit = 0;             // seconds of run time before the task is ended; 0 = none
  int priority = 1;                  // scheduling class, mapped to a nice value at launch
  // CPU seconds (user + system) of everything the task started, ended processes included:
  // the largest value sampled so far, and the final figure once the task has ended.
  double cpu_time_seen = 0;
  double exit_cpu_time = 0;
  double cpu_before_task = 0;             // CPU time of the job before this task (set by the driver)
  bool is_suspended = false;              // the task's processes are stopped
  double run_time = 0;                    // seconds not suspended, counted by the driver in polls
  pid_t pid = 0;                          // 0 = not started
  JOB_PROCESSES* processes = nullptr;     // where the launch recorded the task's processes
  struct timespec checkpoint_mtime = {};  // mtime of checkpoint_filename at the previous check
  bool first_checkpoint_check = true;     // the checkpoint file has not been seen yet
  bool checkpoint_changed = false;        // checkpoint_file_changed has been true in this run
  bool fraction_done_warned = false;      // a fraction-done value out of range has been logged

  // Reads the rest of a task element (its start tag just read) into this record, after setting
  // the defaults; exec_dir, setenv and command_line get the macros replaced. Returns 0 at
  // "/task", ERR_XML_PARSE when the input ends first.
  int parse(XML_READER& xp, const TASK_MACROS& macros);

  // Starts the task's process, in a process group of its own; project_dir stands for
  // "$PROJECT_DIR" in application. Nothing is started when the executable does not exist or
  // fork fails; the caller decides what follows (it prints nothing about a missing one).
  // With append_cmdline_args, argv[1..argc-1] are appended to command_line (stored) once the
  // executable is found. With confine (the job's, once prepared), the process takes on its rules
  // just before the exec and gets its TMPDIR.
  LAUNCH_RESULT launch(JOB_PROCESSES& job_processes, int argc, char** argv, const std::string& project_dir,
                       const JOB_CONFINE* confine = nullptr);

  // Whether the task has ended, and how, ending what is left of it: past its time limit the task
  // is terminated ("task %s reached time limit %.0f"); once its first process has exited, it is
  // reaped and whatever else of the task still runs is ended (JOB_PROCESSES::end_owners) before
  // exit_cpu_time is set and the exit is logged ("%s exited; CPU time %f").
  TASK_END end_if_exited_or_over_time();
  // Sets exit_cpu_time (and cpu_time_seen) to the task's final CPU time.
  void finish_cpu_time();

  // Applies the client's last requests and a signal that asked the wrapper to quit (its number
  // in quit_signal, 0 while none has; read once, after the client's status). A signal, a lost
  // client, a quit or an abort is returned, and nothing else is done: the task still runs.
  // Otherwise suspend and resume stop and continue the task (with multi_process every process
  // of it), and NONE is returned.
  END_REQUEST apply_client_status(const volatile sig_atomic_t& quit_signal);
  void suspend();
  void resume();
  // Ends the task alone, never a daemon or another task: SIGTERM and SIGCONT to its first
  // process, then to what it leaves; after JOB_TERMINATION_GRACE_S SIGKILL to whatever of it is
  // left. Reaps the task.
  void terminate();

  // CPU seconds of everything the task started: the live processes with what they have waited
  // for, and the ended ones the wrapper waited for (JOB_PROCESSES::owner_cpu_time). Never falls.
  double sample_cpu_time();
  // The last number near the end of the fraction-done file, clamped to 0..1; 0 without a file.
  // The first time that number is outside 0..1, or the last line that is not blank holds no
  // number, one line says so, naming the file and the text.
  double read_fraction_done();
  // At the task's end: a note when it names a checkpoint file whose change was never seen
  // while it ran; `interrupted` (the wrapper is ending it on a request) adds that a restart
  // runs it again from its start.
  void note_checkpoint_never_changed(bool interrupted) const;
  // True when the checkpoint file's mtime changed since the previous check; the first sighting
  // of the file is no checkpoint.
  bool checkpoint_file_changed();

  // Pointers to the setenv strings and a terminating null. The strings are not copied: the
  // vector is valid while setenv is unchanged.
  std::vector<char*> build_environment();
};

// The children of a task element that TASK::parse reads, in the order it tries them; any other
// tag it passes over. The job-file checker walks a task element with the same table.
const ELEMENT_TABLE<TASK>& task_elements();

// Replaces the macros in text: "$PROJECT_DIR", "$NTHREADS" and, when the device is 0 or more,
// "$GPU_DEVICE_NUM".
void substitute_macros(std::string& text, const TASK_MACROS& macros);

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
