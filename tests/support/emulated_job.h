// A job run through the client emulator against the real wrapper binary: a job folder written
// by the test (job.xml and task programs copied from tests/progs/), a fresh slot and project
// directory, and the session options that start the wrapper under test (wrapper_path()) there.
// For a slot the test writes by hand, run through the same session, see e2e.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "tools/emulator/client_session.h"

namespace vorna_test {

class EMULATED_JOB {
 public:
  // Session options: the real wrapper, the given area kind, a 120 s deadline.
  explicit EMULATED_JOB(AREA_KIND kind = AREA_KIND::SYSTEM_V);

  // job/job.xml: job_desc around the elements.
  void write_job(const std::string& elements);

  // Writes job/<name>, a file of the job folder.
  void write_job_file(const std::string& name, const std::string& text, int mode = 0644);

  // Copies tests/progs/<name> into the job folder, executable.
  void add_program(const std::string& name);

  // A job of one task running tests/progs/proto_fraction.sh (copied in) with the command line
  // "<fraction file> <fraction> <seconds> [<pid file>]" and the further task children.
  void write_fraction_job(const std::string& command_line, const std::string& extra = "");

  std::string slot_file(const std::string& name) const { return root_.file("slot/" + name); }
  std::string read_slot(const std::string& name) const { return root_.read("slot/" + name); }
  bool slot_has(const std::string& name) const { return root_.exists("slot/" + name); }
  void write_slot(const std::string& name, const std::string& text) const {
    root_.write("slot/" + name, text);
  }

  // Runs the session until the slot file holds a whole line with a pid (written by a task);
  // 0 when it does not within wait_s.
  pid_t wait_for_pid(CLIENT_SESSION& session, const std::string& name, double wait_s = 20);

  // Starts the session, then runs it until a task has written its pid to the slot file
  // pid_file (wait_for_pid's 20 s); the pid goes to `pid`. A failure says which step failed.
  ::testing::AssertionResult start(CLIENT_SESSION& session, const std::string& pid_file, pid_t& pid);

  SESSION_OPTIONS options;

 private:
  TempDir root_;
};

// A task element with the given application, command line and further children.
std::string task_xml(const std::string& application, const std::string& command_line,
                     const std::string& extra = "");

// Starts the session (CLIENT_SESSION::start); a failure carries its error.
::testing::AssertionResult start_session(CLIENT_SESSION& session);

// The wrapper exited by itself with 0 and wrote the finish file "0\n"; a failure shows what it
// did instead and its stderr.txt.
::testing::AssertionResult finished_with_success(const SESSION_RESULT& r);

// True when the process no longer exists (reaped, or never there).
bool process_gone(pid_t pid);

// Runs the session until the /proc state of pid is `state` (or, with negate, a living state
// other than it). False when that does not happen within wait_s, nor within as many of the
// wrapper's polls (counted by its status messages) when those come slower than one a second.
bool wait_for_state(CLIENT_SESSION& session, pid_t pid, char state, bool negate, double wait_s);

}  // namespace vorna_test
