// The client runtime's entry points for the application: start-up, the init data and the
// client's requests, critical sections around checkpoints, and the ways out of the process.
// Every function here runs on the application's main thread (the worker thread).
#pragma once

#include <functional>

#include "api/runtime_exit.h"  // vorna_finish, vorna_finish_with_message, vorna_temporary_exit
#include "lib/records/app_init_data.h"

// Start-up options; each field is a boolean (0 or not 0). The job wrapper's driver passes
// recording_main_program_options().
struct RUNTIME_OPTIONS {
  int reserved = 0;             // copied, never read
  int is_main_program = 0;      // take the slot lock, write the finish file, release the lock
  int watch_heartbeat = 0;      // the timer thread checks that the client still lives
  int handle_control = 0;       // the timer thread records suspend, resume, quit, abort
  int send_status = 0;          // the timer thread sends a status message once a second
  int act_directly = 0;         // the runtime itself exits on quit/abort/client loss and holds the
                                // worker while suspended
  int fork_worker = 0;          // not supported: a start-up never forks
  int has_child_processes = 0;  // suspension and the final exit reach every descendant
};

// The options of a main program that has the runtime only record the client's requests and acts
// on them itself, as the job wrapper's driver does: is_main_program, watch_heartbeat and
// handle_control set, the rest 0.
RUNTIME_OPTIONS recording_main_program_options();

// The client's requests and reports as the application sees them: a snapshot taken by
// vorna_copy_status. Booleans are 0 or 1; wss and max_wss are bytes.
struct RUNTIME_STATUS {
  int no_heartbeat = 0;  // the client is gone (heartbeat timeout or its process ended)
  int suspended = 0;
  int quit_request = 0;
  int reread_app_info = 0;
  int abort_request = 0;
  double wss = 0;
  double max_wss = 0;
  int network_suspended = 0;
};

// Starts the runtime once: diagnostics (stderr.txt), the slot lock "vorna_lockfile", the init
// data "init_data.xml", the client's shared area, the timer thread and the 0.1 s SIGALRM timer.
// Returns 0, also when it runs standalone (no init data or no shared area); else the code of the
// first failing step. If another instance holds the slot lock for 35 s it does not return: the
// process leaves through a temporary exit (status 0, "vorna_temporary_exit").
int vorna_runtime_start(const RUNTIME_OPTIONS& options);

// Deep-copies the init data read at start-up into out. Always 0.
int vorna_copy_init_data(APP_INIT_DATA& out);

// Copies the client's current requests into out, without a lock. Always 0.
int vorna_copy_status(RUNTIME_STATUS& out);

// Pauses for `seconds` (monotonic, as vorna_sleep_for) and answers the client meanwhile: each
// time the timer thread records a suspend, resume, quit or abort, or the client's loss (within
// its 0.1 s tick of the message), or vorna_wake_for_request is called, on_request runs at once
// (it may end the process), and the pause goes on to the same end. So a once-a-second poll acts
// on a request within a tick, not at its next round.
void vorna_sleep_answering(double seconds, const std::function<void()>& on_request);

// Wakes vorna_sleep_answering as a request would (a quit signal's handler). Async-signal-safe.
void vorna_wake_for_request();

// Brackets work (a checkpoint) that a suspend, quit or abort acted on directly must not cut.
// Sections nest; leaving more often than entering keeps the depth at 0.
void vorna_enter_critical_section();
void vorna_leave_critical_section();

// Records that a checkpoint was completed: CPU time at the checkpoint, a fresh interval, and the
// end of the critical section begun before it. Always 0.
int vorna_note_checkpoint();
