// Real process trees for tests of process services: a child of the test process that may fork
// a grandchild. Both may burn some CPU, report through a pipe when ready and whenever they
// catch SIGTERM, then block until released. Nothing outlives the object: the destructor kills
// what is left by its own pid and reaps it.
#pragma once

#include <sys/types.h>

#include <string>

namespace vorna_test {

enum class OnSigterm {
  kDefault,  // the kernel's default: the process ends
  kExit,     // a handler reports the signal, then ends the process with _exit(0)
  kCount,    // a handler reports the signal; the process keeps running
};

struct FamilyOptions {
  bool grandchild = true;
  double burn_cpu_s = 0;  // CPU time each process burns before it reports ready
  OnSigterm on_sigterm = OnSigterm::kDefault;
  const char* child_name = nullptr;  // the child's process name (at most 15 bytes), if given
};

class ProcessFamily {
 public:
  // Forks the family and waits (up to 30 s) until every member has reported ready; ok()
  // tells whether that happened. Makes the test process a child subreaper, so an orphaned
  // grandchild is re-parented to it and can be reaped by pid.
  explicit ProcessFamily(const FamilyOptions& options);
  ~ProcessFamily();
  ProcessFamily(const ProcessFamily&) = delete;
  ProcessFamily& operator=(const ProcessFamily&) = delete;

  bool ok() const { return ok_; }
  pid_t child() const { return child_; }
  pid_t grandchild() const { return grandchild_; }  // 0 without one

  // Lets both members end by themselves (the child reaps the grandchild) and reaps the child;
  // returns its wait status, or -1 when it did not end within 30 s.
  int release_and_reap();

  // Waits up to `deadline_s` until process `pid` has reported at least `n` caught SIGTERMs.
  // Returns the count seen.
  int wait_for_sigterms(pid_t pid, int n, double deadline_s = 10);

 private:
  void drain(double wait_s);

  bool ok_ = false;
  pid_t child_ = 0;
  pid_t grandchild_ = 0;
  bool child_reaped_ = false;
  bool child_ready_ = false;
  bool hung_up_ = false;
  int report_fd_ = -1;   // read end: messages from the family
  int release_fd_ = -1;  // write end: closing it releases the child
  int child_terms_ = 0;
  int grandchild_terms_ = 0;
};

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); '?' when it cannot be read.
char proc_state(pid_t pid);

// True when the process is stopped: in state 'T', or held in 'D' by a child that is ('D' is
// where a shell waits for a vfork child to exec; a child stopped before its exec holds its
// parent there, which then cannot run either, and stops only once the child goes on).
bool proc_held_stopped(pid_t pid);

// Polls every 10 ms, up to `deadline_s`, until proc_state(pid) == state (or != state when
// `negate`). True when it got there.
bool wait_for_proc_state(pid_t pid, char state, bool negate = false, double deadline_s = 10);

// (utime + stime) / 100 of /proc/<pid>/stat; -1 when it cannot be read.
double proc_cpu_seconds(pid_t pid);

}  // namespace vorna_test
