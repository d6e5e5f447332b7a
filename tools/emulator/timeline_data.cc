// The data file of the emulator's runs: written whole through a temporary name, read line by
// line with every doubtful line dropped, so that whatever the job does to the slot, the worst
// outcome is a picture with less in it.
#include "tools/emulator/timeline_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/base/error_codes.h"
#include "tools/emulator/slot_setup.h"
#include "tools/emulator/timeline_picture.h"

const char* const TIMELINE_DATA_FILE = "vorna_emulator_runs";
const char* const TIMELINE_PICTURE_FILE = "vorna_emulator_timeline.svg";

namespace {

const char kHeader[] = "vorna_emulator runs 1";
constexpr size_t kMaxFileBytes = 32u << 20;
constexpr size_t kMaxOutcome = 60;

const TIMELINE_MARK_KIND kMarkKinds[] = {
    TIMELINE_MARK_KIND::SUSPEND, TIMELINE_MARK_KIND::RESUME,        TIMELINE_MARK_KIND::QUIT,
    TIMELINE_MARK_KIND::ABORT,   TIMELINE_MARK_KIND::CLIENT_KILLED, TIMELINE_MARK_KIND::TRICKLE,
    TIMELINE_MARK_KIND::STOPPED, TIMELINE_MARK_KIND::CHECKPOINT,
};

// Printable ASCII only, at most kMaxOutcome characters: the outcome ends its line.
std::string clean_outcome(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= kMaxOutcome) break;
    out += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The whitespace-separated words of a line; at most `most`, the last one holding the rest.
std::vector<std::string> words_of(const std::string& line, size_t most) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t end = out.size() + 1 == most ? line.size() : line.find(' ', i);
    if (end == std::string::npos) end = line.size();
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

bool number_of(const std::string& word, double& out) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double v = strtod(word.c_str(), &end);
  if (*end || errno || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool time_of(const std::string& word, double& out) { return number_of(word, out) && out >= 0; }

bool mark_of(const std::string& word, TIMELINE_MARK_KIND& out) {
  for (TIMELINE_MARK_KIND k : kMarkKinds) {
    if (word == timeline_mark_name(k)) {
      out = k;
      return true;
    }
  }
  return false;
}

// The data file as it is; "" when there is none, it is not a regular file or it is too big.
std::string read_data_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st;
  std::string out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() <= kMaxFileBytes) {
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

void read_line(const std::string& line, std::vector<TIMELINE_RUN>& runs) {
  std::vector<std::string> w = words_of(line, 5);
  if (w.empty()) return;
  double a = 0, b = 0, c = 0, d = 0;
  if (w[0] == "run" && w.size() == 2 && time_of(w[1], a)) {
    if (runs.size() >= TIMELINE_MAX_RUNS) return;
    runs.emplace_back();
    runs.back().started_at = a;
    return;
  }
  if (runs.empty() || runs.back().ended) return;  // nothing after a run's end line belongs to it
  TIMELINE_RUN& run = runs.back();
  TIMELINE_MARK_KIND kind;
  if (w[0] == "sample" && w.size() == 5 && time_of(w[1], a) && number_of(w[2], b) && number_of(w[3], c) &&
      number_of(w[4], d)) {
    if (run.samples.size() < TIMELINE_MAX_SAMPLES) run.samples.push_back(TIMELINE_SAMPLE{a, b, c, d});
  } else if (w[0] == "mark" && w.size() == 3 && time_of(w[1], a) && mark_of(w[2], kind)) {
    if (run.marks.size() < TIMELINE_MAX_SAMPLES) run.marks.push_back(TIMELINE_MARK{a, kind});
  } else if (w[0] == "task" && w.size() == 5 && time_of(w[1], a) && time_of(w[2], b) && b >= a &&
             (w[3] == "0" || w[3] == "1")) {
    if (run.tasks.size() < TIMELINE_MAX_TASKS)
      run.tasks.push_back(TIMELINE_TASK{a, b, w[3] == "1", clean_outcome(w[4])});
  } else if (w[0] == "end" && w.size() >= 4 && time_of(w[1], a) && (w[2] == "0" || w[2] == "1") &&
             number_of(w[3], c)) {
    run.ended = true;
    run.length_s = a;
    run.finished = w[2] == "1";
    run.kernel_cpu_s = c < 0 ? -1 : c;
    run.outcome = w.size() == 5 ? clean_outcome(w[4]) : "";
  }
}

// A run without an end line lasted at least until the last thing it recorded.
void settle_length(TIMELINE_RUN& run) {
  if (run.ended) return;
  for (const TIMELINE_SAMPLE& s : run.samples) run.length_s = std::max(run.length_s, s.at_s);
  for (const TIMELINE_MARK& m : run.marks) run.length_s = std::max(run.length_s, m.at_s);
}

// Seconds of the local day of a "HH:MM:SS" at the start of text; -1 when it is not there.
double clock_seconds(const std::string& text) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  if (text.size() < 9 || sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 4 || tail != ' ')
    return -1;
  if (h > 23 || m > 59 || s > 60) return -1;
  return h * 3600.0 + m * 60.0 + s;
}

// The last path component.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* timeline_mark_name(TIMELINE_MARK_KIND kind) {
  switch (kind) {
    case TIMELINE_MARK_KIND::SUSPEND:
      return "suspend";
    case TIMELINE_MARK_KIND::RESUME:
      return "resume";
    case TIMELINE_MARK_KIND::QUIT:
      return "quit";
    case TIMELINE_MARK_KIND::ABORT:
      return "abort";
    case TIMELINE_MARK_KIND::CLIENT_KILLED:
      return "client_killed";
    case TIMELINE_MARK_KIND::TRICKLE:
      return "trickle";
    case TIMELINE_MARK_KIND::STOPPED:
      return "stopped";
    case TIMELINE_MARK_KIND::CHECKPOINT:
      return "checkpoint";
  }
  return "";
}

std::vector<TIMELINE_TASK> timeline_tasks_from_log(const std::string& log, double started_at,
                                                   double length_s) {
  struct OPEN_TASK {
    size_t index;
  };
  std::vector<TIMELINE_TASK> tasks;
  std::vector<OPEN_TASK> open;
  time_t start = static_cast<time_t>(started_at);
  struct tm local;
  if (!localtime_r(&start, &local)) return tasks;
  const double start_clock =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + (started_at - start);
  size_t from = 0;
  for (size_t at = log.find("): starting\n"); at != std::string::npos;
       at = log.find("): starting\n", at + 1)) {
    from = log.rfind('\n', at);
    from = from == std::string::npos ? 0 : from + 1;
  }
  // Seconds after the start of a line's clock time: the log's clock counts whole seconds, and a
  // run that goes past midnight goes on from 24 h.
  double last_at = 0;
  auto at_of = [&](double clock) {
    double at = clock - start_clock;
    while (at < last_at - 43200) at += 86400;
    at = std::min(std::max(at, 0.0), length_s);
    last_at = std::max(last_at, at);
    return at;
  };
  auto end_open = [&](size_t which, double at) {
    tasks[open[which].index].to_s = std::max(tasks[open[which].index].from_s, at);
    open.erase(open.begin() + static_cast<long>(which));
  };
  static const char kRunning[] = " wrapper: running ";
  while (from < log.size()) {
    size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    from = end + 1;
    const double clock = clock_seconds(line);
    if (clock < 0) continue;
    const size_t running = line.find(kRunning);
    if (running != std::string::npos) {
      std::string rest = line.substr(running + sizeof kRunning - 1);
      const size_t paren = rest.rfind(" (");
      const std::string path = paren == std::string::npos ? rest : rest.substr(0, paren);
      const double at = at_of(clock);
      // What still runs beside a new start runs beside the tasks: a daemon.
      for (const OPEN_TASK& o : open) tasks[o.index].daemon = true;
      if (tasks.size() >= TIMELINE_MAX_TASKS) continue;
      tasks.push_back(TIMELINE_TASK{at, length_s, false, clean_outcome(base_name(path))});
      open.push_back(OPEN_TASK{tasks.size() - 1});
      continue;
    }
    // Only a task's end is logged so (by the name job.xml gives it, which may be a logical
    // one): it ends the task that started last.
    const bool ended =
        line.find(" exited; CPU time ") != std::string::npos ||
        (line.find(": task ") != std::string::npos && line.find(" reached time limit ") != std::string::npos);
    if (ended && !open.empty()) end_open(open.size() - 1, at_of(clock));
  }
  return tasks;
}

std::vector<TIMELINE_SAMPLE> thinned_samples(const std::vector<TIMELINE_SAMPLE>& samples, size_t most) {
  if (most < 2 || samples.size() <= most) return samples;
  const size_t step = (samples.size() - 1 + most - 2) / (most - 1);  // ceil((n - 1) / (most - 1))
  std::vector<TIMELINE_SAMPLE> out;
  for (size_t i = 0; i + 1 < samples.size(); i += step) out.push_back(samples[i]);
  out.push_back(samples.back());
  return out;
}

std::string format_timeline_data(const std::vector<TIMELINE_RUN>& runs) {
  std::string out = std::string(kHeader) + "\n";
  char line[256];
  for (const TIMELINE_RUN& run : runs) {
    snprintf(line, sizeof line, "run %.3f\n", run.started_at);
    out += line;
    for (const TIMELINE_SAMPLE& s : thinned_samples(run.samples, TIMELINE_MAX_SAMPLES)) {
      snprintf(line, sizeof line, "sample %.3f %.6f %.6f %.6f\n", s.at_s, s.fraction_done, s.cpu_time_s,
               s.checkpoint_cpu_time_s);
      out += line;
    }
    size_t marks = 0;
    for (const TIMELINE_MARK& m : run.marks) {
      if (++marks > TIMELINE_MAX_SAMPLES) break;
      snprintf(line, sizeof line, "mark %.3f %s\n", m.at_s, timeline_mark_name(m.kind));
      out += line;
    }
    for (size_t t = 0; t < run.tasks.size() && t < TIMELINE_MAX_TASKS; ++t) {
      const TIMELINE_TASK& task = run.tasks[t];
      const std::string name = clean_outcome(task.name);
      snprintf(line, sizeof line, "task %.3f %.3f %d %s\n", task.from_s, std::max(task.from_s, task.to_s),
               task.daemon ? 1 : 0, name.empty() ? "?" : name.c_str());
      out += line;
    }
    if (run.ended) {
      snprintf(line, sizeof line, "end %.3f %d %.6f %s\n", run.length_s, run.finished ? 1 : 0,
               run.kernel_cpu_s < 0 ? -1.0 : run.kernel_cpu_s, clean_outcome(run.outcome).c_str());
      out += line;
    }
  }
  return out;
}

std::vector<TIMELINE_RUN> parse_timeline_data(const std::string& text) {
  std::vector<TIMELINE_RUN> runs;
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(i, nl - i);
    i = nl + 1;
    if (first) {
      first = false;
      if (line != kHeader) return runs;  // not a file of ours
      continue;
    }
    read_line(line, runs);
  }
  for (TIMELINE_RUN& run : runs) settle_length(run);
  return runs;
}

int record_timeline_run(const std::string& slot_dir, const TIMELINE_RUN& run, const std::string& title,
                        std::vector<TIMELINE_RUN>& runs, std::string& error) {
  const std::string data_path = slot_dir + "/" + TIMELINE_DATA_FILE;
  runs = parse_timeline_data(read_data_file(data_path));
  // The file keeps start times to the millisecond.
  if (!runs.empty() && std::fabs(runs.back().started_at - run.started_at) < 0.002) runs.pop_back();
  if (runs.size() >= TIMELINE_MAX_RUNS) runs.erase(runs.begin());
  runs.push_back(run);
  // Read back as written, so the picture shows exactly what a later run will find.
  const std::string data = format_timeline_data(runs);
  runs = parse_timeline_data(data);
  if (replace_file(data_path, data, 0644) != 0) {
    error = "cannot write " + data_path;
    return ERR_FOPEN;
  }
  const std::string picture_path = slot_dir + "/" + TIMELINE_PICTURE_FILE;
  if (replace_file(picture_path, render_timeline_svg(runs, title), 0644) != 0) {
    error = "cannot write " + picture_path;
    return ERR_FOPEN;
  }
  return 0;
}
