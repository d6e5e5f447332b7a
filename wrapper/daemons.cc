// Starting and stopping the job's daemons.
#include "wrapper/daemons.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "api/runtime.h"
#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_end.h"
#include "wrapper/task_processes.h"

LAUNCH_RESULT start_daemons(JOB& job, int argc, char** argv) {
  for (TASK& daemon : job.daemons) {
    LAUNCH_RESULT result =
        daemon.launch(job.processes, argc, argv, driver_task_macros(job).project_dir, &job.confine);
    // Daemons launched earlier keep running: if the second of three fails, the first is left for
    // stop_daemons to end.
    if (!result.started()) return result;
  }
  return LAUNCH_RESULT();
}

void stop_daemons(JOB& job) {
  std::vector<pid_t> roots;
  for (const TASK& daemon : job.daemons) {
    // The pid is still 0 for a daemon that was not launched.
    if (daemon.pid != 0) roots.push_back(daemon.pid);
  }
  // One call with all the roots makes them share a single grace period instead of waiting one out
  // per daemon.
  if (!roots.empty()) job.processes.end_owners(roots);
}

void finish_after_failed_launch(JOB& job, const LAUNCH_RESULT& result) {
  if (result.kind == LAUNCH_RESULT::APPLICATION_MISSING) {
    log_line("application %s missing\n", result.path.c_str());
    // Does not return, so a missing executable never reaches the ERR_FORK ending below.
    end_job(job, JOB_ENDING::exited(1));
  }
  end_job(job, JOB_ENDING::finished(ERR_FORK));
}
