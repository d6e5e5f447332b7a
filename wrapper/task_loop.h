// The task loop: the job's ordinary tasks one after another, each polled once a second until
// it ends, with the status, checkpoint, trickle and graphics reports made on the way.
#pragma once

#include <optional>
#include <vector>

#include "wrapper/task.h"

struct JOB;

// Runs job.tasks from index tasks_completed on (the ones before count as done) and returns when
// the last has ended with status 0. A task that cannot be started ends the job as
// finish_after_failed_launch does; one that fails finishes it with 195 after the daemons are
// signalled; a quit signal, quit, abort or a lost client (TASK::apply_client_status) end the
// task and the daemons and then the process with 0. checkpoint_fraction is the
// checkpoint's fraction done, when it has one: the task at tasks_completed reports it until
// it reports a fraction of its own, so the fraction done never falls across a restart.
void run_task_loop(JOB& job, int argc, char** argv, int tasks_completed, double checkpoint_cpu_time,
                   std::optional<double> checkpoint_fraction);

// A task's place in the job's progress: the job's fraction done when it starts and when it has
// ended; its own fraction done counts for the difference.
struct TASK_SPAN {
  int index = 0;  // in job.tasks
  double fraction_at_start = 0;
  double fraction_at_end = 0;
  double share = 0;  // the task's weight over the job's total
};

// The fraction held for the resumed task: checkpoint_fraction kept within the task's span of
// the job; none when there is none, or it is below 0 or no number.
std::optional<double> resumed_fraction(std::optional<double> checkpoint_fraction, const TASK_SPAN& span);

// Sends the trickle "cpu_time" holding job.total_run_time once job.trickle_period seconds of
// run time have passed since the last one (or since the start of this run).
void send_runtime_trickle(JOB& job);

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
