// The picture of a slot's runs as one self-contained SVG document: fraction done (left axis) and
// CPU time (right axis) against wall time, the runs one after another with the pause between
// them shaded and long pauses shortened, suspensions shaded from the request and, darker, from
// when every process of the job was seen stopped, checkpoints where the
// checkpoint CPU time moved, trickles along the top, the client's quit, abort and loss and the
// wrapper's exit as labelled lines, a legend and one summary line per run. Every mark carries a
// class (and data-run, data-at in seconds of its run) so that a reader can find it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/emulator/timeline_data.h"

// Colours (0xRRGGBB), drawn opaque, so a rendering shows them exactly inside the shapes.
constexpr uint32_t TIMELINE_FRACTION_COLOR = 0x1f5fbf;
constexpr uint32_t TIMELINE_CPU_COLOR = 0xd62728;
constexpr uint32_t TIMELINE_CHECKPOINT_COLOR = 0x2ca02c;
constexpr uint32_t TIMELINE_TRICKLE_COLOR = 0x17a2b8;
constexpr uint32_t TIMELINE_SUSPEND_REQUESTED_COLOR = 0xfdefdc;  // from the request
constexpr uint32_t TIMELINE_SUSPENDED_COLOR = 0xfbd9a6;          // from every process stopped
constexpr uint32_t TIMELINE_PAUSE_COLOR = 0xe2e2e2;
constexpr uint32_t TIMELINE_QUIT_COLOR = 0x7b3fa0;
constexpr uint32_t TIMELINE_ABORT_COLOR = 0x000000;
constexpr uint32_t TIMELINE_EXIT_COLOR = 0x555555;
// The bands above the plot: the tasks of a run alternately in the first two, daemons in the third.
constexpr uint32_t TIMELINE_TASK_COLOR = 0xc6dbef;
constexpr uint32_t TIMELINE_TASK_ALT_COLOR = 0x9ecae1;
constexpr uint32_t TIMELINE_DAEMON_COLOR = 0xd9d2e9;

// Where things go, in pixels of the picture (which is drawn at 1 unit = 1 pixel).
struct TIMELINE_LAYOUT {
  double width_px = 960;
  double height_px = 0;
  double plot_left = 76, plot_top = 64, plot_width = 800, plot_height = 300;
  double tasks_top = 56;             // the first band of tasks (above the plot)
  size_t task_lanes = 0;             // bands: one for the tasks, one per daemon running at once; 0 none
  double time_max_s = 1;             // laid-out seconds at the plot's right edge
  double cpu_max_s = 1;              // CPU seconds at the plot's top, a little above the largest
  std::vector<double> run_offset_s;  // where each run starts on the laid-out time axis
  std::vector<double> run_real_s;    // where each run starts in real seconds since the first start
  std::vector<double> pause_s;       // the real pause before each run (0 for the first)
  std::vector<bool> pause_cut;       // the pause before the run is drawn shorter than it was

  double x_of(size_t run, double at_s) const;
  double y_of_fraction(double fraction) const;  // clamped to 0..1
  double y_of_cpu(double cpu_s) const;          // clamped to 0..cpu_max_s
};

// Pauses longer than this are drawn this long (and named in the run's label); the time axis is
// broken there, and its labels give real seconds since the first start on either side.
constexpr double TIMELINE_LONGEST_PAUSE_DRAWN_S = 10;
constexpr double TIMELINE_TASK_LANE_PX = 15;

TIMELINE_LAYOUT timeline_layout(const std::vector<TIMELINE_RUN>& runs);

// The run's checkpoints (seconds after the run's start, with the checkpoint CPU time the client
// was told): each CHECKPOINT mark (the wrapper's checkpoint file rewritten), with the first rise
// of the figure told within 2 s after it and before the next mark (else the figure told before
// it), and each rise of the reported checkpoint CPU time
// that no such mark explains (within 2 s). A run's first sample is never one: a restarted wrapper starts from
// the checkpoint of the run before.
std::vector<TIMELINE_SAMPLE> timeline_checkpoints(const std::vector<TIMELINE_RUN>& runs, size_t run);

// The SVG document. title is shown at the top (any text; escaped).
std::string render_timeline_svg(const std::vector<TIMELINE_RUN>& runs, const std::string& title);
