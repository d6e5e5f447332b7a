/*
 * Runs the wrapper in a slot directory the test fills by hand, and gathers what a run left into a
 * result to assert on. start() opens a session and keeps it in the slot; the waits then drive the
 * running sessions in short rounds, which is where the client gets served. A list of live slots,
 * shared by the whole process, lets the static end_process() get from a bare pid to its session. A
 * client has to be connected before start(), because a session takes its area setting there. The
 * free functions build job XML and search texts and results.
 */
#include "tests/support/e2e.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/clock.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/child_processes.h"

namespace vorna_test {

namespace {

// The rounds of the test's waits: as often as the wrapper could notice a change.
constexpr double kRoundS = 0.02;

// The slots that exist now, so that end_process can find the session of a wrapper by its pid.
std::vector<WRAPPER_SLOT*>& live_slots() {
  static std::vector<WRAPPER_SLOT*> slots;
  return slots;
}

}  // namespace

WRAPPER_SLOT::WRAPPER_SLOT() {
  adopt_orphans();
  slot_ = root_.file("slot");
  if (mkdir(slot_.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + slot_);
  // Registered last: when the constructor throws, no destructor runs, and a pointer added earlier
  // would stay in the list and dangle.
  live_slots().push_back(this);
}

WRAPPER_SLOT::~WRAPPER_SLOT() {
  std::vector<WRAPPER_SLOT*>& slots = live_slots();
  slots.erase(std::remove(slots.begin(), slots.end(), this), slots.end());
  sessions_.clear();  // before the directory goes
}

void WRAPPER_SLOT::write(const std::string& name, const std::string& contents, int mode) const {
  root_.write("slot/" + name, contents, mode);
}

std::string WRAPPER_SLOT::read(const std::string& name) const { return read_file(file(name)); }

bool WRAPPER_SLOT::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing.
  return lstat(file(name).c_str(), &st) == 0;
}

void WRAPPER_SLOT::connect_client(const std::string& extra_init_data) {
  write("init_data.xml", "<app_init_data>\n<shm_key>-1</shm_key>\n" + extra_init_data + "</app_init_data>\n");
  connected_ = true;
}

bool WRAPPER_SLOT::send_control(const std::string& message) {
  if (sessions_.empty()) return false;
  CLIENT_AREA& area = sessions_.back()->area();
  // The area is checked first, so a session without one gives false and nothing is sent.
  return area.created() && area.send(SLOT_CONTROL_IN, message);
}

pid_t WRAPPER_SLOT::start(const std::vector<std::string>& args) {
  if (connected_) {
    for (const auto& s : sessions_) {
      // A second area would replace the first one's file in the slot.
      if (s->running()) throw std::logic_error("a connected slot runs one wrapper at a time");
    }
  }
  SESSION_OPTIONS options;
  options.slot.slot_dir = slot_;
  options.slot_as_is = true;
  options.message_area = connected_;
  options.area_kind = AREA_KIND::MAPPED_FILE;
  options.leave_leftovers = true;
  options.wrapper = wrapper_path();
  options.wrapper_args = args;
  auto session = std::make_unique<CLIENT_SESSION>(options);
  std::string error;
  if (session->start(error) != 0) throw std::runtime_error("cannot start the wrapper: " + error);
  // The pid is read before the move below empties the pointer. A session whose start failed is
  // never kept: the throw above destroys it.
  pid_t pid = session->wrapper_pid();
  sessions_.push_back(std::move(session));
  return pid;
}

// Ended sessions stay in the list, so a pid is still found after its wrapper has ended, and wait()
// can then collect the result late.
CLIENT_SESSION* WRAPPER_SLOT::session_of(pid_t pid) const {
  // The newest first: a pid may have come back for a later start.
  for (auto s = sessions_.rbegin(); s != sessions_.rend(); ++s) {
    if ((*s)->wrapper_pid() == pid) return s->get();
  }
  return nullptr;
}

// Only the first running session may use up the wait; the others are stepped with 0. With three
// wrappers and 0.02 s, a round thus waits up to 0.02 s, not 0.06 s. The sleep at the end keeps
// callers from spinning when no wrapper runs.
void WRAPPER_SLOT::round(double wait_s) {
  bool waited = false;
  for (const auto& s : sessions_) {
    if (!s->running()) continue;
    s->step(waited ? 0 : wait_s);
    waited = true;
  }
  if (!waited && wait_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
}

WRAPPER_RESULT WRAPPER_SLOT::wait(pid_t pid, double deadline_s) {
  CLIENT_SESSION* session = session_of(pid);
  if (!session) throw std::invalid_argument("pid " + std::to_string(pid) + " is no wrapper of this slot");
  // The session counts its deadline from its own start, while deadline_s counts from this call. A
  // wrapper that has run for 5 s and is given 60 s more gets a deadline of 65 s.
  if (session->running()) session->set_deadline(session->elapsed_s() + deadline_s);
  while (session->running()) round(kRoundS);
  const SESSION_RESULT& s = session->finish();
  WRAPPER_RESULT r;
  r.exited = s.exited;
  r.exit_code = s.exit_code;
  r.term_signal = s.term_signal;
  r.timed_out = s.timed_out;
  r.console = s.console;
  r.stderr_txt = s.stderr_txt;
  r.has_finish = s.has_finish;
  r.finish = s.finish;
  for (const auto& run : sessions_) {
    for (const STATUS_REPORT& status : run->result().statuses) r.status_messages.push_back(status.text);
  }
  return r;
}

WRAPPER_RESULT WRAPPER_SLOT::run(const std::vector<std::string>& args, double deadline_s) {
  return wait(start(args), deadline_s);
}

bool WRAPPER_SLOT::wait_for_file(const std::string& name, const std::string& text, double deadline_s) {
  const double end = monotonic_s() + deadline_s;
  while (monotonic_s() < end) {
    // The look comes before the round, so a file that is already there returns at once, without a
    // pause.
    if (exists(name) && (text.empty() || read(name).find(text) != std::string::npos)) return true;
    round(kRoundS);
  }
  return false;
}

void WRAPPER_SLOT::serve_for(double seconds) {
  const double end = monotonic_s() + seconds;
  do {
    round(kRoundS);
  } while (monotonic_s() < end);
}

void WRAPPER_SLOT::end_process(pid_t pid) {
  // kill() takes 0 and negative numbers as process groups or as every process it may signal, so a
  // pid that was never obtained must not reach it.
  if (pid <= 0) return;
  for (WRAPPER_SLOT* slot : live_slots()) {
    CLIENT_SESSION* session = slot->session_of(pid);
    if (session && session->running()) {
      session->kill_job();  // the wrapper alone (leave_leftovers), reaped by its session
      return;
    }
  }
  // No running session owns this pid. The reaping works for a direct child or for an orphan
  // adopted through the subreaper set up in the constructor.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

::testing::AssertionResult finished_with_success(const WRAPPER_RESULT& r) {
  if (r.exited && r.exit_code == 0 && r.has_finish && r.finish == "0\n") {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "exited " << r.exited << ", exit code " << r.exit_code
                                       << ", finish file \"" << r.finish << "\"; console:\n"
                                       << r.console << "stderr.txt:\n"
                                       << r.stderr_txt;
}

std::string prog(const std::string& name) { return source_path("tests/progs/" + name); }

// The strings go in as they are, so a caller must escape characters such as "&" and "<" itself.
std::string task_element(const std::string& application, const std::string& command_line,
                         const std::string& extra) {
  return "<task><application>" + application + "</application><command_line>" + command_line +
         "</command_line>" + extra + "</task>\n";
}

std::string job_xml(const std::string& elements) { return "<job_desc>\n" + elements + "</job_desc>\n"; }

// Takes the first such element of a message and skips messages without it, so the result can be
// shorter than the message list. strtod stops at the closing tag:
// "<fraction_done>0.5</fraction_done>" gives 0.5.
std::vector<double> status_values(const WRAPPER_RESULT& r, const std::string& element) {
  std::vector<double> values;
  const std::string open = "<" + element + ">";
  for (const std::string& m : r.status_messages) {
    size_t at = m.find(open);
    if (at != std::string::npos) values.push_back(std::strtod(m.c_str() + at + open.size(), nullptr));
  }
  return values;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search moves on by one character after a match, so "aa" is found twice in "aaa". An empty
// part matches at every position and at the end, which gives the text's length plus one.
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace vorna_test
