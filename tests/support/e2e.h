// End-to-end runs of the real wrapper binary in a slot the test writes itself: a fresh slot
// directory per test, the files put straight into it, and each start of the wrapper run as a
// session of the client emulator (CLIENT_SESSION, the one client fake of the tests): the session
// starts the wrapper, serves heartbeats and takes status messages while the test waits, kills
// the wrapper at the deadline and collects its exit status, console, stderr.txt and finish file.
// WRAPPER_SLOT adds only what is the test's own: the slot used exactly as written (no job files
// or init data from the session), the init data the test gives for a connected run, control
// messages as raw text, and the session's result as a WRAPPER_RESULT. Nothing but the wrapper
// itself is ever killed here: what it leaves behind stays for the test to check and end by pid.
// For a job prepared from a job folder the way the client does it, see emulated_job.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/emulator/client_session.h"

namespace vorna_test {

struct WRAPPER_RESULT {
  bool exited = false;     // ended by itself (else killed at the deadline, or by a signal)
  int exit_code = -1;      // when exited
  int term_signal = 0;     // when ended by a signal
  bool timed_out = false;  // the deadline passed and the test killed it
  std::string console;     // what this run wrote to its own stdout and stderr (before stderr.txt)
  std::string stderr_txt;  // the slot's stderr.txt
  bool has_finish = false;
  std::string finish;  // contents of vorna_finish_called
  // STATUS_OUT texts taken in this slot so far (client only): every earlier run's, then this one's.
  std::vector<std::string> status_messages;
};

class WRAPPER_SLOT {
 public:
  // A fresh directory with the slot below it. Makes the test process a child subreaper, so
  // tasks orphaned by a killed wrapper come back to the test and can be reaped by pid.
  WRAPPER_SLOT();
  ~WRAPPER_SLOT();  // kills a wrapper that still runs (by its pid); leaves the rest to the test
  WRAPPER_SLOT(const WRAPPER_SLOT&) = delete;
  WRAPPER_SLOT& operator=(const WRAPPER_SLOT&) = delete;

  const std::string& path() const { return slot_; }
  std::string file(const std::string& name) const { return slot_ + "/" + name; }
  void write(const std::string& name, const std::string& contents, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // Writes init_data.xml with shm_key -1 and the given extra elements; every later start then
  // gets a zeroed message area "vorna_mmap_file" from its session, so the wrapper runs
  // connected and the session serves as its client. Without this the slot has no area at all.
  void connect_client(const std::string& extra_init_data = "");
  // Puts a message into the control mailbox of the latest start (e.g. "<suspend/>", or any
  // text); false while it is still full, or when there is no area.
  bool send_control(const std::string& message);

  // Starts the wrapper in the slot with the given arguments; returns its pid. A connected slot
  // runs one wrapper at a time; without a client several may run side by side.
  pid_t start(const std::vector<std::string>& args = {});
  // Waits for a started wrapper (serving the client meanwhile) until it ends or deadline_s
  // passes; at the deadline it is killed by its pid and reaped.
  WRAPPER_RESULT wait(pid_t pid, double deadline_s = 60);
  WRAPPER_RESULT run(const std::vector<std::string>& args = {}, double deadline_s = 60);
  // Waits until the named file exists in the slot and holds `text` (any text when empty),
  // serving the client meanwhile. False at the deadline.
  bool wait_for_file(const std::string& name, const std::string& text = "", double deadline_s = 30);

  // Serves the client (status taken, heartbeats given) for the given time; at least one round.
  void serve_for(double seconds);

  // SIGKILL to a process this test started (directly or as an orphan that came back to it),
  // by its pid, and reaps it. A running wrapper started by a WRAPPER_SLOT is killed through its
  // session, which reaps it and notes its end.
  static void end_process(pid_t pid);

 private:
  // One round of every session whose wrapper still runs (the first waits up to wait_s for its
  // console); a plain pause when none runs.
  void round(double wait_s);
  CLIENT_SESSION* session_of(pid_t pid) const;

  TempDir root_;
  std::string slot_;
  bool connected_ = false;
  // Every start, in order. Kept until the slot goes, so that the console of a killed wrapper
  // stays open for the tasks it left behind.
  std::vector<std::unique_ptr<CLIENT_SESSION>> sessions_;
};

// The wrapper exited by itself with 0 and wrote the finish file "0\n"; a failure shows what it
// did instead, its console and its stderr.txt.
::testing::AssertionResult finished_with_success(const WRAPPER_RESULT& r);

// Absolute path of a task program in tests/progs/.
std::string prog(const std::string& name);

// A task element: application, command line and further child elements as given.
std::string task_element(const std::string& application, const std::string& command_line,
                         const std::string& extra = "");

// job_desc around the given elements.
std::string job_xml(const std::string& elements);

// The numbers of the status messages' element (e.g. "fraction_done"), in message order.
std::vector<double> status_values(const WRAPPER_RESULT& r, const std::string& element);

// Whether `text` (a log, a listing) holds `part`, and how many times (overlapping ones counted).
bool contains(const std::string& text, const std::string& part);
size_t count_of(const std::string& text, const std::string& part);

}  // namespace vorna_test
