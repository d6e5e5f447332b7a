// A job run through the client emulator against the real wrapper binary: a job folder written
// by the test (job.xml and task programs copied from tests/progs/), a fresh slot and project
// directory, and the session options that start the wrapper under test (wrapper_path()) there.
// Header only: it calls into vorna_tools, which the test binaries link before this directory's
// library, so its code must sit in the test's own object.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/client_session.h"

namespace vorna_test {

class EMULATED_JOB {
 public:
  // Session options: the real wrapper, the given area kind, a 120 s deadline.
  explicit EMULATED_JOB(AREA_KIND kind = AREA_KIND::SYSTEM_V) {
    if (mkdir(root_.file("job").c_str(), 0755) != 0) throw std::runtime_error("cannot create job/");
    options.slot.job_dir = root_.file("job");
    options.slot.slot_dir = root_.file("slot");
    options.slot.project_dir = root_.file("project");
    options.wrapper = wrapper_path();
    options.area_kind = kind;
    options.deadline_s = 120;
  }

  // job/job.xml: job_desc around the elements.
  void write_job(const std::string& elements) {
    root_.write("job/job.xml", "<job_desc>\n" + elements + "</job_desc>\n");
  }

  // Copies tests/progs/<name> into the job folder, executable.
  void add_program(const std::string& name) {
    std::string text = read_file(source_path("tests/progs/" + name));
    if (text.empty()) throw std::runtime_error("no program tests/progs/" + name);
    root_.write("job/" + name, text, 0755);
  }

  std::string slot_file(const std::string& name) const { return root_.file("slot/" + name); }
  std::string read_slot(const std::string& name) const { return root_.read("slot/" + name); }
  bool slot_has(const std::string& name) const { return root_.exists("slot/" + name); }
  void write_slot(const std::string& name, const std::string& text) const {
    root_.write("slot/" + name, text);
  }

  // Runs the session until the slot file holds a whole line with a pid (written by a task);
  // 0 when it does not within wait_s.
  pid_t wait_for_pid(CLIENT_SESSION& session, const std::string& name, double wait_s = 20) {
    pid_t pid = 0;
    session.run_until(
        [&] {
          std::string text = read_slot(name);
          if (text.empty() || text.back() != '\n') return false;
          pid = static_cast<pid_t>(atoi(text.c_str()));
          return pid > 0;
        },
        wait_s);
    return pid;
  }

  SESSION_OPTIONS options;

 private:
  TempDir root_;
};

// A task element with the given application, command line and further children.
inline std::string task_xml(const std::string& application, const std::string& command_line,
                            const std::string& extra = "") {
  return "<task>\n<application>" + application + "</application>\n<command_line>" + command_line +
         "</command_line>\n" + extra + "</task>\n";
}

// True when the process no longer exists (reaped, or never there).
inline bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Runs the session until the /proc state of pid is `state` (or, with negate, a living state
// other than it). False when that does not happen within wait_s.
inline bool wait_for_state(CLIENT_SESSION& session, pid_t pid, char state, bool negate,
                           double wait_s) {
  return session.run_until(
      [&] {
        char s = process_state(pid);
        return negate ? (s != state && s != '?' && s != 'Z') : s == state;
      },
      wait_s);
}

}  // namespace vorna_test
