// Drawing the runs. Everything is computed in laid-out seconds (the runs end to end, each pause
// between them drawn at most TIMELINE_LONGEST_PAUSE_DRAWN_S long) and mapped linearly into the
// plot; each run's lines are drawn from at most kMostPointsPerRun samples, so a long run gives a
// picture of the same size as a short one.
#include "tools/emulator/timeline_picture.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "lib/base/format_text.h"

namespace {

constexpr size_t kMostPointsPerRun = 2000;
constexpr size_t kMostSummaryLines = 8;
constexpr double kSummaryTop = 112;  // below the plot
constexpr double kSummaryLine = 16;
constexpr int kTimeSteps = 8;  // about this many labelled steps along the time axis
constexpr int kCpuSteps = 5;
constexpr size_t kMostTaskLanes = 4;
constexpr double kCheckpointMarkNearS = 2;  // a figure's move this near a file's change is that change
constexpr double kLabelRow = 13;            // rows of the labels at the plot's top
constexpr int kLabelRows = 10;

const char kFont[] = "DejaVu Sans, Helvetica, Arial, sans-serif";

std::string color(uint32_t rgb) { return vorna_format("#%06x", static_cast<unsigned>(rgb & 0xffffff)); }

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_length(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size() || (n == 2 && c < 0xc2)) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
  }
  return n;
}

// Text for an SVG text node or attribute: markup characters as entities, control characters and
// bytes that are not UTF-8 as '?', so the document stays well-formed whatever a path holds.
std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_length(text, i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 0 || (n == 1 && (c < 32 || c == 127))) {
      out += '?';
      ++i;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

// 1, 2 or 5 times a power of ten, so that about `count` steps cover range.
double nice_step(double range, int count) {
  double raw = range / count;
  if (!(raw > 0)) return 1;
  double magnitude = std::pow(10, std::floor(std::log10(raw)));
  double norm = raw / magnitude;
  return (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * magnitude;
}

struct UNIT {
  const char* name;
  double seconds;
};
// Seconds up to five minutes, then minutes up to five hours, then hours.
UNIT unit_for(double max_s) {
  if (max_s <= 300) return {"s", 1};
  if (max_s <= 5 * 3600) return {"min", 60};
  return {"h", 3600};
}

// Axis maximum: a whole number of nice steps in the unit (the steps the axis is labelled in),
// at least one unit.
double axis_max(double max_s, int steps) {
  UNIT u = unit_for(max_s);
  double m = std::max(max_s / u.seconds, 1.0);
  double step = nice_step(m, steps);
  return std::ceil(m / step - 1e-9) * step * u.seconds;
}

// The CPU axis: a little above the largest figure, so that what reaches it stays inside the
// plot, in whole nice steps; below one second in tenths or hundredths, never less than 0.01 s.
double cpu_axis_max(double max_s) {
  if (!(max_s > 0)) return 1;
  const double wanted = std::max(max_s * 1.08, 0.01);
  if (wanted >= 1) return axis_max(wanted, kCpuSteps);
  const double step = nice_step(wanted, kCpuSteps);
  return std::ceil(wanted / step - 1e-9) * step;
}

std::string number_text(double v) {
  std::string t = vorna_format("%.3f", v);
  while (t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t == "-0" ? "0" : t;
}

std::string duration_text(double s) {
  if (s < 120) return vorna_format("%.1f s", s);
  if (s < 2 * 3600) return vorna_format("%.1f min", s / 60);
  if (s < 2 * 86400) return vorna_format("%.1f h", s / 3600);
  return vorna_format("%.1f days", s / 86400);
}

std::string clock_text(double epoch_s) {
  time_t t = static_cast<time_t>(epoch_s);
  struct tm tm;
  char buf[64];
  if (!localtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
  return buf;
}

std::string text_at(double x, double y, const std::string& text, const std::string& extra = "") {
  return vorna_format("<text x=\"%.1f\" y=\"%.1f\"%s>", x, y, extra.c_str()) + escaped(text) + "</text>\n";
}

// One suspension, in seconds of the run: from the suspend request to the next resume (or the
// run's end), and from when every process of the job was seen stopped (below 0: never).
struct SUSPEND_SPAN {
  double requested = 0;
  double stopped = -1;
  double to = 0;
};

std::vector<SUSPEND_SPAN> suspend_spans(const TIMELINE_RUN& run) {
  std::vector<TIMELINE_MARK> marks = run.marks;
  std::stable_sort(marks.begin(), marks.end(),
                   [](const TIMELINE_MARK& a, const TIMELINE_MARK& b) { return a.at_s < b.at_s; });
  std::vector<SUSPEND_SPAN> out;
  bool in = false;
  SUSPEND_SPAN span;
  for (const TIMELINE_MARK& m : marks) {
    if (m.kind == TIMELINE_MARK_KIND::SUSPEND && !in) {
      in = true;
      span = SUSPEND_SPAN{m.at_s, -1, m.at_s};
    } else if (m.kind == TIMELINE_MARK_KIND::STOPPED && in && span.stopped < 0) {
      span.stopped = m.at_s;
    } else if (m.kind == TIMELINE_MARK_KIND::RESUME && in) {
      in = false;
      span.to = m.at_s;
      out.push_back(span);
    }
  }
  if (in) {
    span.to = std::max(span.requested, run.length_s);
    out.push_back(span);
  }
  return out;
}

const char* mark_label(TIMELINE_MARK_KIND kind) {
  switch (kind) {
    case TIMELINE_MARK_KIND::QUIT:
      return "quit";
    case TIMELINE_MARK_KIND::ABORT:
      return "abort";
    case TIMELINE_MARK_KIND::CLIENT_KILLED:
      return "client killed";
    default:
      return nullptr;  // drawn otherwise
  }
}

uint32_t mark_color(TIMELINE_MARK_KIND kind) {
  return kind == TIMELINE_MARK_KIND::ABORT ? TIMELINE_ABORT_COLOR : TIMELINE_QUIT_COLOR;
}

// The labels at the top of the plot, each in the first row where it overlaps none placed before
// it: text of 11 px, about kCharPx a character wide.
class LABEL_ROWS {
 public:
  explicit LABEL_ROWS(const TIMELINE_LAYOUT& l) : l_(l) {}

  // A label beside x: to its right, or to its left when it would pass the plot's right edge.
  // Returns the text element; the row's baseline goes into data-row.
  std::string place(double x, const std::string& text, const std::string& cls, uint32_t rgb) {
    static constexpr double kCharPx = 6.3;
    const double width = kCharPx * static_cast<double>(text.size());
    const bool right = x + 3 + width <= l_.plot_left + l_.plot_width;
    const double x0 = right ? x + 3 : x - 3 - width, x1 = x0 + width;
    int row = 0;
    for (; row < kLabelRows - 1; ++row) {
      bool free = true;
      for (const BOX& b : boxes_) free = free && (b.row != row || x1 + 2 < b.x0 || x0 > b.x1 + 2);
      if (free) break;
    }
    boxes_.push_back(BOX{x0, x1, row});
    const double y = l_.plot_top + 12 + kLabelRow * row;
    return text_at(right ? x + 3 : x - 3, y, text,
                   vorna_format(" class=\"%s\" data-row=\"%d\" font-size=\"11\" fill=\"%s\"%s", cls.c_str(),
                                row, color(rgb).c_str(), right ? "" : " text-anchor=\"end\""));
  }

 private:
  struct BOX {
    double x0, x1;
    int row;
  };
  const TIMELINE_LAYOUT& l_;
  std::vector<BOX> boxes_;
};

// A vertical line across the plot with its label in a free row near the top.
std::string mark_line(const TIMELINE_LAYOUT& l, LABEL_ROWS& labels, const std::string& cls, size_t run,
                      double at_s, uint32_t rgb, const std::string& dash, const std::string& label) {
  double x = l.x_of(run, at_s);
  std::string out = vorna_format(
      "<line class=\"mark %s\" data-run=\"%zu\" data-at=\"%.3f\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" "
      "y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n",
      cls.c_str(), run + 1, at_s, x, l.plot_top, x, l.plot_top + l.plot_height, color(rgb).c_str(),
      dash.c_str());
  return out + labels.place(x, label, "mark-label", rgb);
}

// The bands of the tasks and daemons above the plot, each named when its name fits, and a faint
// line down the plot where each task starts.
std::string task_bands(const TIMELINE_LAYOUT& l, const std::vector<TIMELINE_RUN>& runs) {
  if (l.task_lanes == 0) return "";
  bool any_task = false;
  for (const TIMELINE_RUN& r : runs) {
    for (const TIMELINE_TASK& t : r.tasks) any_task = any_task || !t.daemon;
  }
  std::string out = "<g id=\"tasks\" font-size=\"10\">\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    size_t daemon_lane = any_task ? 1 : 0, nth_task = 0;
    for (const TIMELINE_TASK& t : runs[i].tasks) {
      const size_t lane = t.daemon ? daemon_lane++ : 0;
      if (lane >= l.task_lanes) continue;
      const double x0 = l.x_of(i, t.from_s), x1 = std::max(l.x_of(i, t.to_s), x0 + 1);
      const double y = l.tasks_top + TIMELINE_TASK_LANE_PX * static_cast<double>(lane);
      const uint32_t fill = t.daemon         ? TIMELINE_DAEMON_COLOR
                            : nth_task++ % 2 ? TIMELINE_TASK_ALT_COLOR
                                             : TIMELINE_TASK_COLOR;
      out += vorna_format(
          "<rect class=\"%s\" data-run=\"%zu\" data-from=\"%.3f\" data-to=\"%.3f\" data-name=\"%s\" "
          "x=\"%.1f\" "
          "y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
          t.daemon ? "daemon" : "task", i + 1, t.from_s, t.to_s, escaped(t.name).c_str(), x0, y, x1 - x0,
          TIMELINE_TASK_LANE_PX - 2, color(fill).c_str());
      const size_t fits = static_cast<size_t>(std::max(0.0, (x1 - x0 - 4) / 5.8));
      if (fits >= 3) {
        const std::string name = t.name.size() <= fits ? t.name : t.name.substr(0, fits - 2) + "..";
        out += text_at(x0 + 2, y + TIMELINE_TASK_LANE_PX - 5, name, " class=\"task-name\" fill=\"#123\"");
      }
      if (!t.daemon && t.from_s > 0) {
        out += vorna_format(
            "<line class=\"task-start\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#9ecae1\" "
            "stroke-dasharray=\"2 3\"/>\n",
            x0, l.plot_top, x0, l.plot_top + l.plot_height);
      }
    }
  }
  out += text_at(l.plot_left - 6, l.tasks_top + TIMELINE_TASK_LANE_PX - 5, any_task ? "tasks" : "daemons",
                 " font-size=\"10\" text-anchor=\"end\" fill=\"#444\"");
  return out + "</g>\n";
}

std::string polyline(const TIMELINE_LAYOUT& l, const TIMELINE_RUN& run, size_t index, bool cpu) {
  std::vector<TIMELINE_SAMPLE> samples = thinned_samples(run.samples, kMostPointsPerRun);
  if (samples.empty()) return "";
  std::string points;
  for (const TIMELINE_SAMPLE& s : samples) {
    double y = cpu ? l.y_of_cpu(s.cpu_time_s) : l.y_of_fraction(s.fraction_done);
    points += vorna_format("%.1f,%.1f ", l.x_of(index, s.at_s), y);
  }
  if (samples.size() == 1)
    points +=
        vorna_format("%.1f,%.1f", l.x_of(index, samples[0].at_s) + 2,
                     cpu ? l.y_of_cpu(samples[0].cpu_time_s) : l.y_of_fraction(samples[0].fraction_done));
  return vorna_format(
             "<polyline class=\"%s\" data-run=\"%zu\" fill=\"none\" stroke=\"%s\" stroke-width=\"%s\" "
             "stroke-linejoin=\"round\" points=\"",
             cpu ? "cpu" : "fraction", index + 1,
             color(cpu ? TIMELINE_CPU_COLOR : TIMELINE_FRACTION_COLOR).c_str(), cpu ? "2" : "2.5") +
         points + "\"/>\n";
}

std::string diamond(double x, double y, double r) {
  return vorna_format("M%.1f,%.1f L%.1f,%.1f L%.1f,%.1f L%.1f,%.1f Z", x, y - r, x + r, y, x, y + r, x - r,
                      y);
}

std::string triangle_down(double x, double y, double r) {
  return vorna_format("M%.1f,%.1f L%.1f,%.1f L%.1f,%.1f Z", x - r, y, x + r, y, x, y + 1.6 * r);
}

// Real seconds since the first start for the time axis: each run, and each pause drawn at its
// length, labelled at whole steps of real time; a pause drawn shorter breaks the axis.
std::string time_axis(const TIMELINE_LAYOUT& l, const std::vector<TIMELINE_RUN>& runs, const UNIT& tu) {
  std::string out;
  const double bottom = l.plot_top + l.plot_height;
  const double step = nice_step(l.time_max_s / tu.seconds, kTimeSteps) * tu.seconds;
  double last_label_x = -1e9;
  auto ticks = [&](double from_real, double to_real, const std::function<double(double)>& x_at) {
    for (double k = std::ceil(from_real / step - 1e-9); k * step <= to_real + 1e-9; k += 1) {
      const double x = x_at(k * step);
      if (x - last_label_x < 30) continue;
      last_label_x = x;
      out += vorna_format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n", x,
                          bottom, x, bottom + 5);
      out += text_at(x, bottom + 18, number_text(k * step / tu.seconds),
                     " class=\"time-tick\" font-size=\"11\" text-anchor=\"middle\"");
    }
  };
  if (runs.empty()) {
    ticks(0, l.time_max_s, [&](double t) { return l.x_of(0, t); });
    return out;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) {
      const double from = l.run_real_s[i - 1] + runs[i - 1].length_s, to = l.run_real_s[i];
      if (l.pause_cut[i]) {
        const double x = (l.x_of(i - 1, runs[i - 1].length_s) + l.x_of(i, 0)) / 2;
        out += vorna_format(
            "<rect class=\"axis-break\" data-run=\"%zu\" x=\"%.1f\" y=\"%.1f\" width=\"8\" height=\"6\" "
            "fill=\"#ffffff\"/>\n<path d=\"M%.1f,%.1f L%.1f,%.1f M%.1f,%.1f L%.1f,%.1f\" stroke=\"#333\"/>\n",
            i + 1, x - 4, bottom - 3, x - 6, bottom + 5, x - 2, bottom - 5, x + 2, bottom + 5, x + 6,
            bottom - 5);
      } else {
        ticks(from, to, [&](double t) { return l.x_of(i - 1, runs[i - 1].length_s + (t - from)); });
      }
    }
    const double start = l.run_real_s[i];
    ticks(start, start + runs[i].length_s, [&](double t) { return l.x_of(i, t - start); });
  }
  return out;
}

std::string axes(const TIMELINE_LAYOUT& l, const std::vector<TIMELINE_RUN>& runs) {
  std::string out;
  const double bottom = l.plot_top + l.plot_height, right = l.plot_left + l.plot_width;
  // Fraction done on the left, with the grid.
  for (int i = 0; i <= 4; ++i) {
    double f = i / 4.0, y = l.y_of_fraction(f);
    out += vorna_format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#d0d0d0\" "
        "stroke-width=\"0.6\"/>\n",
        l.plot_left, y, right, y);
    out += vorna_format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n",
                        l.plot_left - 5, y, l.plot_left, y);
    out += text_at(l.plot_left - 8, y + 4, number_text(f),
                   " font-size=\"11\" text-anchor=\"end\" fill=\"" + color(TIMELINE_FRACTION_COLOR) + "\"");
  }
  // CPU time on the right.
  UNIT cu = unit_for(l.cpu_max_s);
  double cstep = nice_step(l.cpu_max_s / cu.seconds, kCpuSteps);
  for (double v = 0; v <= l.cpu_max_s / cu.seconds + 1e-9; v += cstep) {
    double y = l.y_of_cpu(v * cu.seconds);
    out += vorna_format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n", right, y,
                        right + 5, y);
    out += text_at(right + 8, y + 4, number_text(v),
                   " font-size=\"11\" fill=\"" + color(TIMELINE_CPU_COLOR) + "\"");
  }
  // Wall time along the bottom, in real time since the first start, in the unit of the laid-out
  // span (a run after a day's pause is labelled 86400 s on).
  const UNIT tu = unit_for(l.time_max_s);
  out += vorna_format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#333\"/>\n",
      l.plot_left, l.plot_top, l.plot_width, l.plot_height);
  out += time_axis(l, runs, tu);
  bool cut = std::find(l.pause_cut.begin(), l.pause_cut.end(), true) != l.pause_cut.end();
  std::string time_label = std::string("wall time since the first run's start (") + tu.name + ")";
  if (cut)
    time_label += vorna_format(", the axis broken where a pause between runs longer than %.0f s is shortened",
                               TIMELINE_LONGEST_PAUSE_DRAWN_S);
  out += text_at(l.plot_left + l.plot_width / 2, bottom + 38, time_label,
                 " class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\"");
  double mid = l.plot_top + l.plot_height / 2;
  out += text_at(22, mid, "fraction done",
                 vorna_format(" class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" fill=\"%s\" "
                              "transform=\"rotate(-90 22 %.1f)\"",
                              color(TIMELINE_FRACTION_COLOR).c_str(), mid));
  double rx = l.width_px - 18;
  out += text_at(rx, mid, std::string("CPU time (") + cu.name + ")",
                 vorna_format(" class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" fill=\"%s\" "
                              "transform=\"rotate(90 %.1f %.1f)\"",
                              color(TIMELINE_CPU_COLOR).c_str(), rx, mid));
  return out;
}

// What the picture holds, for a legend of those marks only.
struct SHOWN {
  bool samples = false, checkpoints = false, trickles = false, requested = false, suspended = false;
  bool pauses = false;
  bool quit = false, abort = false, exits = false, tasks = false, daemons = false;
};

std::string legend(const TIMELINE_LAYOUT& l, const SHOWN& shown) {
  struct ITEM {
    const char* label;
    int shape;  // 0 line, 1 box, 2 diamond, 3 triangle, 4 dashed line
    uint32_t rgb;
    bool shown;
  };
  const ITEM items[] = {
      {"fraction done", 0, TIMELINE_FRACTION_COLOR, shown.samples},
      {"CPU time", 0, TIMELINE_CPU_COLOR, shown.samples},
      {"task", 1, TIMELINE_TASK_COLOR, shown.tasks},
      {"daemon", 1, TIMELINE_DAEMON_COLOR, shown.daemons},
      {"checkpoint", 2, TIMELINE_CHECKPOINT_COLOR, shown.checkpoints},
      {"trickle", 3, TIMELINE_TRICKLE_COLOR, shown.trickles},
      {"suspend requested", 1, TIMELINE_SUSPEND_REQUESTED_COLOR, shown.requested},
      {"suspended", 1, TIMELINE_SUSPENDED_COLOR, shown.suspended},
      {"between runs", 1, TIMELINE_PAUSE_COLOR, shown.pauses},
      {"quit, client killed", 4, TIMELINE_QUIT_COLOR, shown.quit},
      {"abort", 4, TIMELINE_ABORT_COLOR, shown.abort},
      {"wrapper's exit", 0, TIMELINE_EXIT_COLOR, shown.exits},
  };
  std::string out = "<g id=\"legend\" font-size=\"12\">\n";
  double x = l.plot_left, y = l.plot_top + l.plot_height + 64;
  for (const ITEM& it : items) {
    if (!it.shown) continue;
    std::string c = color(it.rgb);
    switch (it.shape) {
      case 0:
        out += vorna_format(
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2.5\"/>\n", x,
            y - 4, x + 18, y - 4, c.c_str());
        break;
      case 1:
        out += vorna_format(
            "<rect x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"11\" fill=\"%s\" stroke=\"#999\" "
            "stroke-width=\"0.5\"/>\n",
            x, y - 10, c.c_str());
        break;
      case 2:
        out += "<path d=\"" + diamond(x + 9, y - 4, 5) + "\" fill=\"" + c + "\"/>\n";
        break;
      case 3:
        out += "<path d=\"" + triangle_down(x + 9, y - 8, 5) + "\" fill=\"" + c + "\"/>\n";
        break;
      default:
        out += vorna_format(
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"1.5\" "
            "stroke-dasharray=\"4 2\"/>\n",
            x, y - 4, x + 18, y - 4, c.c_str());
        break;
    }
    out += text_at(x + 23, y, it.label);
    x += 23 + 7.2 * static_cast<double>(std::string(it.label).size()) + 14;
    if (x > l.plot_left + l.plot_width - 60) {
      x = l.plot_left;
      y += 18;
    }
  }
  return out + "</g>\n";
}

std::string run_summary(const std::vector<TIMELINE_RUN>& runs, size_t i) {
  const TIMELINE_RUN& r = runs[i];
  std::string text = vorna_format("run %zu: started %s, ", i + 1, clock_text(r.started_at).c_str());
  text += r.ended ? duration_text(r.length_s) : "no end seen after " + duration_text(r.length_s);
  for (const TIMELINE_MARK& m : r.marks) {
    if (const char* label = mark_label(m.kind)) text += vorna_format(", %s at %.1f s", label, m.at_s);
  }
  if (r.ended) text += ", " + (r.outcome.empty() ? std::string("ended") : r.outcome);
  if (r.finished) text += ", finished";
  if (!r.samples.empty()) {
    const TIMELINE_SAMPLE& s = r.samples.back();
    text += vorna_format("; last: fraction done %.3f, CPU time %.1f s", s.fraction_done, s.cpu_time_s);
  }
  if (r.kernel_cpu_s >= 0) text += vorna_format(" (kernel's account of the run %.1f s)", r.kernel_cpu_s);
  return text;
}

}  // namespace

double TIMELINE_LAYOUT::x_of(size_t run, double at_s) const {
  double offset = run < run_offset_s.size() ? run_offset_s[run] : 0;
  return plot_left + std::min(std::max(offset + at_s, 0.0), time_max_s) / time_max_s * plot_width;
}

double TIMELINE_LAYOUT::y_of_fraction(double fraction) const {
  double f = fraction >= 0 ? std::min(fraction, 1.0) : 0;  // NaN to 0
  return plot_top + (1 - f) * plot_height;
}

double TIMELINE_LAYOUT::y_of_cpu(double cpu_s) const {
  double c = cpu_s >= 0 ? std::min(cpu_s, cpu_max_s) : 0;
  return plot_top + (1 - c / cpu_max_s) * plot_height;
}

TIMELINE_LAYOUT timeline_layout(const std::vector<TIMELINE_RUN>& runs) {
  TIMELINE_LAYOUT l;
  double at = 0, real = 0, cpu = 0;
  size_t daemons = 0;
  bool tasks = false;
  for (size_t i = 0; i < runs.size(); ++i) {
    double pause = 0;
    if (i > 0) pause = std::max(0.0, runs[i].started_at - (runs[i - 1].started_at + runs[i - 1].length_s));
    double drawn = std::min(pause, TIMELINE_LONGEST_PAUSE_DRAWN_S);
    at += drawn;
    real += pause;
    l.run_offset_s.push_back(at);
    l.run_real_s.push_back(real);
    l.pause_s.push_back(pause);
    l.pause_cut.push_back(pause > drawn);
    at += runs[i].length_s;
    real += runs[i].length_s;
    for (const TIMELINE_SAMPLE& s : runs[i].samples)
      cpu = std::max({cpu, s.cpu_time_s, s.checkpoint_cpu_time_s});
    size_t run_daemons = 0;
    for (const TIMELINE_TASK& t : runs[i].tasks) {
      if (t.daemon)
        ++run_daemons;
      else
        tasks = true;
    }
    daemons = std::max(daemons, run_daemons);
  }
  l.time_max_s = axis_max(at, kTimeSteps);
  l.cpu_max_s = cpu_axis_max(cpu);
  l.task_lanes = std::min<size_t>((tasks ? 1 : 0) + daemons, kMostTaskLanes);
  if (l.task_lanes > 0)
    l.plot_top = l.tasks_top + TIMELINE_TASK_LANE_PX * static_cast<double>(l.task_lanes) + 6;
  size_t lines = std::min(runs.size(), kMostSummaryLines) + (runs.size() > kMostSummaryLines ? 1 : 0);
  l.height_px = l.plot_top + l.plot_height + kSummaryTop + kSummaryLine * static_cast<double>(lines);
  return l;
}

std::vector<TIMELINE_SAMPLE> timeline_checkpoints(const std::vector<TIMELINE_RUN>& runs, size_t run) {
  std::vector<TIMELINE_SAMPLE> out;
  if (run >= runs.size()) return out;
  const TIMELINE_RUN& r = runs[run];
  std::vector<double> file_changes;
  for (const TIMELINE_MARK& m : r.marks) {
    if (m.kind == TIMELINE_MARK_KIND::CHECKPOINT) file_changes.push_back(m.at_s);
  }
  // The figure of a rewrite: the wrapper posts the new figure with its next status, about a second
  // after the rewrite (the status of the same poll may come just before or after it): the first
  // rise told within kCheckpointMarkNearS after it and before the next rewrite, else the figure
  // told last before it (the checkpoint covered no new CPU time).
  std::sort(file_changes.begin(), file_changes.end());
  for (size_t k = 0; k < file_changes.size(); ++k) {
    const double at = file_changes[k];
    const double until =
        std::min(at + kCheckpointMarkNearS,
                 k + 1 < file_changes.size() ? file_changes[k + 1] : at + kCheckpointMarkNearS);
    TIMELINE_SAMPLE c;
    c.at_s = at;
    bool have = false;
    for (const TIMELINE_SAMPLE& s : r.samples) {
      if (s.at_s < at) {
        c.checkpoint_cpu_time_s = s.checkpoint_cpu_time_s;
        have = true;
        continue;
      }
      if (s.at_s >= until) break;
      if (!have || s.checkpoint_cpu_time_s > c.checkpoint_cpu_time_s) {
        c.checkpoint_cpu_time_s = s.checkpoint_cpu_time_s;
        break;
      }
    }
    out.push_back(c);
  }
  for (size_t i = 1; i < r.samples.size(); ++i) {
    const TIMELINE_SAMPLE& s = r.samples[i];
    if (!(s.checkpoint_cpu_time_s > r.samples[i - 1].checkpoint_cpu_time_s)) continue;  // a rise only
    const bool explained = std::any_of(file_changes.begin(), file_changes.end(), [&](double at) {
      return std::fabs(at - s.at_s) <= kCheckpointMarkNearS;
    });
    if (!explained) out.push_back(s);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TIMELINE_SAMPLE& a, const TIMELINE_SAMPLE& b) { return a.at_s < b.at_s; });
  return out;
}

std::string render_timeline_svg(const std::vector<TIMELINE_RUN>& runs, const std::string& title) {
  const TIMELINE_LAYOUT l = timeline_layout(runs);
  const double bottom = l.plot_top + l.plot_height;
  std::string out = vorna_format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"%s\">\n",
      l.width_px, l.height_px, l.width_px, l.height_px, kFont);
  out += "<title>" + escaped(title) + "</title>\n";
  out += vorna_format("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", l.width_px, l.height_px);
  out += text_at(l.plot_left, 26, title, " font-size=\"16\" font-weight=\"bold\"");
  std::string sub = vorna_format("%zu run%s", runs.size(), runs.size() == 1 ? "" : "s");
  if (!runs.empty()) sub += ", the first started " + clock_text(runs[0].started_at);
  out += text_at(l.plot_left, 45, sub, " font-size=\"12\" fill=\"#555\"");

  bool pauses_drawn = false;
  out += "<g id=\"spans\">\n";
  for (size_t i = 1; i < runs.size(); ++i) {
    double x0 = l.x_of(i - 1, runs[i - 1].length_s), x1 = l.x_of(i, 0);
    if (x1 - x0 < 1) continue;
    pauses_drawn = true;
    out += vorna_format(
        "<rect class=\"pause\" data-run=\"%zu\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
        "fill=\"%s\"/>\n",
        i + 1, x0, l.plot_top, x1 - x0, l.plot_height, color(TIMELINE_PAUSE_COLOR).c_str());
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    // From the request, and over it from when the processes were stopped: a job author sees
    // how long the job took to stop, and a job that never stopped whole.
    for (const SUSPEND_SPAN& span : suspend_spans(runs[i])) {
      const struct {
        const char* name;
        double from;
        uint32_t rgb;
      } parts[] = {{"suspend-requested", span.requested, TIMELINE_SUSPEND_REQUESTED_COLOR},
                   {"suspended", span.stopped, TIMELINE_SUSPENDED_COLOR}};
      for (const auto& part : parts) {
        if (part.from < 0) continue;
        double x0 = l.x_of(i, part.from), x1 = l.x_of(i, span.to);
        out += vorna_format(
            "<rect class=\"%s\" data-run=\"%zu\" data-from=\"%.3f\" data-to=\"%.3f\" x=\"%.1f\" "
            "y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
            part.name, i + 1, part.from, span.to, x0, l.plot_top, std::max(x1 - x0, 1.0), l.plot_height,
            color(part.rgb).c_str());
      }
    }
  }
  out += "</g>\n" + axes(l, runs) + task_bands(l, runs);

  SHOWN shown;
  shown.pauses = pauses_drawn;
  LABEL_ROWS labels(l);
  for (size_t i = 0; i < runs.size(); ++i) {
    shown.samples = shown.samples || !runs[i].samples.empty();
    for (const SUSPEND_SPAN& span : suspend_spans(runs[i])) {
      shown.requested = true;
      shown.suspended = shown.suspended || span.stopped >= 0;
    }
    for (const TIMELINE_TASK& t : runs[i].tasks) (t.daemon ? shown.daemons : shown.tasks) = true;
  }
  out += "<g id=\"runs\">\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    double x = l.x_of(i, 0);
    if (i > 0) {
      out += vorna_format(
          "<line class=\"run-start\" data-run=\"%zu\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
          "stroke=\"#666\" stroke-dasharray=\"6 3\"/>\n",
          i + 1, x, l.plot_top, x, bottom);
    }
    if (runs.size() < 2) continue;
    std::string label = vorna_format("run %zu", i + 1);
    if (i > 0 && l.pause_cut[i]) label += " (after " + duration_text(l.pause_s[i]) + ")";
    out += labels.place(x, label, "run-label", 0x444444);
  }
  out += "</g>\n<g id=\"lines\">\n";
  for (size_t i = 0; i < runs.size(); ++i) out += polyline(l, runs[i], i, true);
  for (size_t i = 0; i < runs.size(); ++i) {
    for (const TIMELINE_SAMPLE& c : timeline_checkpoints(runs, i)) {
      shown.checkpoints = true;
      out += vorna_format("<path class=\"checkpoint\" data-run=\"%zu\" data-at=\"%.3f\" fill=\"%s\" d=\"",
                          i + 1, c.at_s, color(TIMELINE_CHECKPOINT_COLOR).c_str()) +
             diamond(l.x_of(i, c.at_s), l.y_of_cpu(c.checkpoint_cpu_time_s), 5) + "\"/>\n";
    }
  }
  for (size_t i = 0; i < runs.size(); ++i) out += polyline(l, runs[i], i, false);
  out += "</g>\n<g id=\"marks\">\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    for (const TIMELINE_MARK& m : runs[i].marks) {
      if (m.kind == TIMELINE_MARK_KIND::TRICKLE) {
        shown.trickles = true;
        out += vorna_format("<path class=\"trickle\" data-run=\"%zu\" data-at=\"%.3f\" fill=\"%s\" d=\"",
                            i + 1, m.at_s, color(TIMELINE_TRICKLE_COLOR).c_str()) +
               triangle_down(l.x_of(i, m.at_s), l.plot_top + 1, 5) + "\"/>\n";
      } else if (const char* label = mark_label(m.kind)) {
        std::string cls = m.kind == TIMELINE_MARK_KIND::CLIENT_KILLED ? "client-killed" : label;
        (m.kind == TIMELINE_MARK_KIND::ABORT ? shown.abort : shown.quit) = true;
        out += mark_line(l, labels, cls, i, m.at_s, mark_color(m.kind), " stroke-dasharray=\"5 3\"", label);
      }
    }
    if (runs[i].ended) {
      std::string label = runs[i].outcome.empty() ? "ended" : runs[i].outcome;
      if (runs[i].finished) label += ", finished";
      shown.exits = true;
      out += mark_line(l, labels, "exit", i, runs[i].length_s, TIMELINE_EXIT_COLOR, "", label);
    }
  }
  out += "</g>\n" + legend(l, shown);

  out += "<g id=\"summary\" font-size=\"12\" fill=\"#222\">\n";
  size_t first = runs.size() > kMostSummaryLines ? runs.size() - kMostSummaryLines : 0;
  double y = bottom + kSummaryTop;
  if (first > 0) {
    out += text_at(l.plot_left, y, vorna_format("(%zu earlier runs not listed)", first));
    y += kSummaryLine;
  }
  for (size_t i = first; i < runs.size(); ++i, y += kSummaryLine) {
    out += text_at(l.plot_left, y, run_summary(runs, i), " class=\"run-summary\"");
  }
  out += "</g>\n</svg>\n";
  return out;
}
