// Formatting of events, the progress bar and the final report. Bar mode redraws one line with
// "\r" and the erase-line sequence; every other line is written over it and the bar drawn again.
#include "tools/emulator/display.h"

#include <algorithm>
#include <cmath>

#include "lib/base/format_text.h"

namespace {

// Puts a small file on one line: "0\nok\n" becomes "0 | ok". Only one final newline is dropped.
// Newlines are replaced before one_line() sees them, as it would write each as a backslash and an
// n.
std::string file_lines(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  std::string out;
  for (char c : t) out += c == '\n' ? std::string(" | ") : std::string(1, c);
  return one_line(out);
}

}  // namespace

std::string one_line(const std::string& text) {
  std::string out;
  // Unsigned, so bytes from 0x80 up, as in UTF-8 text, pass unchanged; as negative chars they
  // would fall below 32 and turn into '?'. Escape characters do become '?', so text from the job
  // cannot move the cursor or upset the bar.
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c < 32 || c == 127)
      out += '?';
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string format_progress_bar(double fraction, int width) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 too.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  // Rounds to the nearest cell: 0.25 of 30 is 7.5 and fills 8. With the fraction clamped to 0..1
  // and a width that is not negative, neither count below can go negative, which would become a
  // huge size_t.
  int filled = static_cast<int>(std::floor(fraction * width + 0.5));
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '-') + "]";
}

std::string format_status_summary(const STATUS_REPORT* last, JOB_RUN_STATE run_state, size_t trickles) {
  const char* state = run_state_name(run_state);
  if (!last) return vorna_format("no status yet, %s, trickles %zu", state, trickles);
  return vorna_format("fraction done %f, CPU time %f s, checkpoint CPU time %f s, %s, trickles %zu",
                      last->fraction_done, last->current_cpu_time, last->checkpoint_cpu_time, state,
                      trickles);
}

// Meant to be called while the event is being delivered: status and trickle lines take their
// numbers from the newest entries of `r`, which the session stores just before it emits.
std::string format_event(const SESSION_EVENT& e, const SESSION_RESULT& r, JOB_RUN_STATE state) {
  switch (e.kind) {
    case SESSION_EVENT_KIND::STARTED:
      return "started the wrapper, " + e.text;
    case SESSION_EVENT_KIND::STATUS: {
      const STATUS_REPORT* last = r.statuses.empty() ? nullptr : &r.statuses.back();
      // Only an unreadable report shows the raw message; a complete one is rebuilt from its parsed
      // numbers.
      if (!last || !last->complete) return "status (unreadable): " + one_line(e.text);
      return "status: " + format_status_summary(last, state, r.trickles.size());
    }
    case SESSION_EVENT_KIND::TRICKLE:
      return vorna_format("trickle %zu received: ", r.trickles.size()) + one_line(e.text);
    case SESSION_EVENT_KIND::GRAPHICS:
      return "graphics: " + one_line(e.text);
    case SESSION_EVENT_KIND::CONSOLE:
      return "wrapper: " + one_line(e.text);
    case SESSION_EVENT_KIND::REQUEST:
    case SESSION_EVENT_KIND::NOTE:
    case SESSION_EVENT_KIND::ENDED:
      return one_line(e.text);
  }
  return one_line(e.text);
}

std::vector<std::string> output_stage_lines(const std::string& stderr_txt) {
  static const char* const kMarks[] = {" wrapper: packed ", " wrapper: output pattern "};
  size_t from = 0;
  // Moves `from` to the last start noted in the log, so a log that holds several runs yields the
  // lines of the latest only. Without such a note the whole log is searched.
  for (size_t at = stderr_txt.find("): starting\n"); at != std::string::npos;
       at = stderr_txt.find("): starting\n", at + 1)) {
    from = at;
  }
  std::vector<std::string> out;
  while (from < stderr_txt.size()) {
    size_t end = stderr_txt.find('\n', from);
    if (end == std::string::npos) end = stderr_txt.size();
    const std::string line = stderr_txt.substr(from, end - from);
    from = end + 1;
    for (const char* mark : kMarks) {
      const size_t at = line.find(mark);
      // 10 is the length of " wrapper: ", which both marks begin with, so " wrapper: packed x" is
      // reported as "packed x".
      if (at != std::string::npos) out.push_back(one_line(line.substr(at + 10)));
    }
  }
  return out;
}

// Takes the area as text because the report says it has been removed; the caller needs its
// description from before that. The results are complete only after CLIENT_SESSION::finish().
std::vector<std::string> format_final_report(const SESSION_RESULT& r, const std::string& area,
                                             const std::string& slot_dir) {
  std::vector<std::string> out;
  if (r.has_finish)
    out.push_back("finish file vorna_finish_called: " + file_lines(r.finish));
  else
    out.push_back("no finish file");
  if (r.has_temporary_exit) {
    out.push_back("temporary exit file vorna_temporary_exit: " + file_lines(r.temporary_exit));
  }
  out.push_back(vorna_format("status messages %zu, trickles %zu", r.statuses.size(), r.trickles.size()));
  out.push_back(r.confinement.empty() ? "not confined (job.xml has no <confine/>; --confine tries it)"
                                      : "confinement: " + r.confinement);
  if (r.has_kernel_cpu) out.push_back(format_cpu_account(r));
  for (const std::string& line : output_stage_lines(r.stderr_txt)) out.push_back(line);
  out.push_back("removed the message area: " + area);
  out.push_back("slot: " + slot_dir +
                (r.has_stderr_txt ? " (stderr.txt there is the wrapper's log)"
                                  : " (the wrapper wrote no log there: no stderr.txt)"));
  if (!r.picture.empty()) {
    std::string line = "picture of the run: " + r.picture;
    if (r.timeline_runs > 1) line += vorna_format(" (all %zu runs in this slot)", r.timeline_runs);
    out.push_back(line);
  }
  return out;
}

std::string format_unknown_key(char key) {
  // Unsigned, so a byte such as 0xe9 is printed as 0xe9 and not sign-extended to a longer number.
  const unsigned char c = static_cast<unsigned char>(key);
  // Enter, space and tab give an empty string, which means there is nothing to tell the user.
  if (c == '\n' || c == '\r' || c == ' ' || c == '\t') return "";
  if (c < 0x20 || c >= 0x7f) return vorna_format("key 0x%02x does nothing; h for help", c);
  return vorna_format("key '%c' does nothing; h for help", key);
}

std::string format_cpu_account(const SESSION_RESULT& r) {
  const STATUS_REPORT* last = nullptr;
  // Searches backwards for the newest complete report, since the last message may have been
  // unreadable.
  for (auto it = r.statuses.rbegin(); it != r.statuses.rend() && !last; ++it) {
    if (it->complete) last = &*it;
  }
  std::string line = last ? vorna_format("CPU time: last reported %.2f s", last->current_cpu_time)
                          : std::string("CPU time: none reported");
  line += vorna_format(
      "; the kernel's account of the wrapper and its processes %.2f s (user %.2f s + system %.2f s)",
      r.kernel_user_s + r.kernel_system_s, r.kernel_user_s, r.kernel_system_s);
  // With a single run the sum would only repeat the figure above.
  if (r.timeline_runs > 1) {
    line += vorna_format(", %.2f s over the %zu runs in this slot", r.timeline_kernel_cpu_s, r.timeline_runs);
  }
  return line;
}

std::vector<std::string> format_finished_slot(const SESSION_RESULT& r, const std::string& slot_dir,
                                              const std::string& picture) {
  std::vector<std::string> out;
  out.push_back("the job in slot " + slot_dir + " has already finished (vorna_finish_called: " +
                file_lines(r.finish) + "): the wrapper was not started and the slot is unchanged");
  out.push_back("its log is stderr.txt there; to run the job again give a new --slot");
  if (!picture.empty()) out.push_back("picture of its runs: " + picture);
  return out;
}

// Clearing bar_drawn_ also makes the next refresh() draw again even if its text has not changed,
// since the line it stood on has been given up.
void EMULATOR_DISPLAY::clear_bar() {
  if (bar_ && bar_drawn_) fputs("\r\033[K", out_);
  bar_drawn_ = false;
}

void EMULATOR_DISPLAY::print(const std::string& text) {
  clear_bar();
  fprintf(out_, "%s\n", text.c_str());
  fflush(out_);
}

void EMULATOR_DISPLAY::show(const SESSION_EVENT& e, const CLIENT_SESSION& session) {
  if (bar_ && e.kind == SESSION_EVENT_KIND::STATUS) {
    const SESSION_RESULT& r = session.result();
    // In bar mode refresh() shows complete reports, so a line for each would only scroll the
    // screen. An unreadable one is still printed, as the bar passes over it.
    if (r.statuses.empty() || r.statuses.back().complete) return;
  }
  std::string line = format_event(e, session.result(), session.run_state());
  clear_bar();
  fprintf(out_, "[%8.1f s] %s\n", e.at_s, line.c_str());
  fflush(out_);
}

void EMULATOR_DISPLAY::refresh(const CLIENT_SESSION& session) {
  if (!bar_) return;
  const SESSION_RESULT& r = session.result();
  const STATUS_REPORT* last = nullptr;
  // Unreadable reports are skipped, so the bar keeps the last good values and does not fall back
  // to 0.
  for (auto it = r.statuses.rbegin(); it != r.statuses.rend(); ++it) {
    if (it->complete) {
      last = &*it;
      break;
    }
  }
  double fraction = last ? last->fraction_done : 0;
  // A fraction of 0.256 fills 8 of the 30 cells and reads 25.6%.
  std::string text = format_progress_bar(fraction, 30) + vorna_format(" %5.1f%%", fraction * 100);
  if (last) {
    text += vorna_format("  cpu %.1f s  ckpt %.1f s", last->current_cpu_time, last->checkpoint_cpu_time);
  }
  switch (session.run_state()) {
    case JOB_RUN_STATE::RUNNING:
      text += "  running";
      break;
    case JOB_RUN_STATE::SUSPEND_REQUESTED:
      text += "  SUSPEND REQUESTED";
      break;
    case JOB_RUN_STATE::SUSPENDED:
      text += "  SUSPENDED";
      break;
  }
  text += vorna_format("  trickles %zu  %.0f s  (h: keys)", r.trickles.size(), session.elapsed_s());
  // An unchanged bar is not written again, which avoids flicker when rounds are short. The elapsed
  // time is shown in whole seconds, so the text still changes about once a second.
  if (bar_drawn_ && text == last_bar_) return;
  fprintf(out_, "\r\033[K%s", text.c_str());
  fflush(out_);
  bar_drawn_ = true;
  last_bar_ = text;
}

void EMULATOR_DISPLAY::close() {
  // Moves past the bar and leaves its last state on the screen. As bar_drawn_ is cleared, a second
  // call adds no empty line.
  if (bar_ && bar_drawn_) fputs("\n", out_);
  bar_drawn_ = false;
  fflush(out_);
}
