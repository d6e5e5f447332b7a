// End-to-end runs of the real wrapper binary: a fresh slot directory per test, the wrapper
// started there as a child of the test, waited for with a deadline, and what it left behind
// (exit status, its console output, stderr.txt, the finish file) collected. Optionally the slot
// gets a client: init_data.xml and a mapped message area (the client emulator's CLIENT_AREA, so
// the mailboxes are handled by one client's code) whose status messages the test reads and into
// which it writes heartbeats and control requests while it waits.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/emulator/client_area.h"

namespace vorna_test {

struct WRAPPER_RESULT {
  bool exited = false;     // ended by itself (else killed at the deadline, or by a signal)
  int exit_code = -1;      // when exited
  int term_signal = 0;     // when ended by a signal
  bool timed_out = false;  // the deadline passed and the test killed it
  std::string console;     // what it wrote to its own stdout and stderr (before stderr.txt)
  std::string stderr_txt;  // the slot's stderr.txt
  bool has_finish = false;
  std::string finish;                        // contents of vorna_finish_called
  std::vector<std::string> status_messages;  // STATUS_OUT texts taken while it ran (client only)
};

class WRAPPER_SLOT {
 public:
  // A fresh directory with the slot below it. Makes the test process a child subreaper, so
  // tasks orphaned by a killed wrapper come back to the test and can be reaped by pid.
  WRAPPER_SLOT();
  ~WRAPPER_SLOT();
  WRAPPER_SLOT(const WRAPPER_SLOT&) = delete;
  WRAPPER_SLOT& operator=(const WRAPPER_SLOT&) = delete;

  const std::string& path() const { return slot_; }
  std::string file(const std::string& name) const { return slot_ + "/" + name; }
  void write(const std::string& name, const std::string& contents, int mode = 0644) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

  // Writes init_data.xml with shm_key -1 and the given extra elements, and a zeroed message
  // area "vorna_mmap_file", so the wrapper runs connected; the test then serves as the client.
  void connect_client(const std::string& extra_init_data = "");
  // Puts a message into the control mailbox (e.g. "<suspend/>"); false while it is still full.
  bool send_control(const std::string& message);

  // Starts the wrapper in the slot with the given arguments; returns its pid.
  pid_t start(const std::vector<std::string>& args = {});
  // Waits for a started wrapper (serving the client meanwhile) until it ends or deadline_s
  // passes; at the deadline it is killed by its pid and reaped.
  WRAPPER_RESULT wait(pid_t pid, double deadline_s = 60);
  WRAPPER_RESULT run(const std::vector<std::string>& args = {}, double deadline_s = 60);
  // Waits until the named file exists in the slot and holds `text` (any text when empty),
  // serving the client meanwhile. False at the deadline.
  bool wait_for_file(const std::string& name, const std::string& text = "", double deadline_s = 30);

  // Serves the client (status taken, heartbeats given) for the given time.
  void serve_for(double seconds);

  // SIGKILL to a process this test started (directly or as an orphan that came back to it),
  // by its pid, and reaps it.
  static void end_process(pid_t pid);

 private:
  void serve_client();

  TempDir root_;
  std::string slot_;
  CLIENT_AREA area_;  // the mapped message area, when connected
  std::vector<std::string> statuses_;
};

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
