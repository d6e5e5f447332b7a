// vorna_emulator: runs a job under the wrapper the way the volunteer-computing client does and
// shows what comes back. This file adds the terminal to the library's session: raw keys when
// standard input is a terminal, the progress bar when standard output is one, and Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/emulator/client_session.h"
#include "tools/emulator/display.h"
#include "tools/emulator/emulator_options.h"
#include "tools/emulator/monotonic_clock.h"

namespace {

// 125 covers failures before a session runs: bad options, no run directory, or a start that fails.
constexpr int kEmulatorFailed = 125;
constexpr int kDeadlinePassed = 124;

// The handler may touch little more than a volatile sig_atomic_t. It counts instead of setting a
// flag because the main loop treats the first interrupt differently from later ones.
volatile sig_atomic_t interrupts = 0;

void on_interrupt(int) { interrupts = interrupts + 1; }

const char kKeys[] = "keys: s suspend, r resume, q quit, a abort, k kill the stand-in client, h help";

// Single keys without Enter and without echo; signals (Ctrl-C) stay on. Restored by restore().
class RAW_TERMINAL {
 public:
  void enable() {
    if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both values at zero, read() returns at once, giving 0 when no key is waiting.
    // read_keys() takes 0 as the end of input, so it must be called only after poll() has reported
    // something.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0) active_ = true;
  }
  void restore() {
    // saved_ is written back only if enable() succeeded. Clearing active_ turns the destructor's
    // call into a no-op after main() has restored the terminal.
    if (active_) tcsetattr(0, TCSANOW, &saved_);
    active_ = false;
  }
  ~RAW_TERMINAL() { restore(); }

 private:
  struct termios saved_;
  bool active_ = false;
};

void install_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // The three signals share one counter, so Ctrl-C followed by SIGTERM counts as two.
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of ending the
  // emulator in mid-run.
  signal(SIGPIPE, SIG_IGN);
}

// Reads the keys that are waiting; false once standard input has ended.
bool read_keys(CLIENT_SESSION& session, EMULATOR_DISPLAY& display) {
  char keys[64];
  ssize_t n = read(0, keys, sizeof keys);
  if (n == 0) return false;
  for (ssize_t i = 0; i < n; ++i) {
    switch (keys[i]) {
      case 's':
        session.request(CLIENT_REQUEST::SUSPEND);
        break;
      case 'r':
        session.request(CLIENT_REQUEST::RESUME);
        break;
      case 'q':
        session.request(CLIENT_REQUEST::QUIT);
        break;
      case 'a':
        session.request(CLIENT_REQUEST::ABORT);
        break;
      case 'k':
        session.request(CLIENT_REQUEST::KILL_CLIENT);
        break;
      case 'h':
      case '?':
        display.print(kKeys);
        break;
      default: {
        const std::string hint = format_unknown_key(keys[i]);
        if (!hint.empty()) display.print(hint);
        break;
      }
    }
  }
  return true;
}

int exit_status(const SESSION_RESULT& r) {
  // The deadline is tested first, so it wins over an exit code or signal in the same result.
  // Otherwise a signal follows the shell's convention: SIGKILL, 9, gives 137.
  if (r.timed_out) return kDeadlinePassed;
  if (r.exited) return r.exit_code;
  return 128 + r.term_signal;
}

// A run that ended the way a quit ends it (status 0, no finish file) is started again when a
// restart was asked for; not after an abort, nor once the user has interrupted the emulator.
bool may_restart(const SESSION_RESULT& r) {
  if (!r.exited || r.exit_code != 0 || r.has_finish || r.timed_out || interrupts > 0) return false;
  for (const REQUEST_RECORD& q : r.requests) {
    if (q.request == CLIENT_REQUEST::ABORT) return false;
  }
  return true;
}

// One run of the wrapper, from its start to the final report. false when the emulator itself
// failed (the message is printed).
bool run_wrapper(SESSION_OPTIONS session_options, EMULATOR_DISPLAY& display, bool keys_from_terminal,
                 bool& keys_open, SESSION_RESULT& out) {
  CLIENT_SESSION* current = nullptr;
  session_options.on_event = [&](const SESSION_EVENT& e) {
    if (current) display.show(e, *current);
  };
  CLIENT_SESSION session(session_options);
  current = &session;
  std::string error;
  if (session.start(error) != 0) {
    fprintf(stderr, "vorna_emulator: %s\n", error.c_str());
    return false;
  }
  const SLOT_SETUP& slot = session.options().slot;
  if (session.result().already_finished) {
    std::string picture = slot.slot_dir + "/" + TIMELINE_PICTURE_FILE;
    if (access(picture.c_str(), F_OK) != 0) picture.clear();
    for (const std::string& line : format_finished_slot(session.result(), slot.slot_dir, picture)) {
      display.print(line);
    }
    out = session.result();
    return true;
  }
  std::string area = describe_area(session.area());

  RAW_TERMINAL terminal;
  terminal.enable();
  if (keys_from_terminal) display.print(kKeys);
  int interrupts_seen = 0;
  while (session.running()) {
    struct pollfd p = {0, POLLIN, 0};
    if (keys_open && poll(&p, 1, 100) > 0) {
      if (p.revents & (POLLIN | POLLHUP))
        keys_open = read_keys(session, display);
      else if (p.revents & (POLLERR | POLLNVAL))
        keys_open = false;
    } else if (!keys_open) {
      poll(nullptr, 0, 100);
    }
    if (interrupts > interrupts_seen) {
      interrupts_seen = interrupts;
      if (interrupts_seen == 1) {
        display.print("interrupted: asking the wrapper to quit (again to kill it)");
        session.request(CLIENT_REQUEST::QUIT);
      } else {
        session.kill_job();
      }
    }
    session.step(0);
    display.refresh(session);
  }
  terminal.restore();
  const SESSION_RESULT& result = session.finish();
  display.close();
  for (const std::string& line : format_final_report(result, area, slot.slot_dir)) display.print(line);
  out = result;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  EMULATOR_OPTIONS options;
  std::string error;
  if (parse_emulator_options(argc, argv, options, error) != 0) {
    fprintf(stderr, "vorna_emulator: %s\n%s", error.c_str(), "Try 'vorna_emulator --help'.\n");
    return kEmulatorFailed;
  }
  if (options.help) {
    fputs(emulator_usage(), stdout);
    return 0;
  }
  if (choose_run_directories(options.session, error) != 0) {
    fprintf(stderr, "vorna_emulator: %s\n", error.c_str());
    return kEmulatorFailed;
  }
  options.session.timeline = true;
  // The emulator starts nothing but the wrapper (and the stand-in client): whatever else it
  // adopts is what the job left.
  options.session.own_every_orphan = true;

  bool bar = !options.plain_lines && isatty(1);
  EMULATOR_DISPLAY display(stdout, bar);
  install_signals();
  bool keys_open = true;
  const double first_start_s = monotonic_now_s();
  SESSION_RESULT result;
  for (size_t run = 0;; ++run) {
    double run_start_s = run == 0 ? 0 : monotonic_now_s() - first_start_s;
    if (run > 0) display.print("restarting the wrapper in the same slot");
    if (!run_wrapper(session_options_for_run(options, run, run_start_s), display, isatty(0), keys_open,
                     result)) {
      return kEmulatorFailed;
    }
    if (result.already_finished) return 0;
    if (run >= options.restart_at.size()) break;
    if (!may_restart(result)) {
      if (result.has_finish || !result.exited) display.print("the job ended before its restart: no restart");
      break;
    }
  }
  return exit_status(result);
}
