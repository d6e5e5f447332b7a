// Standard error before the runtime has put it onto stderr.txt. What the wrapper says while it
// reads the init data and the job file and unpacks the input archives would reach only the
// standard error it was given, which the client need not keep; stderr.txt is what reaches the
// project. Meanwhile each line goes to both.
#pragma once

// Makes stderr a stream that writes each line, unbuffered, to the process's standard error and
// appended to stderr.txt. stderr.txt is opened as the runtime opens it (a regular file with one
// name, never through a link, never waiting on a FIFO); appending is safe even while another
// wrapper holds the slot. When it cannot be opened, stderr stays as it is.
void early_log_start();

// Makes stderr the process's own stream again, before the runtime opens the log itself. Does
// nothing when early_log_start did not change it.
void early_log_end();
