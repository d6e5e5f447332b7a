// The wrapper's way out.
#include "wrapper/job_end.h"

#include "api/runtime.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_confine.h"

void end_job(JOB& job, const JOB_ENDING& ending) {
  stop_daemons(job);
  // The temporary directory goes with the job; a quit, an abort or a lost client leave it for the
  // start that follows.
  if (ending.finish_file || ending.status != 0) remove_job_temp_dir(job.confine);
  if (ending.finish_file) vorna_finish(ending.status);
  // The runtime's way out, started or not: its timer thread stopped and joined, the slot lock
  // released when held, the streams flushed.
  runtime_exit(ending.status);
}
