// One run of a job under the emulator, as the client runs it: the slot prepared, the message
// area created, the init data written, the wrapper started; then, round by round, a heartbeat
// every second, the client's requests (given live or scripted by time), and what the wrapper
// sends back (status messages, trickle notices, graphics addresses, its console). At the end the
// exit status, the finish or temporary-exit file and the slot's stderr.txt are collected, and
// what the run created (area, stand-in client, leftover processes) is removed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/emulator/child_processes.h"
#include "tools/emulator/client_area.h"
#include "tools/emulator/slot_setup.h"
#include "tools/emulator/status_report.h"
#include "tools/emulator/timeline_data.h"

enum class CLIENT_REQUEST { SUSPEND, RESUME, QUIT, ABORT, KILL_CLIENT };

// "suspend", "resume", "quit", "abort", "kill client".
const char* request_name(CLIENT_REQUEST request);
// The control message: "<suspend/>", "<resume/>", "<quit/>", "<abort/>"; "" for KILL_CLIENT.
const char* request_message(CLIENT_REQUEST request);

// What the client asked of the job and what its processes do: running; suspend requested (the
// request went out, not every process of the job is stopped yet); suspended (every process below
// the wrapper was seen stopped after the request).
enum class JOB_RUN_STATE { RUNNING, SUSPEND_REQUESTED, SUSPENDED };

// "running", "suspend requested", "suspended".
const char* run_state_name(JOB_RUN_STATE state);

struct SCRIPTED_REQUEST {
  double at_s;  // seconds after the wrapper's start
  CLIENT_REQUEST request;
};

enum class SESSION_EVENT_KIND {
  STARTED,   // the wrapper runs; text: its pid and command
  STATUS,    // a status message was taken; see SESSION_RESULT::statuses.back()
  TRICKLE,   // a trickle-up notice was taken; text: the trickle file's contents
  GRAPHICS,  // a graphics address was taken; text: the message
  REQUEST,   // a request went out; text: what was done
  CONSOLE,   // one line the wrapper wrote to its own standard output or error
  NOTE,      // something the emulator did on its own (a leftover process killed, ...)
  ENDED,     // the wrapper has ended; text: how
};

struct SESSION_EVENT {
  SESSION_EVENT_KIND kind;
  double at_s;
  std::string text;
};

struct SESSION_OPTIONS {
  SLOT_SETUP slot;
  // project_dir, shm_key and client_pid are filled in by start().
  CLIENT_INIT_DATA init_data;
  AREA_KIND area_kind = AREA_KIND::SYSTEM_V;
  size_t area_size = CLIENT_AREA_SIZE;
  bool stand_in_client = false;  // put a stand-in client's pid into the init data
  std::string wrapper;           // the only program the emulator runs
  std::vector<std::string> wrapper_args;
  bool heartbeat = true;
  std::vector<SCRIPTED_REQUEST> script;
  double deadline_s = 0;  // > 0: the wrapper (and its group) is killed when it runs longer
  // The options below are for the end-to-end tests, which set up a slot by hand; the emulator
  // program leaves them as they are.
  // The slot is used exactly as the caller left it: prepare_slot does not run (no job files are
  // written, no earlier run is recognised, no finish or temporary-exit file is removed) and no
  // init_data.xml is written. The caller writes its own, naming the area it expects (shm_key -1
  // with the mapped file), or none at all for a wrapper that runs without a client.
  bool slot_as_is = false;
  // False: no message area is made at all, for a run without a client (standalone), in which the
  // slot's "vorna_mmap_file" and the System V segments are the caller's. Then no heartbeat goes
  // out, no status message is taken and no request can be sent.
  bool message_area = true;
  // Only the wrapper itself is ever killed: at the deadline, by kill_job, in finish() and when the
  // session ends. The other members of its process group are left to the caller and not counted
  // in leftover_processes; for tests that check what the wrapper leaves behind and end that by pid.
  bool leave_leftovers = false;
  // Every process that this process adopts while the session ends is the job's (the emulator
  // program, which starts nothing else; the stand-in client excepted). Off, only what was seen
  // below the wrapper, its process groups and their descendants count, so that a test's other
  // sessions and children are left alone.
  bool own_every_orphan = false;
  // Keep the run in the slot's timeline data file and draw the picture of all its runs
  // (TIMELINE_DATA_FILE, TIMELINE_PICTURE_FILE), once before the wrapper starts and at the end.
  bool timeline = false;
  std::function<void(const SESSION_EVENT&)> on_event;  // may be empty
};

struct TRICKLE_RECORD {
  double at_s;
  std::string notice;  // the message from the trickle-up mailbox
  std::string file;    // "trickle_up.xml" as it was when the notice came; "" when missing
};

struct REQUEST_RECORD {
  double at_s;
  CLIENT_REQUEST request;
};

struct SESSION_RESULT {
  // The slot's job had finished in an earlier run (its finish file is there, in `finish`):
  // nothing was started and the slot is as it was.
  bool already_finished = false;
  bool restart = false;  // the slot held an earlier run's files and was kept as it was
  bool ended = false;
  double ended_at_s = 0;  // when the wrapper's end was noted
  bool exited = false;    // by itself, with exit_code
  int exit_code = -1;
  int term_signal = 0;
  bool timed_out = false;  // killed at the deadline
  std::vector<STATUS_REPORT> statuses;
  std::vector<REQUEST_RECORD> requests;  // as they went out (KILL_CLIENT: when the client was killed)
  std::vector<TRICKLE_RECORD> trickles;
  std::vector<std::string> graphics_messages;
  std::string console;          // the wrapper's own standard output and error
  std::string stderr_txt;       // the slot's stderr.txt at the end
  bool has_stderr_txt = false;  // ... when the slot had one
  std::string confinement;      // the wrapper's last line about confinement (confinement_line)
  bool has_finish = false;
  std::string finish;  // "vorna_finish_called"
  bool has_temporary_exit = false;
  std::string temporary_exit;           // "vorna_temporary_exit"
  int leftover_processes = 0;           // job processes still there after the wrapper ended, killed
  std::vector<LEFT_PROCESS> leftovers;  // which they were
  // Seconds after the start at which every process of the job was first seen stopped after a
  // suspend request, one per suspension that got so far.
  std::vector<double> stopped_at_s;
  // Seconds after the start at which the wrapper's checkpoint file "wrapper_checkpoint.txt" was
  // seen rewritten (checked at every step of the session).
  std::vector<double> checkpoint_file_at_s;
  // The kernel's account of the CPU time of the wrapper and every process of it that ended during
  // the run (user and system time of the children this process reaped meanwhile).
  bool has_kernel_cpu = false;
  double kernel_user_s = 0;
  double kernel_system_s = 0;
  // With SESSION_OPTIONS::timeline: the picture's path ("" when it could not be written) and what
  // the slot's data file holds of all runs, this one included.
  std::string picture;
  size_t timeline_runs = 0;
  double timeline_kernel_cpu_s = 0;  // the kernel's account summed over the runs that have one
};

// The last line of the wrapper's log that says how the job is confined ("confined: ..." or
// "confine: ... the job runs unconfined"), without its prefix; "" when there is none (the job
// did not ask for confinement).
std::string confinement_line(const std::string& log);

// The run as the timeline keeps it: samples of the complete status messages, the requests and
// trickles as marks, how it ended.
TIMELINE_RUN timeline_run_of(const SESSION_RESULT& result, double started_at);

class CLIENT_SESSION {
 public:
  explicit CLIENT_SESSION(SESSION_OPTIONS options);
  ~CLIENT_SESSION();  // ends what is still running and removes what the run created
  CLIENT_SESSION(const CLIENT_SESSION&) = delete;
  CLIENT_SESSION& operator=(const CLIENT_SESSION&) = delete;

  // Prepares the slot, creates the area, starts the stand-in client when asked, writes the init
  // data and starts the wrapper. 0, or the failing step's code with `error` saying what failed
  // (nothing is left running then). 0 too when the slot's job had already finished: then nothing
  // is started and result().already_finished is set.
  int start(std::string& error);

  // One round: waits up to wait_s for console output, then takes the outgoing mailboxes, reads
  // the console, sends the heartbeat when a second has passed, runs due scripted requests and
  // queued control messages, kills the job at the deadline, and notes the wrapper's end.
  void step(double wait_s = 0.1);

  bool running() const { return wrapper_.started() && !result_.ended; }
  // Queues a request; a control message goes out at the next round that finds its mailbox empty.
  void request(CLIENT_REQUEST request);

  // Kills the wrapper and its process group at once (SIGKILL by their ids) and notes the end.
  void kill_job();

  // Moves the deadline (seconds after the wrapper's start, as SESSION_OPTIONS::deadline_s; 0:
  // none), for a caller that gives a running wrapper a limit counted from the moment it waits.
  void set_deadline(double at_s) { options_.deadline_s = at_s; }

  // Runs rounds until done() holds (true), the wrapper ends or wait_s passes (false then,
  // unless done() holds at that moment).
  bool run_until(const std::function<bool()>& done, double wait_s);

  // Runs rounds until the wrapper ends or the deadline passes, then collects the results and
  // removes the area and the stand-in client. Idempotent.
  const SESSION_RESULT& finish();

  const SESSION_RESULT& result() const { return result_; }
  double elapsed_s() const;
  bool suspended() const { return suspended_; }  // as the client last asked
  // What the client asked and what the job's processes do, as of the last round.
  JOB_RUN_STATE run_state() const;
  bool client_alive() const { return client_.alive(); }
  pid_t client_pid() const { return client_.pid(); }
  pid_t wrapper_pid() const { return wrapper_.pid(); }
  const SESSION_OPTIONS& options() const { return options_; }
  CLIENT_AREA& area() { return area_; }
  // While false, status messages are left in their mailbox (to see how the wrapper treats a
  // full one).
  void set_take_status(bool take) { take_status_ = take; }

 private:
  void emit(SESSION_EVENT_KIND kind, const std::string& text);
  void take_messages();
  void take_console(bool all);
  void send_heartbeat();
  void run_script();
  void send_queued();
  void note_end();
  void watch_processes();
  void watch_checkpoint_file();
  void collect();
  void record_timeline();

  SESSION_OPTIONS options_;
  CLIENT_AREA area_;
  STAND_IN_CLIENT client_;
  WRAPPER_PROCESS wrapper_;
  SESSION_RESULT result_;
  double start_s_ = 0;
  double started_at_ = 0;                               // wall clock, for the timeline
  double children_user_s_ = 0, children_system_s_ = 0;  // RUSAGE_CHILDREN before the start
  double next_heartbeat_s_ = 0;
  size_t script_next_ = 0;
  std::vector<CLIENT_REQUEST> queued_;
  std::string console_partial_;
  bool suspended_ = false;
  bool stopped_ = false;  // every job process seen stopped since the last suspend request
  bool take_status_ = true;
  bool collected_ = false;
  std::string checkpoint_file_seen_;  // the checkpoint file's inode, size and time last seen; "" none
};
