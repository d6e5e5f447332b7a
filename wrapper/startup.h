// Start-up steps of the driver that end the process when they fail. Each logs its own message.
#pragma once

struct JOB;

// A job file that failed to load (retval ERR_FOPEN or ERR_XML_PARSE): starts the runtime, so the
// message reaches stderr.txt and the finish file is written, prints "can't parse job file" and
// finishes with retval. Never returns.
[[noreturn]] void finish_on_job_file_error(JOB& job, int retval);

// Starts the client runtime with the driver's options (it records the client's requests and
// acts on none) and prints the start message. When the start fails: a message and a temporary
// exit of 600 s; should even that fail, start-up goes on without the runtime.
void start_client_runtime(JOB& job);

// Finishes with 1 when the checkpoint counts more completed tasks than the job has.
void check_checkpoint_against_job(JOB& job, int tasks_completed);

// Before the input archives are unpacked: ends the job as finish_after_failed_launch does for
// the first task or daemon whose application no archive can bring (an absolute path, or one
// through $PROJECT_DIR) and which does not exist, so a misspelt program stops the job before
// the archives are unpacked, not after. Names in the slot may come from an archive, or be made
// by an earlier task, and are looked for at their launch only.
void check_applications_outside_the_slot(JOB& job);

// Starts the daemons; when one cannot be started, ends the job as finish_after_failed_launch
// does, a failed fork logged as "start_daemons(): %d" first.
void start_job_daemons(JOB& job, int argc, char** argv);

// Handlers for SIGTERM, SIGHUP, SIGINT and SIGQUIT that set quit_signal_number; the task loop's
// next poll then ends the task and the daemons and exits with 0, as on a quit from the client.
// Also makes the fatal-signal report end the job's processes.
void install_quit_signal_handlers();

// A checkpoint file that does not read as one (read_wrapper_checkpoint gave -1): the line that
// says what it holds and that the job starts over from its first task.
void log_damaged_checkpoint();

// On a start that resumes from a checkpoint: the line naming the task it resumes at and the CPU
// time carried over.
void log_checkpoint_resume(const JOB& job, int tasks_completed, double checkpoint_cpu_time);
