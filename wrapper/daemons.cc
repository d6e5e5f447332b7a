// Starting and stopping the job's daemons.
#include "wrapper/daemons.h"

#include <signal.h>

#include "wrapper/driver_state.h"

int start_daemons(int argc, char** argv) {
  for (TASK& daemon : job_daemons) {
    int retval = daemon.launch(argc, argv);
    // Daemons already launched are left running here.
    if (retval) return retval;
  }
  return 0;
}

void stop_daemons() {
  for (TASK& daemon : job_daemons) {
    // pid 0 means not started; kill with 0 would signal the wrapper's own process group.
    if (daemon.pid == 0) continue;
    kill(daemon.pid, SIGTERM);
    kill(daemon.pid, SIGCONT);
  }
}
