// The processes the emulator starts: the wrapper (in a process group of its own, so its tasks
// can be told apart from everything else and nothing outlives the run) and the stand-in client
// whose pid the init data names. Every one of them is ended by its own id and reaped here.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

// Makes this process the reaper of orphaned descendants (tasks whose wrapper ended), so the
// emulator can still end and reap them. Harmless when called more than once.
void adopt_orphans();

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); '?' when it cannot be read.
char process_state(pid_t pid);

// A process the emulator ended after the wrapper: its id and its name (comm).
struct LEFT_PROCESS {
  pid_t pid = 0;
  std::string name;
};

// How many of the job's processes (every process below the wrapper) there are, and how many of
// them are stopped (state T or t), as of the last WRAPPER_PROCESS::watch_job.
struct JOB_STATES {
  int processes = 0;
  int stopped = 0;
  bool all_stopped() const { return processes > 0 && stopped == processes; }
};

class WRAPPER_PROCESS {
 public:
  WRAPPER_PROCESS() = default;
  ~WRAPPER_PROCESS();  // end_group()
  WRAPPER_PROCESS(const WRAPPER_PROCESS&) = delete;
  WRAPPER_PROCESS& operator=(const WRAPPER_PROCESS&) = delete;

  // Runs exactly `program` (an executable regular file, taken by its path, never searched for)
  // with args, in dir, as the leader of a new process group, standard input from /dev/null and
  // standard output and error into a pipe that read_console drains.
  // 0; -178 when program is not an executable regular file; -237 pipe; -147 fork. `error` says why.
  // A failed exec shows as exit status 127 with the reason on the console.
  int start(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
            std::string& error);

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && !ended_; }

  // Reaps the wrapper without blocking; true once it has ended (then the fields below hold).
  bool poll_exit();
  bool ended() const { return ended_; }
  bool exited() const { return exited_; }  // by itself, with exit_code
  int exit_code() const { return exit_code_; }
  int term_signal() const { return term_signal_; }  // when a signal ended it

  // Appends what the console pipe holds now. Does not block.
  void read_console(std::string& out);
  int console_fd() const { return console_fd_; }

  // Sends sig to the wrapper alone, while it runs.
  void signal_wrapper(int sig);

  // Reads the processes below the running wrapper: their states (job_states) and, for
  // end_group, each one's id, start time and process group, so that what a killed wrapper leaves
  // is still known as the job's once this process has adopted it (it is their subreaper).
  void watch_job();
  const JOB_STATES& job_states() const { return states_; }

  // Ends whatever is left of the job: the wrapper (SIGKILL while it runs, then reaped), then every
  // process below this one that is the job's: seen below the wrapper by watch_job, in a process
  // group of such a process or in the wrapper's own, or below one of those; with
  // own_every_orphan(true) also every other process adopted by this one except those of
  // keep_orphan. They get up to grace_s to end after the wrapper did, then SIGKILL, and are
  // reaped. Returns how many had to be killed; left_processes() names them.
  // With leave_group(true) only the wrapper is ended; the rest is not touched.
  int end_group(double grace_s = 1.0);
  const std::vector<LEFT_PROCESS>& left_processes() const { return left_; }

  // Whether every process this one adopted counts as the job's (the emulator program, which
  // starts nothing else); keep_orphan names one that does not (the stand-in client).
  void own_every_orphan(bool own) { own_every_orphan_ = own; }
  void keep_orphan(pid_t pid) { keep_ = pid; }

  // Whether end_group (and so the destructor) leaves the other members of the wrapper's group
  // to the caller, ending the wrapper alone.
  void leave_group(bool leave) { leave_group_ = leave; }

 private:
  void record_status(int status);
  // The job's processes below this one now (see end_group), ended ones not yet reaped included.
  std::vector<std::pair<pid_t, char>> job_left_below() const;

  pid_t pid_ = 0;
  int console_fd_ = -1;
  bool ended_ = false;
  bool exited_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  bool leave_group_ = false;
  bool own_every_orphan_ = false;
  pid_t keep_ = 0;
  JOB_STATES states_;
  std::set<std::pair<pid_t, uint64_t>> seen_;  // (id, start time) of processes below the wrapper
  std::set<pid_t> seen_groups_;                // their process groups
  std::vector<LEFT_PROCESS> left_;
};

// A process that only waits, standing in for the client whose pid the wrapper watches.
class STAND_IN_CLIENT {
 public:
  STAND_IN_CLIENT() = default;
  ~STAND_IN_CLIENT();  // stop()
  STAND_IN_CLIENT(const STAND_IN_CLIENT&) = delete;
  STAND_IN_CLIENT& operator=(const STAND_IN_CLIENT&) = delete;

  // Forks the waiting child; it dies with the emulator. 0; -147 when fork fails.
  int start();
  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0 && !dead_; }
  // SIGKILL by its pid and reap it; the wrapper then finds the client gone.
  void stop();

 private:
  pid_t pid_ = 0;
  bool dead_ = false;
};
