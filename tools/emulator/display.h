// What the emulator shows: one line per event when standard output is not a terminal (so a run
// can be logged and compared), or a progress bar redrawn in place with the events above it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/emulator/client_session.h"

// text on one line: newlines as "\n", other control characters as '?'.
std::string one_line(const std::string& text);

// "[#####-----]" with `width` cells between the brackets; the fraction is clamped to 0..1.
std::string format_progress_bar(double fraction, int width);

// "fraction done 0.250000, CPU time 1.230000 s, checkpoint CPU time 0.000000 s, running,
// trickles 0" (or "suspend requested", "suspended": run_state_name); "no status yet, ..." before the first
// complete status message.
std::string format_status_summary(const STATUS_REPORT* last, JOB_RUN_STATE state, size_t trickles);

// The line an event gets in line mode, without the time stamp.
std::string format_event(const SESSION_EVENT& event, const SESSION_RESULT& so_far, JOB_RUN_STATE state);

// The output stage's lines of the last run in a stderr.txt (after its last "starting" line):
// what was packed and each pattern that matched no file ("packed 2 files, 30 bytes into
// results.zip", "output pattern \.out$ matched no file").
std::vector<std::string> output_stage_lines(const std::string& stderr_txt);

// The closing lines: finish or temporary-exit file, the counts, the confinement, the CPU account,
// what the output stage packed, the area removed, the slot, and last the picture when one was drawn.
std::vector<std::string> format_final_report(const SESSION_RESULT& result,
                                             const std::string& area_description,
                                             const std::string& slot_dir);

// What a key that means nothing gets: "key 'x' does nothing; h for help" (a byte that is not
// printable shown by its code). "" for the line ends and spaces a pipe brings.
std::string format_unknown_key(char key);

// "CPU time: last reported 12.30 s; the kernel's account of the wrapper and its processes
// 12.61 s (user 12.10 s + system 0.51 s)", and the sum over the slot's runs when there were
// several. The wrapper reports its tasks' CPU time, carried-over time of earlier runs included;
// the kernel counts this run's wrapper and its processes.
std::string format_cpu_account(const SESSION_RESULT& result);

// What is said instead of a run when the slot's job had already finished; picture: the slot's
// existing picture, or "".
std::vector<std::string> format_finished_slot(const SESSION_RESULT& result, const std::string& slot_dir,
                                              const std::string& picture);

class EMULATOR_DISPLAY {
 public:
  EMULATOR_DISPLAY(FILE* out, bool bar) : out_(out), bar_(bar) {}

  // Prints the event: "[   12.0 s] ..." in line mode; above the bar in bar mode, where status
  // messages only move the bar.
  void show(const SESSION_EVENT& event, const CLIENT_SESSION& session);
  // Redraws the bar (bar mode only).
  void refresh(const CLIENT_SESSION& session);
  // A line of its own, without time stamp (help, final report).
  void print(const std::string& text);
  // Leaves the bar's line for good.
  void close();

 private:
  void clear_bar();

  FILE* out_;
  bool bar_;
  bool bar_drawn_ = false;
  std::string last_bar_;  // what the bar's line shows now
};
