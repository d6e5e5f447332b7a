// The task loop: the job's ordinary tasks one after another, each polled once a second until
// it ends, with the status, checkpoint, trickle and graphics reports made on the way.
#pragma once

#include <vector>

#include "wrapper/task.h"

// Runs job_tasks from index tasks_completed on (the ones before count as done) and returns when
// the last has ended with status 0. A task that cannot be started ends the job as
// finish_after_failed_launch does; one that fails finishes it with 195 after the daemons are
// signalled; a quit signal, quit, abort or a lost client (TASK::apply_client_status) end the
// task and the daemons and then the process with 0. checkpoint_fraction is the
// checkpoint's fraction done (-1 when it has none): the task at tasks_completed reports it until
// it reports a fraction of its own, so the fraction done never falls across a restart.
void run_task_loop(int argc, char** argv, int tasks_completed, double checkpoint_cpu_time,
                   double checkpoint_fraction);

// The fraction held for the resumed task: checkpoint_fraction kept within the task's span of
// the job, or -1 when it is below 0 or no number.
double resumed_fraction(double checkpoint_fraction, double fraction_at_start, double fraction_at_end);

// Sends the trickle "cpu_time" holding total_run_time once trickle_period seconds of run time
// have passed since the last one (or since the start of this run).
void send_runtime_trickle();

// The job's progress as weights: a task's share is weight(i) / total. When the tasks' weights
// add up to 0 (or to no number), each task counts as an equal share.
struct JOB_WEIGHTS {
  bool equal_shares = false;
  double total = 0;
  explicit JOB_WEIGHTS(const std::vector<TASK>& tasks);
  double weight(const TASK& task) const { return equal_shares ? 1.0 : task.weight; }
};

// The fraction as reported: clamped to 0..1; NaN gives 0.
double reported_fraction(double fraction);
