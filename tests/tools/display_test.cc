// What the emulator prints: status messages read the way the client reads them, and the lines a
// log of a run holds, exactly.
#include "tools/emulator/display.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tools/emulator/status_report.h"

namespace {

TEST(StatusReport, ReadsTheThreeValuesWhereverTheyStand) {
  // The second argument comes back unchanged as at_s; the text supplies the other three values,
  // written in exponent form: 1.250000e+01 is 12.5 and 2.500000e-01 is 0.25. With the three
  // elements readable, the record counts as complete.
  const STATUS_REPORT r = parse_status_message(
      "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>2.500000e-01</fraction_done>\n",
      3.5);
  EXPECT_TRUE(r.complete);
  EXPECT_DOUBLE_EQ(12.5, r.current_cpu_time);
  EXPECT_DOUBLE_EQ(10, r.checkpoint_cpu_time);
  EXPECT_DOUBLE_EQ(0.25, r.fraction_done);
  EXPECT_DOUBLE_EQ(3.5, r.at_s);

  // The leading x shows that text before an element does no harm. Here current_cpu_time is
  // followed by z instead of a number and checkpoint_cpu_time is absent, so complete is false, yet
  // the readable 0.5 is kept. Code that uses such a record has to look at complete first.
  const STATUS_REPORT partial =
      parse_status_message("x<fraction_done>0.5</fraction_done><current_cpu_time>z", 0);
  EXPECT_FALSE(partial.complete);
  EXPECT_DOUBLE_EQ(0.5, partial.fraction_done);
  // 1e999 is beyond the largest double, so message_value returns false. The preset 7 shows that a
  // refused value leaves the caller's variable as it was.
  double v = 7;
  EXPECT_FALSE(message_value("<wss>1e999</wss>", "wss", v));
  EXPECT_DOUBLE_EQ(7, v);
}

TEST(Display, ProgressBarFillsWithTheFractionAndStaysInBounds) {
  // The second argument is the number of cells between the brackets, so 0.5 of 10 fills 5.
  // Fractions outside 0 to 1 are held to the nearer end. NaN compares false with both bounds, so
  // plain clamping can let it through; it has to end as an empty bar too.
  EXPECT_EQ("[----------]", format_progress_bar(0, 10));
  EXPECT_EQ("[#####-----]", format_progress_bar(0.5, 10));
  EXPECT_EQ("[##########]", format_progress_bar(1, 10));
  EXPECT_EQ("[##########]", format_progress_bar(7, 10));
  EXPECT_EQ("[----------]", format_progress_bar(-1, 10));
  EXPECT_EQ("[----------]", format_progress_bar(std::nan(""), 10));
}

TEST(Display, EventLinesOfARun) {
  SESSION_RESULT r;
  // The parsed record goes into r before the event with the same text is formatted, so that the
  // result and the event stay in step.
  r.statuses.push_back(parse_status_message(
      "<current_cpu_time>1.500000e+00</current_cpu_time>\n<checkpoint_cpu_time>0.000000e+00"
      "</checkpoint_cpu_time>\n<fraction_done>2.500000e-01</fraction_done>\n",
      1));
  // What the client asked and what the job's processes do, as the status line says it.
  const struct {
    JOB_RUN_STATE state;
    const char* words;
  } states[] = {{JOB_RUN_STATE::RUNNING, "running"},
                {JOB_RUN_STATE::SUSPEND_REQUESTED, "suspend requested"},
                {JOB_RUN_STATE::SUSPENDED, "suspended"}};
  for (const auto& s : states) {
    // Numbers come out with six decimals whatever their form in the message. The state is passed
    // in apart from the message, which says nothing of it, and the trickle count is 0 because
    // r.trickles is still empty.
    EXPECT_EQ(std::string("status: fraction done 0.250000, CPU time 1.500000 s, checkpoint CPU time "
                          "0.000000 s, ") +
                  s.words + ", trickles 0",
              format_event({SESSION_EVENT_KIND::STATUS, 1, r.statuses[0].text}, r, s.state));
  }
  r.trickles.push_back(
      {2, "<have_new_trickle_up/>\n", "<variety>cpu_time</variety>\n<cpu_time>2.000000</cpu_time>"});
  // The 1 in the line is a count, not the time, which is 2 here. The newline inside the trickle's
  // file is shown as a backslash and an n, so one event stays one line of the log.
  EXPECT_EQ("trickle 1 received: <variety>cpu_time</variety>\\n<cpu_time>2.000000</cpu_time>",
            format_event({SESSION_EVENT_KIND::TRICKLE, 2, r.trickles[0].file}, r, JOB_RUN_STATE::RUNNING));
  // A tab is shown as a question mark, so unlike a newline it cannot be told from other text
  // afterwards.
  EXPECT_EQ("wrapper: a?b",
            format_event({SESSION_EVENT_KIND::CONSOLE, 0, "a\tb"}, r, JOB_RUN_STATE::RUNNING));
  r.statuses.push_back(parse_status_message("garbage\n", 3));
  EXPECT_EQ("status (unreadable): garbage\\n",
            format_event({SESSION_EVENT_KIND::STATUS, 3, "garbage\n"}, r, JOB_RUN_STATE::RUNNING));
}

TEST(Display, FinalReportNamesTheExitFiles) {
  SESSION_RESULT r;
  r.has_finish = true;
  // One final newline is dropped and the others become " | ". The text has three lines, "3", "m"
  // and an empty one, so the report ends in a separator with nothing behind it.
  r.finish = "3\nm\n\n";
  r.has_temporary_exit = true;
  r.temporary_exit = "600\nWaiting.\n";
  const std::vector<std::string> lines = format_final_report(r, "AREA", "/slot");
  // The order is finish file, temporary exit file, counts, confinement, message area, slot. The
  // temporary exit line is there because has_temporary_exit is set; without it the later lines
  // move up by one.
  ASSERT_EQ(6u, lines.size());
  EXPECT_EQ("finish file vorna_finish_called: 3 | m | ", lines[0]);
  EXPECT_EQ("temporary exit file vorna_temporary_exit: 600 | Waiting.", lines[1]);
  EXPECT_EQ("status messages 0, trickles 0", lines[2]);
  EXPECT_EQ("not confined (job.xml has no <confine/>; --confine tries it)", lines[3]);
  EXPECT_EQ("removed the message area: AREA", lines[4]);
  EXPECT_EQ("no finish file", format_final_report(SESSION_RESULT{}, "AREA", "/slot")[0]);
}

// The output stage's lines of the last run only, each once, between the CPU account and the area.
TEST(Display, FinalReportShowsWhatTheOutputStagePacked) {
  SESSION_RESULT r;
  // The line with "starting" marks where a run begins. The log holds two runs, and old.zip belongs
  // to the first, so it must not show up.
  r.stderr_txt =
      "2027-01-03 05:00:00 (10): wrapper (7.7.26015): starting\n"
      "2027-01-03 05:00:09 (10): wrapper: packed 0 files, 0 bytes into old.zip\n"
      "2027-01-03 05:01:00 (11): wrapper (7.7.26015): starting\n"
      "2027-01-03 05:01:05 (11): task.sh exited; CPU time 0.100000\n"
      "2027-01-03 05:01:07 (11): wrapper: packed 2 files, 30 bytes into results.zip\n"
      "2027-01-03 05:01:07 (11): wrapper: output pattern \\.out$ matched no file\n"
      "2027-01-03 05:01:09 (11): called vorna_finish(0)\n";
  const std::vector<std::string> lines = format_final_report(r, "AREA", "/slot");
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ("packed 2 files, 30 bytes into results.zip", lines[3]);
  EXPECT_EQ("output pattern \\.out$ matched no file", lines[4]);
  EXPECT_EQ("removed the message area: AREA", lines[5]);
  EXPECT_TRUE(output_stage_lines("no wrapper lines\n").empty());
}

// The slot line calls stderr.txt the wrapper's log only when the slot has one.
TEST(Display, FinalReportNamesTheLogOnlyWhenThereIsOne) {
  SESSION_RESULT r;
  EXPECT_EQ("slot: /slot (the wrapper wrote no log there: no stderr.txt)",
            format_final_report(r, "AREA", "/slot").back());
  r.has_stderr_txt = true;
  EXPECT_EQ("slot: /slot (stderr.txt there is the wrapper's log)",
            format_final_report(r, "AREA", "/slot").back());
}

TEST(Display, AKeyThatMeansNothingPointsToHelp) {
  EXPECT_EQ("key 'x' does nothing; h for help", format_unknown_key('x'));
  EXPECT_EQ("key 'S' does nothing; h for help", format_unknown_key('S'));
  EXPECT_EQ("key 0x1b does nothing; h for help", format_unknown_key('\x1b'));
  // char may be signed, and 0xc3 is then a negative number; the two-digit form shows that it is
  // not widened to something like 0xffffffc3.
  EXPECT_EQ("key 0xc3 does nothing; h for help", format_unknown_key('\xc3'));
  // Blank keys get an empty answer, so pressing Enter or the space bar prints no complaint. The
  // cast to int makes a failure show the character's code instead of white space.
  for (char blank : {'\n', '\r', ' ', '\t'}) EXPECT_EQ("", format_unknown_key(blank)) << int(blank);
}

// The wrapper's own line says how a confined job was confined.
TEST(Display, FinalReportSaysHowTheJobWasConfined) {
  SESSION_RESULT r;
  // The log holds two runs, and the last matching line wins. The lines about confine_probe.py show
  // that a program whose name begins with confine is not taken for the wrapper's own message.
  r.confinement = confinement_line(
      "10:00:00 (7): wrapper (7.7.26015): starting\n"
      "10:00:00 (7): confine: this kernel has no Landlock; the job runs unconfined\n"
      "10:00:01 (7): wrapper: running /p/confine_probe.py (x)\n"
      "10:05:00 (9): confined: files, signals; not confined: network (allowed by the job)\n"
      "10:05:00 (9): confine_probe.py exited; CPU time 0.1\n");
  EXPECT_EQ("confined: files, signals; not confined: network (allowed by the job)", r.confinement);
  EXPECT_EQ("confinement: confined: files, signals; not confined: network (allowed by the job)",
            format_final_report(r, "AREA", "/slot")[2]);
  EXPECT_EQ(
      "confine: this kernel has no Landlock; the job runs unconfined",
      confinement_line("10:00:00 (7): confine: this kernel has no Landlock; the job runs unconfined\n"));
  // The prefix "confine:" alone is not enough: the line about wrapper_tmp has it but does not say
  // how the job was confined, so the result is empty.
  EXPECT_EQ("", confinement_line("10:00:00 (7): confine_probe.py exited; CPU time 0.1\n"
                                 "10:00:00 (7): confine: cannot make wrapper_tmp; TMPDIR stays as it is\n"));
}

// The kernel's figure stands beside the wrapper's last report; the picture is named last.
TEST(Display, FinalReportGivesTheCpuAccountAndNamesThePicture) {
  SESSION_RESULT r;
  r.statuses.push_back(
      parse_status_message("<current_cpu_time>1.250000e+01</current_cpu_time>\n<checkpoint_cpu_time>1.0e+01"
                           "</checkpoint_cpu_time>\n<fraction_done>0.5</fraction_done>\n",
                           1));
  r.statuses.push_back(parse_status_message("garbage", 2));  // the last complete one counts
  r.has_kernel_cpu = true;
  r.kernel_user_s = 12.1;
  // 12.1 + 0.514 is 12.614, printed as 12.61, and the system part as 0.51: the sum is rounded
  // after adding, not built from the rounded parts.
  r.kernel_system_s = 0.514;
  r.picture = "/slot/vorna_emulator_timeline.svg";
  r.timeline_runs = 1;
  const std::string account =
      "CPU time: last reported 12.50 s; the kernel's account of the wrapper and its processes 12.61 s "
      "(user 12.10 s + system 0.51 s)";
  const std::string picture = "picture of the run: /slot/vorna_emulator_timeline.svg";
  std::vector<std::string> lines = format_final_report(r, "AREA", "/slot");
  ASSERT_EQ(7u, lines.size());
  EXPECT_EQ(account, lines[3]);
  EXPECT_EQ(picture, lines.back());

  // With more than one run in the slot, both the account and the picture line gain an ending that
  // counts the runs; with timeline_runs at 1 neither has it.
  r.timeline_runs = 3;
  r.timeline_kernel_cpu_s = 30.25;
  lines = format_final_report(r, "AREA", "/slot");
  EXPECT_EQ(account + ", 30.25 s over the 3 runs in this slot", lines[3]);
  EXPECT_EQ(picture + " (all 3 runs in this slot)", lines.back());

  SESSION_RESULT silent;
  silent.has_kernel_cpu = true;
  // find returning 0 means that the line starts with this text; the figures after it are left
  // open.
  EXPECT_EQ(0u, format_cpu_account(silent).find("CPU time: none reported; the kernel's account"));
}

TEST(Display, FinishedSlotIsSaidPlainly) {
  SESSION_RESULT r;
  r.already_finished = true;
  r.has_finish = true;
  r.finish = "0\n";
  std::vector<std::string> lines = format_finished_slot(r, "/s", "/s/vorna_emulator_timeline.svg");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(
      "the job in slot /s has already finished (vorna_finish_called: 0): the wrapper was not started "
      "and the slot is unchanged",
      lines[0]);
  EXPECT_EQ("picture of its runs: /s/vorna_emulator_timeline.svg", lines[2]);
  // An empty picture path leaves out the picture line, which is the last of the three.
  EXPECT_EQ(2u, format_finished_slot(r, "/s", "").size());
}

}  // namespace
