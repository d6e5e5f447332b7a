// The emulator's run loop. A round never blocks for longer than its wait: mailboxes are polled,
// the console pipe is non-blocking, and the only waits for processes are those of the final
// clean-up, which are bounded.
#include "tools/emulator/client_session.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "lib/base/format_text.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "tools/emulator/monotonic_clock.h"

namespace {

// `found` separates a file that could not be opened from one that is empty, since both give an
// empty string. The bytes are appended by count in blocks of up to 4096, so line ends and NUL
// bytes are kept as they are.
std::string read_slot_file(const std::string& path, bool& found) {
  FILE* f = fopen(path.c_str(), "rb");
  found = f != nullptr;
  std::string out;
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// 2 s and 500000 us give 2.5.
double seconds_of(const struct timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// User and system seconds of the children this process has reaped so far.
void children_cpu(double& user_s, double& system_s) {
  // Zeroed first because the result of getrusage is not checked: a failed call then yields 0 s,
  // not stack garbage.
  struct rusage ru = {};
  getrusage(RUSAGE_CHILDREN, &ru);
  user_s = seconds_of(ru.ru_utime);
  system_s = seconds_of(ru.ru_stime);
}

// The wrapper's own checkpoint, which it rewrites at each checkpoint of a task and at each task's
// end: the emulator's one sign of a checkpoint besides the reported checkpoint CPU time.
const char kWrapperCheckpointFile[] = "wrapper_checkpoint.txt";

// KILL_CLIENT is the one request whose mark has another name, CLIENT_KILLED. The switch has no
// default, so a compiler that checks enum switches can point out a new request; the return after
// it only serves values outside the enum.
TIMELINE_MARK_KIND mark_kind(CLIENT_REQUEST request) {
  switch (request) {
    case CLIENT_REQUEST::SUSPEND:
      return TIMELINE_MARK_KIND::SUSPEND;
    case CLIENT_REQUEST::RESUME:
      return TIMELINE_MARK_KIND::RESUME;
    case CLIENT_REQUEST::QUIT:
      return TIMELINE_MARK_KIND::QUIT;
    case CLIENT_REQUEST::ABORT:
      return TIMELINE_MARK_KIND::ABORT;
    case CLIENT_REQUEST::KILL_CLIENT:
      return TIMELINE_MARK_KIND::CLIENT_KILLED;
  }
  return TIMELINE_MARK_KIND::QUIT;
}

}  // namespace

TIMELINE_RUN timeline_run_of(const SESSION_RESULT& r, double started_at) {
  TIMELINE_RUN run;
  run.started_at = started_at;
  for (const STATUS_REPORT& s : r.statuses) {
    // An unreadable status message stays in r.statuses but gives no sample, as its numbers cannot
    // be relied on.
    if (s.complete) {
      run.samples.push_back(
          TIMELINE_SAMPLE{s.at_s, s.fraction_done, s.current_cpu_time, s.checkpoint_cpu_time});
    }
  }
  for (const REQUEST_RECORD& q : r.requests) run.marks.push_back(TIMELINE_MARK{q.at_s, mark_kind(q.request)});
  for (const TRICKLE_RECORD& t : r.trickles)
    run.marks.push_back(TIMELINE_MARK{t.at_s, TIMELINE_MARK_KIND::TRICKLE});
  for (double at_s : r.stopped_at_s) run.marks.push_back(TIMELINE_MARK{at_s, TIMELINE_MARK_KIND::STOPPED});
  for (double at_s : r.checkpoint_file_at_s)
    run.marks.push_back(TIMELINE_MARK{at_s, TIMELINE_MARK_KIND::CHECKPOINT});
  // The marks were appended kind by kind, so they are in time order only within each group. The
  // stable sort merges the groups and keeps the order of appending for equal times: request,
  // trickle, stop, checkpoint.
  std::stable_sort(run.marks.begin(), run.marks.end(),
                   [](const TIMELINE_MARK& a, const TIMELINE_MARK& b) { return a.at_s < b.at_s; });
  run.ended = r.ended;
  run.length_s = r.ended_at_s;
  run.tasks = timeline_tasks_from_log(r.stderr_txt, started_at, r.ended_at_s);
  // The deadline comes first because step() sets timed_out and then also notes how the killed
  // wrapper ended; the deadline is the reason worth showing. For a run recorded before it has
  // ended, run.ended is false and the outcome says nothing yet.
  if (r.timed_out)
    run.outcome = "killed at the deadline";
  else if (r.exited)
    run.outcome = "exit " + std::to_string(r.exit_code);
  else
    run.outcome = "signal " + std::to_string(r.term_signal);
  run.finished = r.has_finish;
  // -1 stands for "no account", which differs from a measured 0; record_timeline() leaves such
  // runs out of its sum.
  run.kernel_cpu_s = r.has_kernel_cpu ? r.kernel_user_s + r.kernel_system_s : -1;
  return run;
}

const char* run_state_name(JOB_RUN_STATE state) {
  switch (state) {
    case JOB_RUN_STATE::RUNNING:
      return "running";
    case JOB_RUN_STATE::SUSPEND_REQUESTED:
      return "suspend requested";
    case JOB_RUN_STATE::SUSPENDED:
      return "suspended";
  }
  return "running";
}

const char* request_name(CLIENT_REQUEST request) {
  switch (request) {
    case CLIENT_REQUEST::SUSPEND:
      return "suspend";
    case CLIENT_REQUEST::RESUME:
      return "resume";
    case CLIENT_REQUEST::QUIT:
      return "quit";
    case CLIENT_REQUEST::ABORT:
      return "abort";
    case CLIENT_REQUEST::KILL_CLIENT:
      return "kill client";
  }
  return "";
}

const char* request_message(CLIENT_REQUEST request) {
  switch (request) {
    case CLIENT_REQUEST::SUSPEND:
      return "<suspend/>";
    case CLIENT_REQUEST::RESUME:
      return "<resume/>";
    case CLIENT_REQUEST::QUIT:
      return "<quit/>";
    case CLIENT_REQUEST::ABORT:
      return "<abort/>";
    case CLIENT_REQUEST::KILL_CLIENT:
      return "";
  }
  return "";
}

CLIENT_SESSION::CLIENT_SESSION(SESSION_OPTIONS options) : options_(std::move(options)) {
  wrapper_.leave_group(options_.leave_leftovers);
  wrapper_.own_every_orphan(options_.own_every_orphan);
  // run_script() stops at the first entry that is not due, so an unsorted script would hold back
  // earlier requests. Requests with the same time keep the order in which the caller gave them.
  std::stable_sort(options_.script.begin(), options_.script.end(),
                   [](const SCRIPTED_REQUEST& a, const SCRIPTED_REQUEST& b) { return a.at_s < b.at_s; });
}

CLIENT_SESSION::~CLIENT_SESSION() {
  // The processes end before the area they may be using is removed. After finish() these three
  // calls are made a second time, so each of them has to bear being repeated.
  wrapper_.end_group(0);
  area_.remove();
  client_.stop();
}

// start_s_ doubles as the "started" flag: events emitted while start() is still preparing carry
// time 0.
double CLIENT_SESSION::elapsed_s() const { return start_s_ ? monotonic_now_s() - start_s_ : 0; }

// Calling an empty std::function throws, hence the test. The callback runs synchronously inside
// the round, so a slow one delays the heartbeat and the deadline check.
void CLIENT_SESSION::emit(SESSION_EVENT_KIND kind, const std::string& text) {
  if (options_.on_event) options_.on_event(SESSION_EVENT{kind, elapsed_s(), text});
}

int CLIENT_SESSION::start(std::string& error) {
  adopt_orphans();
  int retval = 0;
  if (options_.slot_as_is) {
    options_.slot.slot_dir = absolute_path(options_.slot.slot_dir);
  } else {
    retval = prepare_slot(options_.slot, error);
    if (retval) return retval;
    if (options_.slot.confine && !options_.slot.restart) {
      emit(SESSION_EVENT_KIND::NOTE, "--confine: the slot's job.xml is a copy with <confine/> added");
    }
  }
  result_.restart = options_.slot.restart;
  if (options_.slot.finished_before) {
    result_.already_finished = true;
    result_.has_finish = true;
    result_.finish = options_.slot.finish_text;
    return 0;
  }
  if (options_.message_area) {
    retval = area_.create(options_.area_kind, options_.slot.slot_dir, options_.area_size);
    if (retval) {
      error = "cannot create the message area";
      return retval;
    }
  }
  CLIENT_INIT_DATA& data = options_.init_data;
  data.project_dir = options_.slot.project_dir;
  // Without an area the init data names key -1.
  data.shm_key = area_.created() ? area_.shm_key() : -1;
  data.client_pid = 0;
  if (options_.stand_in_client) {
    retval = client_.start();
    if (retval) {
      error = "cannot start the stand-in client";
      area_.remove();
      return retval;
    }
    data.client_pid = client_.pid();
    wrapper_.keep_orphan(client_.pid());
  }
  emit(SESSION_EVENT_KIND::NOTE,
       "slot " + options_.slot.slot_dir + ", project directory " + options_.slot.project_dir);
  if (result_.restart) {
    emit(SESSION_EVENT_KIND::NOTE,
         "restart: the slot is kept as the earlier run left it (the job folder's "
         "files are not written again)");
  }
  emit(SESSION_EVENT_KIND::NOTE, "message area: " + describe_area(area_));
  if (client_.pid() > 0) {
    emit(SESSION_EVENT_KIND::NOTE, "stand-in client pid " + std::to_string(client_.pid()));
  }
  // The child changes into the slot before the exec: a relative path must not change meaning.
  options_.wrapper = absolute_path(options_.wrapper);
  if (!options_.slot_as_is) {
    // A failure here does not return at once: the later steps test retval, and the shared exit
    // below the wrapper's start removes the area and stops the client.
    retval = write_init_data(options_.slot.slot_dir, data);
    if (retval) error = "cannot write init_data.xml";
  }
  // The timeline's files exist before the wrapper's first look at the slot, so it counts them
  // among the files that were there before the job.
  started_at_ = time_now();
  if (retval == 0) record_timeline();
  checkpoint_file_seen_.clear();
  watch_checkpoint_file();  // what an earlier run left is no checkpoint of this one
  // With checkpoint_file_seen_ empty, a file already in the slot has just been recorded as a
  // checkpoint. Dropping that entry while keeping the remembered state makes the old file the
  // baseline, so only a later change counts.
  result_.checkpoint_file_at_s.clear();
  // The baseline that finish() subtracts. RUSAGE_CHILDREN is a running total for this process, so
  // children reaped before this point must not be charged to the run.
  children_cpu(children_user_s_, children_system_s_);
  if (retval == 0)
    retval = wrapper_.start(options_.wrapper, options_.wrapper_args, options_.slot.slot_dir, error);
  if (retval) {
    area_.remove();
    client_.stop();
    return retval;
  }
  // Time zero for events, script and deadline, set only once the wrapper has really started.
  start_s_ = monotonic_now_s();
  // Already due, so the first round sends a heartbeat without waiting a second.
  next_heartbeat_s_ = 0;
  std::string command = options_.wrapper;
  for (const std::string& a : options_.wrapper_args) command += " " + a;
  emit(SESSION_EVENT_KIND::STARTED, "pid " + std::to_string(wrapper_.pid()) + ": " + command);
  return 0;
}

void CLIENT_SESSION::request(CLIENT_REQUEST request) {
  // Killing the client is no control message: it bypasses the queue and takes effect at once, even
  // when earlier requests are still waiting for the mailbox.
  if (request == CLIENT_REQUEST::KILL_CLIENT) {
    if (client_.alive()) {
      // Read before stop(), because the event text needs the pid afterwards.
      pid_t pid = client_.pid();
      client_.stop();
      result_.requests.push_back(REQUEST_RECORD{elapsed_s(), request});
      emit(SESSION_EVENT_KIND::REQUEST, "killed the stand-in client (pid " + std::to_string(pid) + ")");
    } else {
      emit(SESSION_EVENT_KIND::NOTE, "no stand-in client to kill (start one with --client-pid)");
    }
    return;
  }
  queued_.push_back(request);
  send_queued();
}

// Sends strictly in order and stops at the first message the mailbox does not accept. That request
// stays at the front, so with suspend and resume queued, resume cannot overtake suspend. A request
// is recorded, and changes suspended_, only when it has gone out, not when it was queued.
void CLIENT_SESSION::send_queued() {
  while (!queued_.empty() && running() && area_.created()) {
    CLIENT_REQUEST r = queued_.front();
    if (!area_.send(SLOT_CONTROL_IN, request_message(r))) return;  // next round
    queued_.erase(queued_.begin());
    result_.requests.push_back(REQUEST_RECORD{elapsed_s(), r});
    // A repeated suspend while already suspended leaves stopped_ alone; clearing it would record a
    // second stop for the same suspension.
    if (r == CLIENT_REQUEST::SUSPEND && !suspended_) {
      suspended_ = true;
      stopped_ = false;
    }
    // stopped_ may stay set here: run_state() looks at suspended_ first, and the next suspend
    // clears it.
    if (r == CLIENT_REQUEST::RESUME) suspended_ = false;
    emit(SESSION_EVENT_KIND::REQUEST, std::string("sent ") + request_message(r));
  }
}

void CLIENT_SESSION::send_heartbeat() {
  if (!options_.heartbeat || !area_.created()) return;
  double now = elapsed_s();
  if (now < next_heartbeat_s_) return;
  // A heartbeat still waiting in its mailbox is as good as a new one.
  area_.send(SLOT_HEARTBEAT_IN, "<heartbeat/>");
  // Counted from now and not from the missed due time, so a late round causes no burst: due at 3.0
  // but sent at 3.4, the next one is due at 4.4.
  next_heartbeat_s_ = now + 1.0;
}

void CLIENT_SESSION::run_script() {
  // Takes all entries that are due, so a long round skips none. An entry counts as done once
  // handed to request(); if its message cannot go out yet, the queue keeps it.
  while (script_next_ < options_.script.size() && options_.script[script_next_].at_s <= elapsed_s()) {
    request(options_.script[script_next_].request);
    ++script_next_;
  }
}

void CLIENT_SESSION::take_messages() {
  if (!area_.created()) return;
  std::string text;
  // The flag is tested first, so that with it off receive() is not called and the message stays in
  // its mailbox. Each call takes at most one message per mailbox.
  if (take_status_ && area_.receive(SLOT_STATUS_OUT, text)) {
    // Stored before the event is emitted, because format_event() reads the report from
    // statuses.back() and not from the event's text. Trickles follow the same order, as their
    // event is numbered by the size of the list.
    result_.statuses.push_back(parse_status_message(text, elapsed_s()));
    emit(SESSION_EVENT_KIND::STATUS, text);
  }
  if (area_.receive(SLOT_TRICKLE_UP_OUT, text)) {
    bool found = false;
    // The file is read as soon as its notice is taken, since a later trickle may replace it.
    // `found` lets the event tell a missing file from an empty one.
    TRICKLE_RECORD t{elapsed_s(), text,
                     read_slot_file(options_.slot.slot_dir + "/" + SLOT_TRICKLE_UP_FILE, found)};
    result_.trickles.push_back(t);
    emit(SESSION_EVENT_KIND::TRICKLE, found ? t.file : "(no trickle_up.xml)");
  }
  if (area_.receive(SLOT_GRAPHICS_OUT, text)) {
    result_.graphics_messages.push_back(text);
    emit(SESSION_EVENT_KIND::GRAPHICS, text);
  }
}

// Output arrives in arbitrary pieces, so the unfinished last line waits in console_partial_:
// "ab\ncd" emits "ab" and keeps "cd" until its newline comes. `all` is for the end, when no
// newline will follow, and emits the rest as a line.
void CLIENT_SESSION::take_console(bool all) {
  std::string got;
  wrapper_.read_console(got);
  result_.console += got;
  console_partial_ += got;
  size_t nl;
  while ((nl = console_partial_.find('\n')) != std::string::npos) {
    emit(SESSION_EVENT_KIND::CONSOLE, console_partial_.substr(0, nl));
    console_partial_.erase(0, nl + 1);
  }
  if (all && !console_partial_.empty()) {
    emit(SESSION_EVENT_KIND::CONSOLE, console_partial_);
    console_partial_.clear();
  }
}

JOB_RUN_STATE CLIENT_SESSION::run_state() const {
  if (!suspended_) return JOB_RUN_STATE::RUNNING;
  return stopped_ ? JOB_RUN_STATE::SUSPENDED : JOB_RUN_STATE::SUSPEND_REQUESTED;
}

void CLIENT_SESSION::watch_processes() {
  // Runs in every round, suspended or not: the clean-up can only count as the job's what was seen
  // below the wrapper while it ran.
  wrapper_.watch_job();
  // stopped_ makes this pass once per suspension, which gives stopped_at_s one entry for each.
  if (!suspended_ || stopped_ || !wrapper_.job_states().all_stopped()) return;
  stopped_ = true;
  const double now = elapsed_s();
  result_.stopped_at_s.push_back(now);
  double requested = now;
  // Ends with the latest suspend sent. With suspends at 4.0 and 6.0 and the stop seen at 6.5, the
  // note says 0.50 s.
  for (const REQUEST_RECORD& q : result_.requests) {
    if (q.request == CLIENT_REQUEST::SUSPEND) requested = q.at_s;
  }
  const int n = wrapper_.job_states().processes;
  emit(SESSION_EVENT_KIND::NOTE, "suspended: the job's " + std::to_string(n) +
                                     (n == 1 ? " process is" : " processes are") + " stopped, " +
                                     vorna_format("%.2f", now - requested) + " s after the request");
}

// A rewrite shows as a change of inode, size or modification time, which covers both a replaced
// file and one written in place. Several rewrites between two rounds count as one. A file that
// vanishes is remembered as "" without being counted, so its return counts as a checkpoint.
void CLIENT_SESSION::watch_checkpoint_file() {
  struct stat st;
  std::string seen;
  if (lstat((options_.slot.slot_dir + "/" + kWrapperCheckpointFile).c_str(), &st) == 0) {
    seen = vorna_format("%llu %lld %lld.%09ld", static_cast<unsigned long long>(st.st_ino),
                        static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long>(st.st_mtim.tv_nsec));
  }
  if (seen != checkpoint_file_seen_ && !seen.empty()) result_.checkpoint_file_at_s.push_back(elapsed_s());
  checkpoint_file_seen_ = seen;
}

// Setting ended turns running() false, which stops the loops in finish() and run_until(). The exit
// data is copied from wrapper_, so poll_exit() or end_group() must have dealt with the wrapper
// first.
void CLIENT_SESSION::note_end() {
  result_.ended = true;
  result_.ended_at_s = elapsed_s();
  result_.exited = wrapper_.exited();
  result_.exit_code = wrapper_.exit_code();
  result_.term_signal = wrapper_.term_signal();
}

void CLIENT_SESSION::step(double wait_s) {
  if (!running()) return;
  int fd = wrapper_.console_fd();
  if (wait_s > 0) {
    if (fd >= 0) {
      struct pollfd p = {fd, POLLIN, 0};
      // Output ends the wait early, so wait_s is an upper limit; 0.1 s becomes 100 ms. The result
      // is ignored because the round does the same work after output, a timeout or an interrupted
      // wait.
      poll(&p, 1, static_cast<int>(wait_s * 1000));
    } else {
      vorna_sleep_for(wait_s);
    }
  }
  take_messages();
  take_console(false);
  run_script();
  // request() has already tried to send what the script added; this call also retries what earlier
  // rounds left queued.
  send_queued();
  send_heartbeat();
  watch_processes();
  watch_checkpoint_file();
  // Tested before the deadline, so a wrapper that ended by itself is not reported as timed out
  // even if the deadline passed in the same round.
  if (wrapper_.poll_exit()) {
    take_messages();  // what it posted just before it ended
    note_end();
    return;
  }
  if (options_.deadline_s > 0 && elapsed_s() >= options_.deadline_s) {
    result_.timed_out = true;
    wrapper_.end_group(0);
    note_end();
  }
}

// Leaves timed_out false, so finish() reports this end by exit status or signal and not as a
// passed deadline.
void CLIENT_SESSION::kill_job() {
  if (!running()) return;
  wrapper_.end_group(0);
  note_end();
  emit(SESSION_EVENT_KIND::NOTE, "killed the wrapper and its tasks");
}

bool CLIENT_SESSION::run_until(const std::function<bool()>& done, double wait_s) {
  double until = monotonic_now_s() + wait_s;
  while (!done()) {
    // Asks done() once more, so a condition that came true during the last round still counts.
    // Time is checked between rounds only, so the call can overrun wait_s by about one round.
    if (!running() || monotonic_now_s() >= until) return done();
    step(0.05);
  }
  return true;
}

// Runs after the process group has ended, when the job no longer writes these files. The has_
// flags keep an empty file apart from a missing one.
void CLIENT_SESSION::collect() {
  const std::string& slot = options_.slot.slot_dir;
  bool found = false;
  result_.finish = read_slot_file(slot + "/" + SLOT_FINISH_FILE, found);
  result_.has_finish = found;
  result_.temporary_exit = read_slot_file(slot + "/" + SLOT_TEMPORARY_EXIT_FILE, found);
  result_.has_temporary_exit = found;
  result_.stderr_txt = read_slot_file(slot + "/" + SLOT_STDERR_FILE, found);
  result_.has_stderr_txt = found;
  result_.confinement = confinement_line(result_.stderr_txt);
}

// Each match overwrites the one before, so the last one in the log wins. A line such as "(7):
// confined: x" is cut after "): " and gives "confined: x".
std::string confinement_line(const std::string& log) {
  std::string found;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    size_t text = line.find("): ");
    if (text == std::string::npos) continue;
    const std::string rest = line.substr(text + 3);
    const std::string unconfined = "the job runs unconfined";
    // 10 and 9 are the lengths of the two prefixes. A "confine: " line counts only if it ends with
    // the unconfined phrase. The size test must come before the subtraction, which would wrap
    // around for a shorter text and make compare() throw.
    if (rest.compare(0, 10, "confined: ") == 0 ||
        (rest.compare(0, 9, "confine: ") == 0 && rest.size() >= unconfined.size() &&
         rest.compare(rest.size() - unconfined.size(), unconfined.size(), unconfined) == 0)) {
      found = rest;
    }
  }
  return found;
}

const SESSION_RESULT& CLIENT_SESSION::finish() {
  // Covers a second call, a start that failed and a job that had already finished. Without a
  // deadline the loop below lasts as long as the wrapper does.
  if (collected_ || !wrapper_.started()) return result_;
  while (running()) step(0.1);
  // Needed even when the wrapper exited by itself, as its tasks can outlive it. It comes before
  // the CPU reading, because the kernel adds a child's time only once it has been reaped.
  result_.leftover_processes = wrapper_.end_group(1.0);
  result_.leftovers = wrapper_.left_processes();
  // Every process of the job has been reaped now, by the wrapper or, for those it left, by us.
  double user_s = 0, system_s = 0;
  children_cpu(user_s, system_s);
  result_.has_kernel_cpu = true;
  // A total of 3.5 s now against 1.0 s at the start gives 2.5 s; the clamp keeps a tiny negative
  // difference out of the report.
  result_.kernel_user_s = std::max(0.0, user_s - children_user_s_);
  result_.kernel_system_s = std::max(0.0, system_s - children_system_s_);
  // Reads what was written up to the kill and gives out an unfinished last line.
  take_console(true);
  if (result_.timed_out) {
    emit(SESSION_EVENT_KIND::ENDED, "deadline of " + std::to_string(static_cast<int>(options_.deadline_s)) +
                                        " s passed: the wrapper was killed");
  } else if (result_.exited) {
    emit(SESSION_EVENT_KIND::ENDED, "wrapper exited with status " + std::to_string(result_.exit_code));
  } else {
    emit(SESSION_EVENT_KIND::ENDED, "wrapper ended by signal " + std::to_string(result_.term_signal));
  }
  if (!result_.leftovers.empty()) {
    std::string which;
    for (const LEFT_PROCESS& p : result_.leftovers) {
      which += (which.empty() ? ": " : ", ") + std::to_string(p.pid) + " " + p.name;
    }
    emit(SESSION_EVENT_KIND::NOTE, "killed " + std::to_string(result_.leftovers.size()) +
                                       " job process(es) left running after the wrapper" + which);
  }
  // Must precede record_timeline(), which takes the tasks from stderr_txt and the finished flag
  // from has_finish.
  collect();
  record_timeline();
  area_.remove();
  client_.stop();
  collected_ = true;
  return result_;
}

void CLIENT_SESSION::record_timeline() {
  if (!options_.timeline) return;
  std::vector<TIMELINE_RUN> runs;
  std::string error;
  std::string title = "vorna_emulator: " +
                      (options_.init_data.wu_name.empty() ? std::string("job") : options_.init_data.wu_name) +
                      " in " + options_.slot.slot_dir;
  if (record_timeline_run(options_.slot.slot_dir, timeline_run_of(result_, started_at_), title, runs,
                          error) != 0) {
    // The call made before the wrapper's start may have set a path; clearing it keeps the report
    // from naming a picture that lacks the end of the run. The failure is only noted and does not
    // fail the session.
    result_.picture.clear();
    emit(SESSION_EVENT_KIND::NOTE, "no picture of the run: " + error);
    return;
  }
  result_.picture = options_.slot.slot_dir + "/" + TIMELINE_PICTURE_FILE;
  result_.timeline_runs = runs.size();
  // Reset because this method runs twice in a session; otherwise the second pass would add the
  // runs again.
  result_.timeline_kernel_cpu_s = 0;
  for (const TIMELINE_RUN& run : runs) {
    if (run.kernel_cpu_s > 0) result_.timeline_kernel_cpu_s += run.kernel_cpu_s;
  }
}
