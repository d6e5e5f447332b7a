// Diagnostics: redirection of the standard streams into log files in the slot directory, the
// fatal-signal report, and the few client settings read at start. One process-wide state,
// started once on the main thread before any other thread exists.
#pragma once

#include <signal.h>

#include <cstdio>

// Bits of the flag word of vorna_diagnostics_start. Bits 0x1, 0x2 and 0x4 are accepted and
// have no effect.
constexpr int DIAG_KEEP_OLD_STDERR = 0x8;       // copy the stderr log to its archive first
constexpr int DIAG_KEEP_OLD_STDOUT = 0x10;      // copy the stdout log to its archive first
constexpr int DIAG_STDERR_TO_FILE = 0x20;       // append standard error to its log, unbuffered
constexpr int DIAG_STDOUT_TO_FILE = 0x40;       // append standard output to its log
constexpr int DIAG_STDERR_TO_NEW_FILE = 0x80;   // truncate the stderr log, unbuffered
constexpr int DIAG_STDOUT_TO_NEW_FILE = 0x100;  // truncate the stdout log
constexpr int DIAG_TRACE_TO_STDERR = 0x200;     // trace lines go to standard error
constexpr int DIAG_TRACE_TO_STDOUT = 0x400;     // trace lines go to standard output
constexpr int DIAG_CLIENT_APP = 0x1000;         // read the client settings from "init_data.xml"
constexpr int DIAG_HOME_LOG_DIR = 0x2000;       // keep the logs in $HOME/.VORNA

// Status with which the fatal-signal handler ends the process unless told otherwise.
constexpr int DIAG_DEFAULT_SIGNAL_EXIT_CODE = 193;

// The process-wide diagnostics state. The live instance is private to the module; a test may
// build its own to exercise DIAG_STATE::read_client_settings.
struct DIAG_STATE {
  int started = 0;
  int flags = 0;
  char stdout_log[4096] = "";
  char stdout_archive[4096] = "";
  char stderr_log[4096] = "";
  char stderr_archive[4096] = "";
  FILE* stdout_stream = nullptr;  // standard output once reopened on its log, else null
  FILE* stderr_stream = nullptr;  // standard error once reopened on its log, else null
  double stdout_log_size = 0;     // bytes in the log when it was opened for appending
  double stderr_log_size = 0;
  double max_stdout_log_size = 2097152;
  double max_stderr_log_size = 2097152;
  char client_dir[4096] = "";  // the client's data directory, from "<vorna_dir>"
  char symstore[256] = "";     // symbol-store location, from "<symstore>"
  int proxy_enabled = 0;       // "<use_http_proxy/>" was seen
  char proxy[256] = "";        // "server:port" when proxy_enabled, else empty
  volatile sig_atomic_t signal_exit_code = DIAG_DEFAULT_SIGNAL_EXIT_CODE;
  int abort_mark = 0;  // the client asked for an abort

  // Empties the client settings and the proxy flag.
  void clear_client_settings();
  // Reads the client settings from an init data file, one line at a time, up to the line
  // holding "</app_init_data>". A file that does not open, or is not a regular file, leaves
  // the settings as they are; it is not an error.
  void read_client_settings(const char* init_data_path);
};

// Starts diagnostics: reopens the standard streams on "<name>.txt" as the flags ask (relative to
// the working directory, or in $HOME/.VORNA with DIAG_HOME_LOG_DIR), installs the fatal-signal
// handler and, with DIAG_CLIENT_APP, reads the client settings from "init_data.xml".
// Returns 0; -178 when already started, when a name is null, or for contradictory flags (0x20
// with 0x80, 0x40 with 0x100) - the state then counts as started all the same; -108 when a log
// file cannot be reopened (the handler is then not installed). A log is opened only as a
// regular file of its own: a symbolic link, FIFO, device or hard-linked file at its name is
// refused with -108, and the stream then stays where it was. REQUIRES: main thread, no other
// threads yet.
int vorna_diagnostics_start(int flags, const char* stdout_name, const char* stderr_name);

// vorna_diagnostics_start with the names "stdout" and "stderr" and DIAG_CLIENT_APP added.
int vorna_diagnostics_start_app(int flags);

// Installs vorna_catch_signal for SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS and SIGPIPE, keeping
// each signal's mask and flags; a signal that is ignored stays ignored. Returns 0.
int vorna_set_signal_handlers();

// The fatal-signal handler. Writes the signal's line to the standard-error descriptor; for
// SIGHUP and SIGPIPE it then returns, for every other signal it adds a stack trace and
// "\nExiting...\n" and ends the process with _exit and the signal exit code.
// Async-signal-safe: only write, backtrace (loaded beforehand) and backtrace_symbols_fd.
extern "C" void vorna_catch_signal(int signal_number);

// A function that vorna_catch_signal calls after its report, right before the process ends
// (not for the signals after which it goes on); it must be async-signal-safe. Null for none.
void vorna_set_fatal_signal_cleanup(void (*cleanup)());

// 1 between vorna_diagnostics_start and vorna_diagnostics_end, else 0.
int vorna_diagnostics_started();

// Marks diagnostics as not started; the streams stay redirected. Returns 0.
int vorna_diagnostics_end();

// Sets the status with which vorna_catch_signal ends the process.
void vorna_set_signal_exit_code(int status);

// Records that the client asked for an abort. Returns 0.
int vorna_note_abort();

// A hook for notes on the runtime's exit and control paths; prints nothing.
void vorna_diag_note(const char* text);

// Read-only view of the live state, for the client-settings getters and tests.
const DIAG_STATE& vorna_diagnostics_state();
