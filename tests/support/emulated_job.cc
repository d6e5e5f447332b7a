/*
 * Builds a temporary job folder, fills in the session options that run the real wrapper on it, and
 * adds waits for what its tasks do. A test writes the job first, then makes a session with these
 * options and starts it. The waits go through the session's run_until(), so the session keeps
 * running while a condition is checked. They follow the tasks by pid files in the slot and by
 * process states, and report a miss through their return value.
 */
#include "tests/support/emulated_job.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/process_family.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/child_processes.h"

namespace vorna_test {

EMULATED_JOB::EMULATED_JOB(AREA_KIND kind) {
  if (mkdir(root_.file("job").c_str(), 0755) != 0) throw std::runtime_error("cannot create job/");
  options.slot.job_dir = root_.file("job");
  options.slot.slot_dir = root_.file("slot");
  options.slot.project_dir = root_.file("project");
  options.wrapper = wrapper_path();
  options.area_kind = kind;
  options.deadline_s = 120;
}

void EMULATED_JOB::write_job(const std::string& elements) {
  root_.write("job/job.xml", "<job_desc>\n" + elements + "</job_desc>\n");
}

void EMULATED_JOB::write_job_file(const std::string& name, const std::string& text, int mode) {
  root_.write("job/" + name, text, mode);
}

void EMULATED_JOB::add_program(const std::string& name) {
  std::string text = read_file(source_path("tests/progs/" + name));
  // An empty text is taken as a missing program, so a wrong name fails here and not later inside
  // the wrapper.
  if (text.empty()) throw std::runtime_error("no program tests/progs/" + name);
  write_job_file(name, text, 0755);
}

void EMULATED_JOB::write_fraction_job(const std::string& command_line, const std::string& extra) {
  add_program("proto_fraction.sh");
  write_job(task_xml("proto_fraction.sh", command_line, extra));
}

pid_t EMULATED_JOB::wait_for_pid(CLIENT_SESSION& session, const std::string& name, double wait_s) {
  pid_t pid = 0;
  session.run_until(
      [&] {
        std::string text = read_slot(name);
        // A pid counts only once its newline is there. Otherwise a look in the middle of a write
        // could take "12" from "1234\n" for the whole pid.
        if (text.empty() || text.back() != '\n') return false;
        pid = static_cast<pid_t>(atoi(text.c_str()));
        return pid > 0;
      },
      wait_s);
  return pid;
}

::testing::AssertionResult EMULATED_JOB::start(CLIENT_SESSION& session, const std::string& pid_file,
                                               pid_t& pid) {
  ::testing::AssertionResult started = start_session(session);
  if (!started) return started;
  pid = wait_for_pid(session, pid_file);
  if (pid <= 0) return ::testing::AssertionFailure() << "no pid in " << pid_file << " within 20 s";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult start_session(CLIENT_SESSION& session) {
  std::string error;
  int code = session.start(error);
  if (code != 0) return ::testing::AssertionFailure() << "start: " << code << ": " << error;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult finished_with_success(const SESSION_RESULT& r) {
  if (r.exited && r.exit_code == 0 && r.has_finish && r.finish == "0\n") {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "exited " << r.exited << ", exit code " << r.exit_code
                                       << ", finish file \"" << r.finish << "\"; stderr.txt:\n"
                                       << r.stderr_txt;
}

std::string task_xml(const std::string& application, const std::string& command_line,
                     const std::string& extra) {
  return "<task>\n<application>" + application + "</application>\n<command_line>" + command_line +
         "</command_line>\n" + extra + "</task>\n";
}

// Signal 0 only checks for the process. A zombie still exists, so this stays false until it has
// been reaped.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

bool wait_for_state(CLIENT_SESSION& session, pid_t pid, char state, bool negate, double wait_s) {
  const auto reached = [&] {
    char s = process_state(pid);
    // Stopped: also a shell held in its vfork by a child stopped before its exec.
    if (state == 'T' && !negate) return proc_held_stopped(pid);
    // With negate, a zombie does not count as having left the state, so a stopped process that was
    // killed is not taken for one that resumed.
    return negate ? (s != state && s != '?' && s != 'Z') : s == state;
  };
  // Counted before the first wait, so messages from that wait count too: with wait_s 10 and 4
  // messages by then, the second wait ends after 6 more.
  const size_t statuses_before = session.result().statuses.size();
  if (session.run_until(reached, wait_s)) return true;
  // On a loaded machine the wrapper's seconds stretch too: the wait lasts at least as many of
  // its polls as it has seconds (its status messages, one a poll, count them), up to a minute.
  const size_t polls = static_cast<size_t>(wait_s);
  session.run_until([&] { return reached() || session.result().statuses.size() >= statuses_before + polls; },
                    60 - wait_s);
  // The second wait also ends when enough messages have come, so its own result would not tell
  // whether the state was reached.
  return reached();
}

}  // namespace vorna_test
