// The picture of a slot's runs: its data file read back as written and read with care when the
// slot's owner has been at it, and the SVG as a renderer draws it (rsvg-convert, pixels read
// back) and as an XML parser reads it (xmllint, the marks found by class).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/picture_check.h"
#include "tests/support/temp_dir.h"
#include "tools/emulator/timeline_data.h"
#include "tools/emulator/timeline_picture.h"

namespace {

using vorna_test::RGB_IMAGE;
using vorna_test::TempDir;
using vorna_test::xpath;

constexpr double kStart = 1800000000;

// Two runs with a 3 s pause: the first asked to suspend at 2 s, its processes all stopped at
// 2.5 s, resumed at 4 s, a trickle at 5 s, checkpoints
// at 4 and 8 s, quit at 9 s; the second goes on from the checkpoint, checkpoints at 6 s and is
// aborted at 7.5 s.
std::vector<TIMELINE_RUN> two_runs() {
  TIMELINE_RUN a;
  a.started_at = kStart;
  for (int t = 0; t <= 9; ++t) {
    a.samples.push_back({t + 0.0, 0.05 * t, 0.8 * t, t >= 8 ? 6.4 : t >= 4 ? 3.2 : 0});
  }
  a.marks = {{2, TIMELINE_MARK_KIND::SUSPEND},
             {2.5, TIMELINE_MARK_KIND::STOPPED},
             {4, TIMELINE_MARK_KIND::RESUME},
             {5, TIMELINE_MARK_KIND::TRICKLE},
             {9, TIMELINE_MARK_KIND::QUIT}};
  a.ended = true;
  a.length_s = 10;
  a.outcome = "exit 0";
  a.kernel_cpu_s = 8.5;
  TIMELINE_RUN b;
  b.started_at = kStart + 13;
  for (int t = 0; t <= 7; ++t)
    b.samples.push_back({t + 0.0, 0.4 + 0.05 * t, 6.4 + 0.8 * t, t >= 6 ? 11.2 : 6.4});
  b.marks = {{7.5, TIMELINE_MARK_KIND::ABORT}};
  b.ended = true;
  b.length_s = 8;
  b.outcome = "exit 0";
  return {a, b};
}

TEST(TimelineData, RunsReadBackAsWritten) {
  const std::vector<TIMELINE_RUN> runs = two_runs();
  const std::vector<TIMELINE_RUN> back = parse_timeline_data(format_timeline_data(runs));
  ASSERT_EQ(2u, back.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_NEAR(runs[i].started_at, back[i].started_at, 0.001);
    EXPECT_EQ(runs[i].ended, back[i].ended);
    EXPECT_NEAR(runs[i].length_s, back[i].length_s, 0.001);
    EXPECT_EQ(runs[i].outcome, back[i].outcome);
    EXPECT_EQ(runs[i].finished, back[i].finished);
    EXPECT_NEAR(runs[i].kernel_cpu_s, back[i].kernel_cpu_s, 1e-6);
    ASSERT_EQ(runs[i].samples.size(), back[i].samples.size());
    for (size_t k = 0; k < runs[i].samples.size(); ++k) {
      EXPECT_NEAR(runs[i].samples[k].fraction_done, back[i].samples[k].fraction_done, 1e-6);
      EXPECT_NEAR(runs[i].samples[k].cpu_time_s, back[i].samples[k].cpu_time_s, 1e-6);
      EXPECT_NEAR(runs[i].samples[k].checkpoint_cpu_time_s, back[i].samples[k].checkpoint_cpu_time_s, 1e-6);
    }
    ASSERT_EQ(runs[i].marks.size(), back[i].marks.size());
    for (size_t k = 0; k < runs[i].marks.size(); ++k) {
      EXPECT_EQ(runs[i].marks[k].kind, back[i].marks[k].kind);
      EXPECT_NEAR(runs[i].marks[k].at_s, back[i].marks[k].at_s, 0.001);
    }
  }
  EXPECT_EQ(-1, back[1].kernel_cpu_s);  // none known
}

// The slot is the job's to write too: whatever stands in the file, what is read is sane.
TEST(TimelineData, DoubtfulLinesAreSkipped) {
  struct CASE {
    const char* label;
    const char* text;
    size_t runs;
    size_t samples;  // of the last run
    size_t marks;
    bool ended;
  };
  const CASE cases[] = {
      {"not our header", "runs 1\nrun 5\nsample 1 0.5 1 0\n", 0, 0, 0, false},
      {"empty", "", 0, 0, 0, false},
      {"lines before the first run", "vorna_emulator runs 1\nsample 1 0.5 1 0\nmark 1 quit\nrun 5\n", 1, 0, 0,
       false},
      {"numbers that are not",
       "vorna_emulator runs 1\nrun 5\nsample 1 nan 1 0\nsample 1 0.5 inf 0\n"
       "sample 1 0.5 1e999 0\nsample x 0.5 1 0\nsample 1 0.5 1\nsample 1 0.5 1 0 9\n",
       1, 0, 0, false},
      {"negative times", "vorna_emulator runs 1\nrun -5\nrun 5\nsample -1 0.5 1 0\nmark -2 quit\n", 1, 0, 0,
       false},
      {"unknown mark", "vorna_emulator runs 1\nrun 5\nmark 1 explode\nmark 1 quit\n", 1, 0, 1, false},
      {"nothing after the end", "vorna_emulator runs 1\nrun 5\nend 3 0 -1 exit 0\nsample 4 0.5 1 0\n", 1, 0,
       0, true},
      {"bad end", "vorna_emulator runs 1\nrun 5\nend 3 2 -1 exit 0\nend 3\n", 1, 0, 0, false},
      {"no newline at the end", "vorna_emulator runs 1\nrun 5\nsample 1 0.5 1 0", 1, 1, 0, false},
  };
  for (const CASE& c : cases) {
    std::vector<TIMELINE_RUN> runs = parse_timeline_data(c.text);
    ASSERT_EQ(c.runs, runs.size()) << c.label;
    if (runs.empty()) continue;
    EXPECT_EQ(c.samples, runs.back().samples.size()) << c.label;
    EXPECT_EQ(c.marks, runs.back().marks.size()) << c.label;
    EXPECT_EQ(c.ended, runs.back().ended) << c.label;
  }
  // Without an end line a run lasts until the last thing it recorded; outcomes stay one line.
  std::vector<TIMELINE_RUN> runs = parse_timeline_data(
      "vorna_emulator runs 1\nrun 5\nsample 4 0.5 1 0\nmark 6 quit\n"
      "run 9\nend 2 1 3.5 exit 1\r\x01\n");
  ASSERT_EQ(2u, runs.size());
  EXPECT_DOUBLE_EQ(6, runs[0].length_s);
  EXPECT_EQ("exit 1??", runs[1].outcome);
  EXPECT_TRUE(runs[1].finished);
  EXPECT_DOUBLE_EQ(3.5, runs[1].kernel_cpu_s);
}

TEST(TimelineData, LongRunsKeepAnEvenSelectionWithTheLastSample) {
  std::vector<TIMELINE_SAMPLE> many;
  for (int i = 0; i < 50001; ++i) many.push_back({i * 1.0, i / 50000.0, i * 1.0, 0});
  std::vector<TIMELINE_SAMPLE> few = thinned_samples(many, 1000);
  EXPECT_LE(few.size(), 1000u);
  EXPECT_GE(few.size(), 900u);
  EXPECT_DOUBLE_EQ(0, few.front().at_s);
  EXPECT_DOUBLE_EQ(50000, few.back().at_s);
  TIMELINE_RUN run;
  run.samples = many;
  EXPECT_LE(parse_timeline_data(format_timeline_data({run}))[0].samples.size(), TIMELINE_MAX_SAMPLES);
  EXPECT_EQ(3u, thinned_samples(std::vector<TIMELINE_SAMPLE>(3), 1000).size());
}

TEST(TimelineData, RecordingAddsRunsAndReplacesTheRunInProgress) {
  TempDir slot;
  std::vector<TIMELINE_RUN> runs = two_runs(), seen;
  std::string error;
  TIMELINE_RUN started;
  started.started_at = runs[0].started_at;
  ASSERT_EQ(0, record_timeline_run(slot.path(), started, "t", seen, error)) << error;
  EXPECT_EQ(1u, seen.size());
  EXPECT_FALSE(seen[0].ended);
  EXPECT_TRUE(slot.exists(TIMELINE_PICTURE_FILE));
  ASSERT_EQ(0, record_timeline_run(slot.path(), runs[0], "t", seen, error)) << error;  // the same run, ended
  ASSERT_EQ(1u, seen.size());
  EXPECT_TRUE(seen[0].ended);
  ASSERT_EQ(0, record_timeline_run(slot.path(), runs[1], "t", seen, error)) << error;
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(2u, parse_timeline_data(slot.read(TIMELINE_DATA_FILE)).size());
  EXPECT_NE(std::string::npos, slot.read(TIMELINE_PICTURE_FILE).find("class=\"mark abort\""));
}

// A link planted under the data file's name is neither read nor written through.
TEST(TimelineData, LinksInTheSlotAreReplacedNotFollowed) {
  TempDir root;
  ASSERT_EQ(0, mkdir(root.file("slot").c_str(), 0755));
  const std::string secret = "vorna_emulator runs 1\nrun 5\nsample 1 0.5 1 0\n";
  root.write("elsewhere", secret);
  ASSERT_EQ(0, symlink(root.file("elsewhere").c_str(),
                       root.file(std::string("slot/") + TIMELINE_DATA_FILE).c_str()));
  std::vector<TIMELINE_RUN> seen;
  std::string error;
  ASSERT_EQ(0, record_timeline_run(root.file("slot"), two_runs()[0], "t", seen, error)) << error;
  EXPECT_EQ(1u, seen.size());  // the link's target was not taken for an earlier run
  EXPECT_EQ(secret, root.read("elsewhere"));
  struct stat st;
  ASSERT_EQ(0, lstat(root.file(std::string("slot/") + TIMELINE_DATA_FILE).c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(TimelinePicture, CheckpointsAreWhereTheCheckpointCpuTimeMoved) {
  const std::vector<TIMELINE_RUN> runs = two_runs();
  std::vector<TIMELINE_SAMPLE> first = timeline_checkpoints(runs, 0), second = timeline_checkpoints(runs, 1);
  ASSERT_EQ(2u, first.size());
  EXPECT_DOUBLE_EQ(4, first[0].at_s);
  EXPECT_DOUBLE_EQ(8, first[1].at_s);
  ASSERT_EQ(1u, second.size());  // the restart's first value is the first run's last
  EXPECT_DOUBLE_EQ(6, second[0].at_s);
  // A restarted run's first figure is the checkpoint it resumed from, whatever the run before
  // reported last: no checkpoint of this run.
  std::vector<TIMELINE_RUN> moved = runs;
  moved[1].samples[0].checkpoint_cpu_time_s = 7;
  EXPECT_EQ(1u, timeline_checkpoints(moved, 1).size());
  EXPECT_TRUE(timeline_checkpoints(runs, 5).empty());
}

// Each rewrite of the wrapper's checkpoint file is a checkpoint, also when the figure does not
// move (a task that checkpoints without using CPU); a figure's move next to a rewrite is that
// rewrite, not a second checkpoint; one far from any rewrite still counts.
TEST(TimelinePicture, EveryRewriteOfTheCheckpointFileIsACheckpoint) {
  TIMELINE_RUN run;
  run.started_at = kStart;
  for (int t = 0; t <= 40; ++t)
    run.samples.push_back({t + 0.0, t / 40.0, 0.01 * t, t >= 30 ? 0.3 : t >= 10 ? 0.1 : 0});
  for (int k = 1; k <= 16; ++k) run.marks.push_back({k * 1.5 + 0.2, TIMELINE_MARK_KIND::CHECKPOINT});
  run.ended = true;
  run.length_s = 41;
  std::vector<TIMELINE_SAMPLE> found = timeline_checkpoints({run}, 0);
  // 16 rewrites; the move at 10 s is the rewrite at 9.2 s; the one at 30 s has none near it.
  ASSERT_EQ(17u, found.size());
  EXPECT_DOUBLE_EQ(1.7, found[0].at_s);
  EXPECT_DOUBLE_EQ(0, found[0].checkpoint_cpu_time_s);
  EXPECT_DOUBLE_EQ(9.2, found[5].at_s);
  EXPECT_DOUBLE_EQ(0.1, found[5].checkpoint_cpu_time_s);  // told at 10 s, within 2 s of the rewrite
  EXPECT_DOUBLE_EQ(30, found.back().at_s);
  EXPECT_DOUBLE_EQ(0.3, found.back().checkpoint_cpu_time_s);
  // A rewrite just before another keeps its own figure, not the next one's.
  run.marks = {{29.2, TIMELINE_MARK_KIND::CHECKPOINT}, {29.6, TIMELINE_MARK_KIND::CHECKPOINT}};
  found = timeline_checkpoints({run}, 0);
  ASSERT_EQ(3u, found.size());  // the move at 10 s has no rewrite near it now
  EXPECT_DOUBLE_EQ(0.1, found[1].checkpoint_cpu_time_s);
  EXPECT_DOUBLE_EQ(0.3, found[2].checkpoint_cpu_time_s);
}

// The tasks of the last run in a log: starts and ends by the prefix's clock, daemons told by
// their running on beside a later start, what still runs ending with the run.
TEST(TimelineData, TasksComeFromTheLastRunOfTheLog) {
  struct tm local = {};
  local.tm_year = 127;
  local.tm_mon = 0;
  local.tm_mday = 3;
  local.tm_hour = 5;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const double start = static_cast<double>(mktime(&local));
  const std::string log =
      "04:59:00 (10): wrapper (7.7.26015): starting\n"
      "04:59:01 (10): wrapper: running /p/old.sh ()\n"
      "05:00:00 (11): wrapper (7.7.26015): starting\n"
      "05:00:00 (11): wrapper: running /p/monitor.py (--every 1)\n"
      "05:00:01 (11): wrapper: running /p/prepare.sh (data.txt 20)\n"
      "05:00:03 (11): prepare exited; CPU time 0.010000\n"
      "05:00:03 (11): wrapper: running /p/crunch.sh (data.txt state)\n"
      "05:00:23 (11): task crunch reached time limit 20\n"
      "05:00:23 (11): wrapper: running /p/summary.sh (x)\n";
  const std::vector<TIMELINE_TASK> tasks = timeline_tasks_from_log(log, start, 30);
  ASSERT_EQ(4u, tasks.size());
  const struct {
    const char* name;
    double from, to;
    bool daemon;
  } expected[] = {{"monitor.py", 0, 30, true},
                  {"prepare.sh", 1, 3, false},
                  {"crunch.sh", 3, 23, false},
                  {"summary.sh", 23, 30, false}};
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(expected[i].name, tasks[i].name);
    EXPECT_DOUBLE_EQ(expected[i].from, tasks[i].from_s) << tasks[i].name;
    EXPECT_DOUBLE_EQ(expected[i].to, tasks[i].to_s) << tasks[i].name;
    EXPECT_EQ(expected[i].daemon, tasks[i].daemon) << tasks[i].name;
  }
  EXPECT_TRUE(timeline_tasks_from_log("no log lines\n", start, 30).empty());
  // They go through the data file and come back.
  TIMELINE_RUN run;
  run.started_at = start;
  run.tasks = tasks;
  run.marks.push_back({2, TIMELINE_MARK_KIND::CHECKPOINT});
  const std::vector<TIMELINE_RUN> back = parse_timeline_data(format_timeline_data({run}));
  ASSERT_EQ(1u, back.size());
  ASSERT_EQ(4u, back[0].tasks.size());
  EXPECT_EQ("crunch.sh", back[0].tasks[2].name);
  EXPECT_DOUBLE_EQ(23, back[0].tasks[2].to_s);
  EXPECT_TRUE(back[0].tasks[0].daemon);
  ASSERT_EQ(1u, back[0].marks.size());
  EXPECT_EQ(TIMELINE_MARK_KIND::CHECKPOINT, back[0].marks[0].kind);
}

// A run of 0.12 s of CPU gets an axis to about that, not to 1 s; the top value stays inside.
TEST(TimelinePicture, TheCpuAxisFitsTheData) {
  TIMELINE_RUN run;
  run.started_at = kStart;
  run.samples = {{0, 0, 0, 0}, {10, 0.5, 0.06, 0.05}, {20, 1, 0.12, 0.12}};
  run.ended = true;
  run.length_s = 20;
  TIMELINE_LAYOUT l = timeline_layout({run});
  EXPECT_GT(l.cpu_max_s, 0.12 * 1.05);
  EXPECT_LE(l.cpu_max_s, 0.2);
  run.samples.back().cpu_time_s = run.samples.back().checkpoint_cpu_time_s = 10;  // a nice number
  l = timeline_layout({run});
  EXPECT_GT(l.cpu_max_s, 10.4);
  EXPECT_LE(l.cpu_max_s, 15);
}

TEST(TimelinePicture, LayoutPutsRunsEndToEndAndShortensLongPauses) {
  std::vector<TIMELINE_RUN> runs = two_runs();
  TIMELINE_LAYOUT l = timeline_layout(runs);
  ASSERT_EQ(2u, l.run_offset_s.size());
  EXPECT_DOUBLE_EQ(13, l.run_offset_s[1]);
  EXPECT_FALSE(l.pause_cut[1]);
  EXPECT_GE(l.time_max_s, 21);
  EXPECT_LE(l.time_max_s, 30);
  EXPECT_GE(l.cpu_max_s, 12);
  EXPECT_LE(l.cpu_max_s, 20);
  EXPECT_DOUBLE_EQ(l.plot_left, l.x_of(0, 0));
  EXPECT_DOUBLE_EQ(l.plot_top + l.plot_height, l.y_of_fraction(std::nan("")));
  EXPECT_DOUBLE_EQ(l.plot_top, l.y_of_fraction(3));
  runs[1].started_at = kStart + 86400;  // a day later
  l = timeline_layout(runs);
  EXPECT_DOUBLE_EQ(10 + TIMELINE_LONGEST_PAUSE_DRAWN_S, l.run_offset_s[1]);
  EXPECT_TRUE(l.pause_cut[1]);
  EXPECT_NEAR(86390, l.pause_s[1], 0.001);
}

class RenderedTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runs_ = two_runs();
    layout_ = timeline_layout(runs_);
    svg_ = dir_.file("t.svg");
    dir_.write("t.svg", render_timeline_svg(runs_, "job <x> & \"y\" \x01\xff in /slot"));
  }
  int x(size_t run, double at_s) const { return static_cast<int>(layout_.x_of(run, at_s)); }
  int fy(double f) const { return static_cast<int>(layout_.y_of_fraction(f)); }
  int cy(double c) const { return static_cast<int>(layout_.y_of_cpu(c)); }
  std::string count(const std::string& predicate) { return vorna_test::count_elements(svg_, predicate); }

  TempDir dir_;
  std::vector<TIMELINE_RUN> runs_;
  TIMELINE_LAYOUT layout_;
  std::string svg_;
};

TEST_F(RenderedTimelineTest, XmlParserFindsEveryMark) {
  std::string complaints;
  ASSERT_TRUE(vorna_test::well_formed_xml(svg_, &complaints)) << complaints;
  EXPECT_EQ("2", count("local-name()='polyline' and @class='fraction'"));
  EXPECT_EQ("2", count("local-name()='polyline' and @class='cpu'"));
  EXPECT_EQ("1", count("@class='suspend-requested'"));
  EXPECT_EQ("2.000", xpath(svg_, "string(//*[@class='suspend-requested']/@data-from)"));
  EXPECT_EQ("4.000", xpath(svg_, "string(//*[@class='suspend-requested']/@data-to)"));
  EXPECT_EQ("1", count("@class='suspended'"));
  EXPECT_EQ("1", xpath(svg_, "string(//*[@class='suspended']/@data-run)"));
  EXPECT_EQ("2.500", xpath(svg_, "string(//*[@class='suspended']/@data-from)"));
  EXPECT_EQ("4.000", xpath(svg_, "string(//*[@class='suspended']/@data-to)"));
  EXPECT_EQ("3", count("@class='checkpoint'"));
  EXPECT_EQ("1", count("@class='trickle' and @data-at='5.000'"));
  EXPECT_EQ("1", count("@class='mark quit' and @data-run='1' and @data-at='9.000'"));
  EXPECT_EQ("1", count("@class='mark abort' and @data-run='2' and @data-at='7.500'"));
  EXPECT_EQ("2", count("@class='mark exit'"));
  EXPECT_EQ("1", count("@class='run-start' and @data-run='2'"));
  EXPECT_EQ("1", count("@class='pause'"));
  EXPECT_EQ("2", count("@class='run-summary'"));
  EXPECT_EQ("job <x> & \"y\" ?? in /slot", xpath(svg_, "string(//*[local-name()='title'])"));
  for (const char* label : {"fraction done", "CPU time (s)", "wall time since the first run's start (s)"}) {
    EXPECT_EQ("1", count(std::string("@class='axis-label' and .=\"") + label + "\"")) << label;
  }
  for (const char* item : {"checkpoint", "trickle", "suspend requested", "suspended", "between runs", "abort",
                           "wrapper's exit"}) {
    EXPECT_EQ("1", xpath(svg_, std::string("count(//*[@id='legend']/*[.=\"") + item + "\"])")) << item;
  }
}

TEST_F(RenderedTimelineTest, RendererShowsLinesSpansAndMarksWhereTheyBelong) {
  std::string output;
  ASSERT_EQ(0, vorna_test::render_svg(svg_, dir_.file("t.png"), &output)) << output;
  RGB_IMAGE img;
  std::string error;
  ASSERT_TRUE(vorna_test::read_png(dir_.file("t.png"), img, error)) << error;
  EXPECT_EQ(static_cast<int>(layout_.width_px), img.width);
  EXPECT_EQ(static_cast<int>(layout_.height_px), img.height);
  const int top = static_cast<int>(layout_.plot_top), bottom = top + static_cast<int>(layout_.plot_height);

  // The span from the request to the stop, then the suspended span, each fills its part of the
  // plot, and only that part.
  int requested_area = (x(0, 2.5) - x(0, 2) - 4) * (bottom - top - 80);
  EXPECT_GT(img.count(TIMELINE_SUSPEND_REQUESTED_COLOR, x(0, 2) + 2, top + 40, x(0, 2.5) - 2, bottom - 40),
            requested_area * 8 / 10);
  EXPECT_EQ(0, img.count(TIMELINE_SUSPENDED_COLOR, x(0, 2) + 2, top + 40, x(0, 2.5) - 2, bottom - 40));
  int span_area = (x(0, 4) - x(0, 2.5) - 4) * (bottom - top - 80);
  EXPECT_GT(img.count(TIMELINE_SUSPENDED_COLOR, x(0, 2.5) + 2, top + 40, x(0, 4) - 2, bottom - 40),
            span_area * 8 / 10);
  EXPECT_EQ(0, img.count(TIMELINE_SUSPENDED_COLOR, x(0, 5), top, x(1, 8), bottom));
  EXPECT_EQ(0, img.count(TIMELINE_SUSPEND_REQUESTED_COLOR, x(0, 5), top, x(1, 8), bottom));
  EXPECT_GT(img.count(TIMELINE_PAUSE_COLOR, x(0, 10) + 3, top + 40, x(1, 0) - 3, bottom - 40), 0);

  // Fraction done at 5 s of the first run is 0.25, at 6 s of the second 0.7; not 0.7 at 5 s.
  EXPECT_GT(img.count(TIMELINE_FRACTION_COLOR, x(0, 5) - 2, fy(0.25) - 3, x(0, 5) + 3, fy(0.25) + 4), 0);
  EXPECT_GT(img.count(TIMELINE_FRACTION_COLOR, x(1, 6) - 2, fy(0.7) - 3, x(1, 6) + 3, fy(0.7) + 4), 0);
  EXPECT_EQ(0, img.count(TIMELINE_FRACTION_COLOR, x(0, 5) - 2, fy(0.7) - 3, x(0, 5) + 3, fy(0.7) + 4));
  // CPU time 4 s at 5 s, 10.4 s at 5 s of the second run.
  EXPECT_GT(img.count(TIMELINE_CPU_COLOR, x(0, 5) - 2, cy(4) - 3, x(0, 5) + 3, cy(4) + 4), 0);
  EXPECT_GT(img.count(TIMELINE_CPU_COLOR, x(1, 5) - 2, cy(10.4) - 3, x(1, 5) + 3, cy(10.4) + 4), 0);

  // Checkpoint diamonds on the checkpoint's CPU time; the trickle at the top.
  EXPECT_GT(img.count(TIMELINE_CHECKPOINT_COLOR, x(0, 4) - 3, cy(3.2) - 3, x(0, 4) + 4, cy(3.2) + 4), 0);
  EXPECT_GT(img.count(TIMELINE_CHECKPOINT_COLOR, x(1, 6) - 3, cy(11.2) - 3, x(1, 6) + 4, cy(11.2) + 4), 0);
  EXPECT_EQ(0, img.count(TIMELINE_CHECKPOINT_COLOR, x(0, 6) - 3, top, x(0, 7) + 4, bottom));
  EXPECT_GT(img.count(TIMELINE_TRICKLE_COLOR, x(0, 5) - 4, top, x(0, 5) + 5, top + 8), 0);

  // Quit, abort and exit lines run down the plot at their times.
  EXPECT_GT(img.count(TIMELINE_QUIT_COLOR, x(0, 9) - 1, top + 60, x(0, 9) + 2, bottom), 100);
  EXPECT_GT(img.count(TIMELINE_ABORT_COLOR, x(1, 7.5) - 1, top + 60, x(1, 7.5) + 2, bottom), 100);
  EXPECT_GT(img.count(TIMELINE_EXIT_COLOR, x(1, 8) - 1, top + 60, x(1, 8) + 2, bottom), 100);
  EXPECT_LT(img.count(TIMELINE_QUIT_COLOR, x(0, 6) - 1, top + 60, x(0, 6) + 2, bottom), 5);
}

// Two runs a day apart, with tasks and a daemon; the first ends right where the second starts on
// the laid-out axis, so their labels would meet.
std::vector<TIMELINE_RUN> runs_with_tasks() {
  std::vector<TIMELINE_RUN> runs = two_runs();
  runs[0].tasks = {{0, 10, true, "monitor.py"}, {0, 3, false, "prepare.sh"}, {3, 10, false, "crunch.sh"}};
  runs[1].tasks = {{0, 8, true, "monitor.py"}, {0, 6, false, "crunch.sh"}, {6, 8, false, "summary.sh"}};
  runs[1].started_at = kStart + 86400;
  runs[1].outcome = "exit 0";
  runs[1].finished = true;
  return runs;
}

TEST(TimelinePicture, TasksAreBandsAboveThePlotAndLabelsNeverMeet) {
  TempDir dir;
  const std::vector<TIMELINE_RUN> runs = runs_with_tasks();
  const std::string svg = dir.file("t.svg");
  dir.write("t.svg", render_timeline_svg(runs, "tasks"));
  std::string output;
  ASSERT_TRUE(vorna_test::well_formed_xml(svg, &output)) << output;
  EXPECT_EQ("4", vorna_test::count_elements(svg, "@class='task'"));
  EXPECT_EQ("2", vorna_test::count_elements(svg, "@class='daemon'"));
  EXPECT_EQ("1",
            vorna_test::count_elements(svg, "@class='task' and @data-run='2' and @data-name='summary.sh'"));
  EXPECT_EQ("1", vorna_test::count_elements(svg, "@class='task-name' and .='prepare.sh'"));
  // The second run's label and the first run's exit label stand in different rows.
  const std::string run_row =
      xpath(svg, "string(//*[@class='run-label' and starts-with(., 'run 2')]/@data-row)");
  const std::string exit_row = xpath(svg, "string((//*[@class='mark-label' and .='exit 0'])[1]/@data-row)");
  ASSERT_FALSE(run_row.empty());
  ASSERT_FALSE(exit_row.empty());
  EXPECT_NE(run_row, exit_row);
  EXPECT_EQ("run 2 (after 24.0 h)",
            xpath(svg, "string(//*[@class='run-label' and starts-with(., 'run 2')])"));
  // The axis is broken across the day, and labelled in real time on both sides of the break.
  EXPECT_EQ("1", vorna_test::count_elements(svg, "@class='axis-break'"));
  EXPECT_EQ("1", vorna_test::count_elements(svg, "@class='time-tick' and .='0'"));
  EXPECT_EQ("1", vorna_test::count_elements(svg, "@class='time-tick' and .='86400'"));
  EXPECT_EQ(0, vorna_test::render_svg(svg, dir.file("t.png"), &output)) << output;
  RGB_IMAGE img;
  std::string error;
  ASSERT_TRUE(vorna_test::read_png(dir.file("t.png"), img, error)) << error;
  const TIMELINE_LAYOUT l = timeline_layout(runs);
  ASSERT_EQ(2u, l.task_lanes);
  const int lane = static_cast<int>(TIMELINE_TASK_LANE_PX), top = static_cast<int>(l.tasks_top);
  const int mid = static_cast<int>(l.x_of(0, 1.5)), later = static_cast<int>(l.x_of(0, 8));
  // The first task's band at 1.5 s of the first run, the second's at 8 s; the daemon below them.
  EXPECT_GT(img.count(TIMELINE_TASK_COLOR, mid - 3, top, mid + 3, top + lane - 2), 0);
  EXPECT_GT(img.count(TIMELINE_TASK_ALT_COLOR, later - 3, top, later + 3, top + lane - 2), 0);
  EXPECT_GT(img.count(TIMELINE_DAEMON_COLOR, mid - 3, top + lane, mid + 3, top + 2 * lane - 2), 0);
  EXPECT_EQ(0, img.count(TIMELINE_TASK_COLOR, mid - 3, static_cast<int>(l.plot_top), mid + 3,
                         static_cast<int>(l.plot_top + l.plot_height)));
}

// The legend names only what the picture shows.
TEST(TimelinePicture, TheLegendListsOnlyWhatIsDrawn) {
  TIMELINE_RUN run;
  run.started_at = kStart;
  run.samples = {{0, 0, 0, 0}, {5, 1, 2, 0}};
  run.ended = true;
  run.length_s = 5;
  run.outcome = "exit 0";
  TempDir dir;
  dir.write("t.svg", render_timeline_svg({run}, "plain"));
  const std::string svg = dir.file("t.svg");
  for (const char* item : {"fraction done", "CPU time", "wrapper's exit"}) {
    EXPECT_EQ("1", xpath(svg, std::string("count(//*[@id='legend']/*[.=\"") + item + "\"])")) << item;
  }
  for (const char* item : {"checkpoint", "trickle", "suspend requested", "suspended", "between runs",
                           "quit, client killed", "abort", "task", "daemon"}) {
    EXPECT_EQ("0", xpath(svg, std::string("count(//*[@id='legend']/*[.=\"") + item + "\"])")) << item;
  }
}

// A suspension whose processes never all stopped (a task without multi_process, its daemon
// running on) is drawn from its request only; the legend then has no "suspended".
TEST(TimelinePicture, ASuspensionThatNeverStoppedTheJobShowsOnlyTheRequest) {
  TIMELINE_RUN run;
  run.started_at = kStart;
  run.samples = {{0, 0, 0, 0}, {5, 1, 2, 0}};
  run.marks = {
      {1, TIMELINE_MARK_KIND::SUSPEND}, {3, TIMELINE_MARK_KIND::RESUME}, {4, TIMELINE_MARK_KIND::SUSPEND}};
  run.ended = true;
  run.length_s = 5;
  run.outcome = "exit 0";
  TempDir dir;
  dir.write("t.svg", render_timeline_svg({run}, "plain"));
  const std::string svg = dir.file("t.svg");
  EXPECT_EQ("2", vorna_test::count_elements(svg, "@class='suspend-requested'"));
  EXPECT_EQ("1", vorna_test::count_elements(svg,
                                            "@class='suspend-requested' and @data-from='4.000' and "
                                            "@data-to='5.000'"));
  EXPECT_EQ("0", vorna_test::count_elements(svg, "@class='suspended'"));
  EXPECT_EQ("1", xpath(svg, "count(//*[@id='legend']/*[.=\"suspend requested\"])"));
  EXPECT_EQ("0", xpath(svg, "count(//*[@id='legend']/*[.=\"suspended\"])"));
}

// An empty slot, one sample, a run still going: still a picture a renderer takes.
TEST(TimelinePicture, SparseRunsStillRender) {
  TIMELINE_RUN one;
  one.started_at = kStart;
  one.samples.push_back({0.5, 0.1, 0.2, 0});
  one.marks.push_back({0.7, TIMELINE_MARK_KIND::SUSPEND});
  for (const std::vector<TIMELINE_RUN>& runs :
       {std::vector<TIMELINE_RUN>{}, std::vector<TIMELINE_RUN>{one}}) {
    TempDir dir;
    dir.write("t.svg", render_timeline_svg(runs, "sparse"));
    std::string output;
    EXPECT_TRUE(vorna_test::well_formed_xml(dir.file("t.svg"), &output)) << output;
    EXPECT_EQ(0, vorna_test::render_svg(dir.file("t.svg"), dir.file("t.png"), &output)) << output;
  }
}

}  // namespace
