// The prefix with which the job runner's and the runtime's log lines begin: local time and
// process id, e.g. "14:03:07 (4242):". Callers append their text after a blank.
#pragma once

// Writes the prefix into `buf` (at most size - 1 bytes, always terminated when size > 0) and
// returns `buf`. Never fails: when the clock or the formatter fails, a short text naming the
// failing call stands in place of the prefix. A size of 0 (or less) writes nothing.
// Reentrant: uses only the caller's buffer, so the main and the timer thread may call it at once.
char* vorna_log_prefix(char* buf, int size);
