// Starting and stopping the job's daemons.
#include "wrapper/daemons.h"

#include <vector>

#include "wrapper/driver_state.h"
#include "wrapper/task_processes.h"

int start_daemons(int argc, char** argv) {
  for (TASK& daemon : job_daemons) {
    int retval = daemon.launch(argc, argv);
    if (retval) return retval;
  }
  return 0;
}

void stop_daemons() {
  std::vector<pid_t> roots;
  for (const TASK& daemon : job_daemons) {
    if (daemon.pid != 0) roots.push_back(daemon.pid);
  }
  if (!roots.empty()) job_end_owners(roots);
}
