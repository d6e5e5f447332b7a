// Definitions of the driver's process-wide state and the early read of the init data.
#include "wrapper/driver_state.h"

#include <cstdio>

#include "lib/system/file_services.h"
#include "wrapper/slot_files.h"

std::vector<TASK> job_tasks;
std::vector<TASK> job_daemons;
int thread_count = 1;
int gpu_device = -1;
double trickle_period = 0;
bool graphics_enabled = false;
double total_run_time = 0;
double last_trickle_run_time = 0;
APP_INIT_DATA init_data;
volatile sig_atomic_t quit_signal_number = 0;

void load_driver_init_data() {
  init_data = APP_INIT_DATA();
  // Opened at once, without the retry pause of the file services (a missing file is the normal
  // standalone case), and only as a regular file: a FIFO at the name would hold the start.
  FILE* f = vorna_open_regular_file(SLOT_INIT_DATA_FILE);
  if (!f) return;
  // Quiet: the runtime reads the same file once it runs, and its messages reach stderr.txt.
  parse_init_data_file(f, init_data, true);
  std::fclose(f);
}

TASK_MACROS driver_task_macros() { return task_macros(init_data, thread_count, gpu_device); }
