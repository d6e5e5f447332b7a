// The timer thread: wakes every 0.1 s (a tick), takes the client's heartbeat, control and
// trickle-down messages out of the shared area, records the client's requests in runtime.status,
// notices a lost client, counts down to the next checkpoint and sends notices. With act_directly
// it also carries out suspend, quit, abort and client loss itself; otherwise it only records and
// the application acts. The worker's SIGALRM handler (on_worker_alarm, declared in
// api/runtime_state.h) is defined here too.
#pragma once

// Starts the timer thread, with a stack of max(256 KiB, PTHREAD_STACK_MIN) and SIGALRM blocked
// from its first instruction. Returns 0, or the error number of the failing pthread call (after
// one line on standard error). Worker thread, once.
int start_timer_thread();

// The timer thread's body: blocks SIGALRM, then pauses 0.1 s and runs timer_tick, until
// stop_timer_thread asks it to end (or the process ends through request_worker_exit).
void* timer_thread_main(void* unused);

// Ends the timer thread and waits for it (at most a tick and its work), so that the process
// exits with one thread: exit() then runs the static destructors with nothing running beside
// them. Nothing when no timer thread runs in this process, or when called on the timer thread.
// REQUIRES: runtime_mutex not held (the thread may be waiting for it).
void stop_timer_thread();

// One tick's work after its pause: nothing once timer_thread_disabled; once finishing, one last
// status (send_status) and then disabled; else counts the tick, reads the incoming slots (when
// connected) and, every tenth tick, the checkpoint countdown, the client-loss check, the
// automatic status, the trickle notice, the callback and the graphics addresses.
void timer_tick();

// The client's requests, and what each does in each state of the runtime: one table, read by
// the timer thread for the messages it takes and the client loss it notices, and by the worker
// for the requests a critical section held back when its last section ends.
enum class RUNTIME_REQUEST { SUSPEND, RESUME, QUIT, ABORT, CLIENT_LOST };
enum class REQUEST_STATE {
  RECORDING,  // without act_directly: the application acts on runtime.status itself
  HELD,       // act_directly inside a critical section: the request waits for its end
  FREE,       // act_directly outside any critical section
};
enum class REQUEST_ACTION {
  RECORD,   // the request's mark in runtime.status (suspended 1, suspended 0, quit_request,
            // abort_request, no_heartbeat) and nothing else
  HOLD,     // a suspend for later: suspend_pending
  SUSPEND,  // suspended 1, nothing pending, and with has_child_processes every descendant stopped
  RESUME,   // a suspension ended (descendants continued) or a pending one dropped; suspended 0
  EXIT,     // recorded, then the process ends (0; an abort ABORT_EXIT_STATUS)
};
// The table's cell for request in state.
REQUEST_ACTION request_action(RUNTIME_REQUEST request, REQUEST_STATE state);
// The state now, from runtime.options.act_directly and runtime.critical_section_depth.
REQUEST_STATE request_state();

// Applies one control message through the table, under runtime_mutex, which it takes and
// releases itself (REQUIRES: not held). A quit or abort that a critical section held back is
// tried again with every later message. When the table says EXIT, the process then ends from
// here (request_worker_exit) and the call does not return.
void handle_control_message(const char* text);

// For the worker, when its last critical section has ended: the requests the section held back
// (client loss, quit, abort, a pending suspend), as the table has them for a free runtime.
// Returns the status to exit with, or -1; hold is set when the worker is now suspended and is
// to wait until it is resumed. Takes and releases runtime_mutex itself.
int take_held_requests(bool& hold);

// True when the client is gone: with a client process id (above 0) in the init data, when every
// hundredth tick's probe finds no such process (a process of another user counts as alive);
// without one, when tick_count has passed heartbeat_deadline_tick. Writes one line when true.
bool client_is_gone();

// Stops every descendant when has_child_processes is set.
void stop_descendants_for_suspension();
// Holds the calling thread, in whole seconds, while runtime.status.suspended stays 1.
void hold_while_suspended();

// Ends the process from the timer thread with status: records the request, then takes the steps
// of runtime_exit (take_exit_steps: slot lock, descendants, diagnostics, streams) and leaves with
// _exit, so the worker's static objects are not destroyed under it. REQUIRES: runtime_mutex not
// held.
[[noreturn]] void request_worker_exit(int status);
