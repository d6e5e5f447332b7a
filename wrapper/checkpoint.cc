// Reading and atomic replacement of the wrapper's checkpoint file.
#include "wrapper/checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>

#include "api/runtime.h"
#include "lib/base/error_codes.h"
#include "lib/system/file_services.h"
#include "wrapper/slot_files.h"

namespace {

// Writes the line into the temporary file and makes it durable. False on any failure (the
// temporary is then removed). The temporary is made afresh, so that a symbolic link left at its
// name cannot send the line into a file outside the slot.
bool write_temporary(int tasks_completed, double cpu, double run_time, double fraction_done) {
  FILE* f = vorna_create_own_file(SLOT_CHECKPOINT_TEMP_FILE);
  if (!f) return false;
  bool ok = fraction_done < 0
                ? std::fprintf(f, "%d %f %f\n", tasks_completed, cpu, run_time) > 0
                : std::fprintf(f, "%d %f %f %f\n", tasks_completed, cpu, run_time, fraction_done) > 0;
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) unlink(SLOT_CHECKPOINT_TEMP_FILE);
  return ok;
}

// A count of seconds: finite and not negative (NaN fails both).
bool is_plausible_time(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

// The rename is durable only once the directory entry itself is on disk.
void sync_slot_directory() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s) {
  double fraction_done = -1;
  return read_wrapper_checkpoint(tasks_completed, checkpoint_cpu_time, total_run_time_s, fraction_done);
}

int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s,
                            double& fraction_done) {
  fraction_done = -1;
  tasks_completed = 0;
  checkpoint_cpu_time = 0;
  total_run_time_s = 0;
  // Only a regular file: a FIFO at the name would hold the start, a device might never end.
  FILE* f = vorna_open_regular_file(SLOT_CHECKPOINT_FILE);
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
                              double fraction_done) {
  vorna_enter_critical_section();
  if (!write_temporary(tasks_completed, checkpoint_cpu_time, total_run_time_s, fraction_done) ||
      std::rename(SLOT_CHECKPOINT_TEMP_FILE, SLOT_CHECKPOINT_FILE) != 0) {
    unlink(SLOT_CHECKPOINT_TEMP_FILE);
    vorna_leave_critical_section();
    return;
  }
  sync_slot_directory();
  vorna_note_checkpoint();
}
