// The poll loop over the job's tasks.
#include "wrapper/task_loop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "api/graphics_status.h"
#include "api/message_channel.h"
#include "api/runtime.h"
#include "api/trickle.h"
#include "lib/base/log_prefix.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "wrapper/checkpoint.h"
#include "wrapper/daemons.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_end.h"

namespace {

// Ends the wrapper with 0 on a quit signal or the client's request, after the task and the
// daemons. No finish file: the client decides whether the job runs again.
[[noreturn]] void end_on_request(JOB& job, TASK& task, const END_REQUEST& request) {
  const char* application = task.application.c_str();
  const char* daemons = job.daemons.empty() ? "" : " and the daemons";
  switch (request.kind) {
    case END_REQUEST::SIGNAL:
      log_line("wrapper: signal %d received; ending %s%s\n", request.signal_number, application, daemons);
      break;
    case END_REQUEST::CLIENT_LOST:
      log_line("wrapper: client lost; ending %s%s\n", application, daemons);
      break;
    case END_REQUEST::QUIT:
      log_line("wrapper: quit requested; ending %s%s\n", application, daemons);
      break;
    case END_REQUEST::ABORT:
    case END_REQUEST::NONE:
      log_line("wrapper: abort requested; ending %s%s\n", application, daemons);
      break;
  }
  task.note_checkpoint_never_changed(true);
  task.terminate();
  end_job(job, JOB_ENDING::exited(0));
}

// What the polls of one task carry from one to the next.
struct TASK_PROGRESS {
  double checkpoint_cpu_time = 0;  // the CPU time the last checkpoint covers
  // A resumed task's checkpoint fraction, reported instead of the task's own until the task
  // reports one above 0.
  std::optional<double> held_fraction;
};

// Polls one running task until it ends; returns how it ended. progress.checkpoint_cpu_time is
// updated when the task checkpoints.
TASK_END poll_task(JOB& job, TASK& task, const TASK_SPAN& span, TASK_PROGRESS& progress) {
  double cpu_sample = 0;
  TASK_END end;
  for (long poll = 0; !(end = task.end_if_exited_or_over_time()).ended; ++poll) {
    const END_REQUEST request = task.apply_client_status(quit_signal_number);
    if (request.kind != END_REQUEST::NONE) end_on_request(job, task, request);
    const double task_fraction = task.read_fraction_done();
    if (task_fraction > 0) progress.held_fraction.reset();
    const double fraction = progress.held_fraction.value_or(
        reported_fraction(span.fraction_at_start + span.share * task_fraction));
    cpu_sample = task.sample_cpu_time();
    vorna_post_status(task.cpu_before_task + cpu_sample, progress.checkpoint_cpu_time, fraction);
    if (task.checkpoint_file_changed()) {
      // The running task stays counted as not done: a restart runs it again from this CPU time.
      cpu_sample = task.sample_cpu_time();
      progress.checkpoint_cpu_time = task.cpu_before_task + cpu_sample;
      write_wrapper_checkpoint(span.index, progress.checkpoint_cpu_time, job.total_run_time, fraction);
    }
    if (job.trickle_period != 0) send_runtime_trickle(job);
    if (job.graphics_enabled) {
      vorna_save_graphics_status(task.cpu_before_task + cpu_sample,
                                 task.run_time + progress.checkpoint_cpu_time,
                                 reported_fraction(span.fraction_at_end));
    }
    // The rest of the poll's second, acting on the client's requests as they come.
    vorna_sleep_answering(1.0, [&] {
      const END_REQUEST woken = task.apply_client_status(quit_signal_number);
      if (woken.kind != END_REQUEST::NONE) end_on_request(job, task, woken);
    });
    if (!task.is_suspended) {
      task.run_time += 1;
      job.total_run_time += 1;
    }
  }
  task.note_checkpoint_never_changed(false);
  return end;
}

// Beside the status line, in words: an exit code and a signal print the same number there.
void log_task_failure(const TASK& task, const TASK_END& end) {
  log_line("app exit status: 0x%x\n", static_cast<unsigned>(end.status));
  if (end.signal != 0) {
    log_line("wrapper: %s was killed by signal %d (%s)\n", task.application.c_str(), end.signal,
             signal_abbreviation(end.signal).c_str());
  } else {
    log_line("wrapper: %s exited with code %d\n", task.application.c_str(), end.status);
  }
}

}  // namespace

JOB_WEIGHTS::JOB_WEIGHTS(const std::vector<TASK>& tasks) {
  for (const TASK& task : tasks) total += task.weight;
  // Dividing by such a total would give no usable fraction. With equal shares, four tasks of
  // weight 0 get 1/4 each.
  if (total == 0 || !std::isfinite(total)) {
    equal_shares = true;
    total = static_cast<double>(tasks.size());
  }
}

double reported_fraction(double fraction) {
  // NaN needs its own test, since it fails both range comparisons and would pass through.
  if (std::isnan(fraction) || fraction < 0) return 0;
  if (fraction > 1) return 1;
  return fraction;
}

std::optional<double> resumed_fraction(std::optional<double> checkpoint_fraction, const TASK_SPAN& span) {
  if (!checkpoint_fraction || !(*checkpoint_fraction >= 0)) return std::nullopt;
  const double low = reported_fraction(span.fraction_at_start);
  const double high = reported_fraction(span.fraction_at_end);
  const double fraction = *checkpoint_fraction;
  return fraction < low ? low : fraction > high ? high : fraction;
}

void run_task_loop(JOB& job, int argc, char** argv, int tasks_completed, double checkpoint_cpu_time,
                   std::optional<double> checkpoint_fraction) {
  const JOB_WEIGHTS weights(job.tasks);
  double weight_done = 0;
  for (size_t i = 0; i < job.tasks.size(); ++i) {
    TASK& task = job.tasks[i];
    const double weight = weights.weight(task);
    if (static_cast<long long>(i) < tasks_completed) {
      weight_done += weight;
      continue;
    }
    TASK_SPAN span;
    span.index = static_cast<int>(i);
    span.fraction_at_start = weight_done / weights.total;
    span.share = weight / weights.total;
    span.fraction_at_end = span.fraction_at_start + span.share;
    task.cpu_before_task = checkpoint_cpu_time;
    const LAUNCH_RESULT launched =
        task.launch(job.processes, argc, argv, driver_task_macros(job).project_dir, &job.confine);
    if (!launched.started()) finish_after_failed_launch(job, launched);
    const bool resumed = static_cast<long long>(i) == tasks_completed;
    TASK_PROGRESS progress{checkpoint_cpu_time,
                           resumed ? resumed_fraction(checkpoint_fraction, span) : std::nullopt};
    const TASK_END end = poll_task(job, task, span, progress);
    if (end.status) {
      log_task_failure(task, end);
      end_job(job, JOB_ENDING::finished(TASK_FAILED_EXIT_STATUS));
    }
    checkpoint_cpu_time = task.cpu_before_task + task.exit_cpu_time;
    vorna_post_status(checkpoint_cpu_time, checkpoint_cpu_time, reported_fraction(span.fraction_at_end));
    write_wrapper_checkpoint(static_cast<int>(i) + 1, checkpoint_cpu_time, job.total_run_time,
                             reported_fraction(span.fraction_at_end));
    weight_done += weight;
  }
}

void send_runtime_trickle(JOB& job) {
  if (job.trickle_period > job.total_run_time - job.last_trickle_run_time) return;
  job.last_trickle_run_time = job.total_run_time;
  char text[512];
  std::snprintf(text, sizeof text, "<cpu_time>%f</cpu_time>", job.last_trickle_run_time);
  vorna_post_trickle("cpu_time", text);
}
