// The job record and the early read of the init data.
#include "wrapper/driver_state.h"

#include <cstdio>
#include <new>

#include "lib/system/file_services.h"
#include "wrapper/slot_files.h"

volatile sig_atomic_t quit_signal_number = 0;

void JOB::reset() {
  this->~JOB();
  new (this) JOB();
}

void load_driver_init_data(JOB& job) {
  job.init_data = APP_INIT_DATA();
  // Opened at once, without the retry pause of the file services (a missing file is the normal
  // standalone case), and only as a regular file: a FIFO at the name would hold the start.
  FILE* f = vorna_open_regular_file(SLOT_INIT_DATA_FILE);
  if (!f) return;
  // Quiet: the runtime reads the same file once it runs, and its messages reach stderr.txt.
  parse_init_data_file(f, job.init_data, true);
  std::fclose(f);
}

TASK_MACROS driver_task_macros(const JOB& job) {
  return task_macros(job.init_data, job.thread_count, job.gpu_device);
}
