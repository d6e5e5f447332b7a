// Reading and atomic replacement of the wrapper's checkpoint file.
#include "wrapper/checkpoint.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "api/runtime.h"
#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"
#include "wrapper/slot_files.h"

namespace {

// A count of seconds: finite and not negative (NaN fails both).
bool is_plausible_time(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

}  // namespace

int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s) {
  std::optional<double> fraction_done;
  return read_wrapper_checkpoint(tasks_completed, checkpoint_cpu_time, total_run_time_s, fraction_done);
}

int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s,
                            std::optional<double>& fraction_done) {
  return read_checkpoint_file(SLOT_CHECKPOINT_FILE, tasks_completed, checkpoint_cpu_time, total_run_time_s,
                              fraction_done);
}

std::string checkpoint_file_line(const char* path) {
  FILE* f = vorna_open_regular_file(path);
  if (!f) return "";
  char line[101];
  const size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  std::string text(line, n);
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

int read_checkpoint_file(const char* path, int& tasks_completed, double& checkpoint_cpu_time,
                         double& total_run_time_s, std::optional<double>& fraction_done) {
  fraction_done.reset();
  tasks_completed = 0;
  checkpoint_cpu_time = 0;
  total_run_time_s = 0;
  // Only a regular file: a FIFO at the name would hold the start, a device might never end.
  FILE* f = vorna_open_regular_file(path);
  if (!f) return ERR_FOPEN;
  // Read as "%d %lf %lf", but the count through a wider integer: a damaged file must not
  // overflow the conversion.
  long long count = 0;
  double fraction = -1;
  int n = std::fscanf(f, "%lld %lf %lf %lf", &count, &checkpoint_cpu_time, &total_run_time_s, &fraction);
  std::fclose(f);
  tasks_completed = count > INT_MAX ? INT_MAX : count < INT_MIN ? INT_MIN : static_cast<int>(count);
  // A damaged line is treated as no checkpoint at all: a short one, and one whose numbers no
  // run could have written (a NaN run time would send a trickle at every poll).
  if (n < 3 || count < 0 || !is_plausible_time(checkpoint_cpu_time) || !is_plausible_time(total_run_time_s)) {
    tasks_completed = 0;
    checkpoint_cpu_time = 0;
    total_run_time_s = 0;
    return -1;
  }
  if (n == 4 && fraction >= 0 && fraction <= 1) fraction_done = fraction;
  return 0;
}

void write_wrapper_checkpoint(int tasks_completed, double checkpoint_cpu_time, double total_run_time_s,
                              std::optional<double> fraction_done) {
  std::string line = vorna_format("%d %f %f", tasks_completed, checkpoint_cpu_time, total_run_time_s);
  if (fraction_done) vorna_append_format(line, " %f", *fraction_done);
  line += "\n";
  // Synced, file and directory: the checkpoint is what a restart after a crash resumes from.
  REPLACE_OPTIONS durable;
  durable.durable = true;
  vorna_enter_critical_section();
  if (vorna_replace_file(SLOT_CHECKPOINT_FILE, SLOT_CHECKPOINT_TEMP_FILE, line, durable) != 0) {
    vorna_leave_critical_section();
    return;
  }
  vorna_note_checkpoint();
}
