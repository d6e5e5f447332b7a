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

// The timer thread's body: blocks SIGALRM, then for ever pauses 0.1 s and runs timer_tick.
// Ends only with the process (or through request_worker_exit).
void* timer_thread_main(void* unused);

// One tick's work after its pause: nothing once timer_thread_disabled; once finishing, one last
// status (send_status) and then disabled; else counts the tick, reads the incoming slots (when
// connected) and, every tenth tick, the checkpoint countdown, the client-loss check, the
// automatic status, the trickle notice, the callback and the graphics addresses.
void timer_tick();

// Applies one control message. REQUIRES: runtime_mutex held by the caller; with act_directly a
// quit or abort outside a critical section unlocks it and does not return.
void handle_control_message(const char* text);

// True when the client is gone: with a client process id (above 0) in the init data, when every
// hundredth tick's probe finds no such process (a process of another user counts as alive);
// without one, when tick_count has passed heartbeat_deadline_tick. Writes one line when true.
bool client_is_gone();

// Stops every descendant when has_child_processes is set; with wait, then holds the calling
// thread in whole seconds while suspended stays 1. Always 0.
int enter_suspension(bool wait);

// Ends the process from the timer thread with status: records the request, then takes the steps
// of runtime_exit (take_exit_steps: slot lock, descendants, diagnostics, streams) and leaves with
// _exit, so the worker's static objects are not destroyed under it. REQUIRES: runtime_mutex not
// held.
[[noreturn]] void request_worker_exit(int status);
