// The processes the emulator starts: the wrapper (in a process group of its own, so its tasks
// can be told apart from everything else and nothing outlives the run) and the stand-in client
// whose pid the init data names. Every one of them is ended by its own id and reaped here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Makes this process the reaper of orphaned descendants (tasks whose wrapper ended), so the
// emulator can still end and reap them. Harmless when called more than once.
void adopt_orphans();

// The ids of the living (or not yet reaped) processes whose process group is pgid.
std::vector<pid_t> process_group_members(pid_t pgid);

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); '?' when it cannot be read.
char process_state(pid_t pid);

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

  // Ends whatever is left of the job: the wrapper (SIGKILL while it runs, then reaped) and the
  // members of its process group, which get up to grace_s to end after the wrapper did, then
  // SIGKILL; the ones adopted by this process are reaped. Returns how many had to be killed.
  // With leave_group(true) only the wrapper is ended; the rest of its group is not touched.
  int end_group(double grace_s = 1.0);

  // Whether end_group (and so the destructor) leaves the other members of the wrapper's group
  // to the caller, ending the wrapper alone.
  void leave_group(bool leave) { leave_group_ = leave; }

 private:
  void record_status(int status);

  pid_t pid_ = 0;
  int console_fd_ = -1;
  bool ended_ = false;
  bool exited_ = false;
  int exit_code_ = -1;
  int term_signal_ = 0;
  bool leave_group_ = false;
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
