// The one way out of the wrapper. Each step that can end the job prints its own message and
// returns what happened (or hands the ending here itself); end_job turns the ending into what
// the client reads: the finish file, its log line and the exit status.
#pragma once

struct JOB;

// How the job ends: its exit status, and whether the client gets a finish file with it (the job
// is over: done, refused, failed) or not (the client decides whether it runs again).
struct JOB_ENDING {
  int status = 0;
  bool finish_file = false;
  static JOB_ENDING finished(int status) { return {status, true}; }
  static JOB_ENDING exited(int status) { return {status, false}; }
};

// Ends the job: stops the daemons that run, removes the confined programs' temporary
// directory unless the ending is an exit with 0 (a quit, an abort, a lost client), then with a finish file
// finishes through the runtime (vorna_finish: the line "called vorna_finish(%d)", the file, the exit steps);
// without one leaves through the runtime's exit steps alone (runtime_exit: the timer thread stopped and
// joined, so that exit() runs with no other thread; the slot lock released when held). The exit handler then
// ends whatever of the job still runs. Main thread only.
[[noreturn]] void end_job(JOB& job, const JOB_ENDING& ending);
