// Start-up steps of the driver that end the process when they fail. Each logs its own message.
#pragma once

// A job file that failed to load (retval -108 or -112): starts the runtime, so the message
// reaches stderr.txt and the finish file is written, prints "can't parse job file" and finishes
// with retval. Never returns.
[[noreturn]] void finish_on_job_file_error(int retval);

// Starts the client runtime with the driver's options (it records the client's requests and
// acts on none) and prints the start message. When the start fails: a message and a temporary
// exit of 600 s; should even that fail, start-up goes on without the runtime.
void start_client_runtime();

// Finishes with 1 when the checkpoint counts more completed tasks than the job has.
void check_checkpoint_against_job(int tasks_completed);

// Starts the daemons; when one cannot be started, signals those started and finishes with the
// launch's code.
void start_job_daemons(int argc, char** argv);
