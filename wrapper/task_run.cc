// Supervision of a running task: its end (own exit or time limit), the client's requests,
// suspension, termination, and the progress it shows through CPU time, its fraction-done file
// and its checkpoint file.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/runtime.h"
#include "lib/base/log_prefix.h"
#include "lib/system/file_services.h"
#include "lib/system/process_control.h"
#include "wrapper/task.h"
#include "wrapper/task_processes.h"

namespace {

// Status given to a task whose wait failed for good (it was reaped elsewhere or never was our
// child): it counts as ended, and as a failure, so the job never reports it as done.
constexpr int kWaitFailedStatus = 255;

// Bytes before the end of the fraction-done file from which its last number is read.
constexpr long kFractionTail = 32;

}  // namespace

TASK_END TASK::end_if_exited_or_over_time() {
  TASK_END end;
  if (time_limit > 0 && run_time > time_limit) {  // 0, negative or NaN: no limit
    log_line("task %s reached time limit %.0f\n", application.c_str(), time_limit);
    terminate();
    finish_cpu_time();
    end.ended = true;
    return end;
  }
  int wait_status = 0;
  int r = processes->wait_root(pid, wait_status);
  if (r == 0) return end;
  if (r < 0) {
    log_line("waitpid(%d) failed: %s\n", static_cast<int>(pid), std::strerror(errno));
    wait_status = kWaitFailedStatus << 8;
  }
  // Nothing the task started outlives it.
  processes->refresh();
  const size_t left = processes->owner_processes(pid).size();
  if (left > 0) {
    log_line("wrapper: ending %d process%s that %s left\n", static_cast<int>(left), left == 1 ? "" : "es",
             application.c_str());
    processes->end_owners({pid});
  }
  finish_cpu_time();
  log_line("%s exited; CPU time %f\n", application.c_str(), exit_cpu_time);
  end.ended = true;
  end.status = (wait_status & 0x7f) == 0 ? (wait_status >> 8) & 0xff : wait_status;
  end.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return end;
}

std::string signal_abbreviation(int signal_number) {
  static const struct {
    int number;
    const char* name;
  } kSignals[] = {
      {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
      {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
      {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
      {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
      {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
      {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"},       {SIGSYS, "SIGSYS"},
  };
  for (const auto& s : kSignals) {
    if (s.number == signal_number) return s.name;
  }
  if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
    return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
  }
  return "unknown";
}

void TASK::finish_cpu_time() {
  processes->refresh();
  exit_cpu_time = processes->owner_cpu_time(pid);
  if (cpu_time_seen > exit_cpu_time) exit_cpu_time = cpu_time_seen;
  cpu_time_seen = exit_cpu_time;
}

END_REQUEST TASK::apply_client_status(const volatile sig_atomic_t& quit_signal) {
  RUNTIME_STATUS st;
  vorna_copy_status(st);
  const int signal_number = quit_signal;
  END_REQUEST request;
  if (signal_number) {
    request.kind = END_REQUEST::SIGNAL;
    request.signal_number = signal_number;
  } else if (st.no_heartbeat) {
    request.kind = END_REQUEST::CLIENT_LOST;
  } else if (st.quit_request) {
    request.kind = END_REQUEST::QUIT;
  } else if (st.abort_request) {
    request.kind = END_REQUEST::ABORT;
  }
  if (request.kind != END_REQUEST::NONE) return request;
  if (st.suspended && !is_suspended) {
    suspend();
  } else if (!st.suspended && is_suspended) {
    resume();
  } else if (is_suspended && multi_process) {
    // A process that was on its way into the job as it was stopped is stopped too.
    processes->signal_all(SIGSTOP);
  }
  return request;
}

void TASK::suspend() {
  log_line("wrapper: suspending %s\n", application.c_str());
  if (multi_process) {
    // Every process of the job: the task's and the daemons' with theirs.
    processes->signal_all(SIGSTOP);
  } else {
    set_process_running(pid, false);
  }
  is_suspended = true;
}

void TASK::resume() {
  log_line("wrapper: resuming %s\n", application.c_str());
  if (multi_process) {
    processes->signal_all(SIGCONT);
  } else {
    set_process_running(pid, true);
  }
  is_suspended = false;
}

void TASK::terminate() {
  // A multi-process suspension stopped the whole job; its processes must run to act on the
  // termination that follows (the daemons' comes next).
  if (multi_process && is_suspended) processes->signal_all(SIGCONT);
  processes->end_owners({pid});
  is_suspended = false;
}

double TASK::sample_cpu_time() {
  processes->refresh();
  double t = processes->owner_cpu_time(pid);
  if (t > cpu_time_seen) cpu_time_seen = t;
  return cpu_time_seen;
}

double TASK::read_fraction_done() {
  if (fraction_done_filename.empty()) return 0;
  // Only a regular file, and only its last bytes: a name linked to a device such as /dev/zero
  // would never end, and a FIFO would hold the poll.
  FILE* f = vorna_open_regular_file(fraction_done_filename.c_str());
  if (!f) return 0;
  char tail[kFractionTail + 1];
  size_t got = 0;
  struct stat st;
  if (fstat(fileno(f), &st) == 0) {
    const off_t from = st.st_size > kFractionTail ? st.st_size - kFractionTail : 0;
    ssize_t n;
    do {
      n = pread(fileno(f), tail, kFractionTail, from);
    } while (n < 0 && errno == EINTR);
    if (n > 0) got = static_cast<size_t>(n);
  }
  std::fclose(f);
  tail[got] = '\0';
  const bool cut = st.st_size > kFractionTail;  // the first line may be the end of a longer one
  double value = 0;
  std::string judged;  // the last line that is not blank, a cut first line aside
  bool judged_converts = false;
  double judged_value = 0;
  // Line by line, as the task wrote them.
  for (char* line = tail; line < tail + got;) {
    char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(tail + got - line)));
    if (end != nullptr) *end = '\0';
    double v = 0;
    // A line of "nan" converts but says nothing about progress.
    const bool converts = std::sscanf(line, "%lf", &v) == 1 && !std::isnan(v);
    if (converts) value = v;
    if (line[std::strspn(line, " \t\r")] != '\0' && !(cut && line == tail)) {
      judged = line;
      judged_converts = converts;
      judged_value = v;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  const double reported = value < 0 ? 0 : value > 1 ? 1 : value;
  if (!fraction_done_warned && !judged.empty()) {
    if (!judged_converts) {
      fraction_done_warned = true;
      log_line("wrapper: fraction done file %s holds \"%s\", not a number; the fraction done stays %g\n",
               fraction_done_filename.c_str(), judged.c_str(), reported);
    } else if (judged_value < 0 || judged_value > 1) {
      fraction_done_warned = true;
      log_line(
          "wrapper: fraction done file %s holds \"%s\", outside 0 to 1 (a fraction, not a percentage); "
          "reported as %g\n",
          fraction_done_filename.c_str(), judged.c_str(), reported);
    }
  }
  return reported;
}

void TASK::note_checkpoint_never_changed(bool interrupted) const {
  if (checkpoint_filename.empty() || checkpoint_changed) return;
  log_line(
      "wrapper: the checkpoint file %s of %s never changed while the task ran: no checkpoint of it was "
      "recorded%s\n",
      checkpoint_filename.c_str(), application.c_str(),
      interrupted ? ", and a restart runs the task from its start with none of this run's CPU time" : "");
}

bool TASK::checkpoint_file_changed() {
  if (checkpoint_filename.empty()) return false;
  struct stat st;
  if (stat(checkpoint_filename.c_str(), &st) != 0) return false;
  bool changed = !first_checkpoint_check && (st.st_mtim.tv_sec != checkpoint_mtime.tv_sec ||
                                             st.st_mtim.tv_nsec != checkpoint_mtime.tv_nsec);
  first_checkpoint_check = false;
  checkpoint_mtime = st.st_mtim;
  if (changed) checkpoint_changed = true;
  return changed;
}
