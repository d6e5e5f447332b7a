// The runtime's ways out of the process: the job is done (vorna_finish), the client should restart
// it later (vorna_temporary_exit), and the common path both end in (runtime_exit), whose steps
// the timer thread's exit takes too (take_exit_steps). Worker thread only, but for
// take_exit_steps.
#pragma once

// Ends the job: sets fraction_done to 1 and finishing, pauses 2 s so the timer thread can send a
// last status and go idle, writes "vorna_finish_called" when this is the main program ("%d\n"
// with status; with a message also "%s\n%s\n", the message and "notice" or ""), then
// runtime_exit(status). message may be null. A finish file that cannot be created is ignored.
[[noreturn]] void vorna_finish_with_message(int status, const char* message, bool is_notice);

// vorna_finish_with_message without a message.
[[noreturn]] void vorna_finish(int status);

// Asks the client to restart the job after delay_s seconds: writes "vorna_temporary_exit"
// ("%d\n" with the delay; with a reason "%s\n" and, for a notice, "notice\n") and leaves through
// runtime_exit(0). Returns -108, and the process goes on, only when the file cannot be created.
int vorna_temporary_exit(int delay_s, const char* reason, bool is_notice);

// The steps of every way out, short of leaving: releases the slot lock (main program, when held:
// the file is deleted), SIGTERM to every descendant with has_child_processes, ends diagnostics,
// flushes every stream and makes status the fatal-signal handler's exit code. Worker thread
// (runtime_exit) or timer thread (request_worker_exit).
void take_exit_steps(int status);

// The common way out of the worker: stops and joins the timer thread (stop_timer_thread), takes
// the exit steps, then exits with status, the process down to one thread. Never returns.
[[noreturn]] void runtime_exit(int status);
