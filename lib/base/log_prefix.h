// The prefix with which the job runner's and the runtime's log lines begin: local time and
// process id, e.g. "14:03:07 (4242):", then a blank and the line's text. log_line writes such a
// line; vorna_log_prefix gives the prefix alone, for a text put together elsewhere.
#pragma once

#include <string>

// Writes the prefix into `buf` (at most size - 1 bytes, always terminated when size > 0) and
// returns `buf`. Never fails: when the clock or the formatter fails, a short text naming the
// failing call stands in place of the prefix. A size of 0 (or less) writes nothing.
// Reentrant: uses only the caller's buffer, so the main and the timer thread may call it at once.
char* vorna_log_prefix(char* buf, int size);

// Writes the prefix, a blank and the text of `format` with its arguments to stderr with one
// fprintf: the stream's lock keeps the lines of the main and the timer thread apart, and on the
// unbuffered stderr the C library hands a line of up to 8 KiB to one write(2). The line always
// ends with one line end, whether or not the format carries one ("...\n", as the tree's calls
// do), so two messages never share a line. Each call keeps its message's literal format, so a
// search for a message finds the call. Reentrant, but not async-signal-safe (it reads the clock
// and formats through the C library): a signal handler, or a child between fork and exec, writes
// a text prepared beforehand with write(2).
// Texts from outside (a stray text in job.xml, a member name of an archive) may hold line ends
// and terminal controls: line ends at the end of the formatted text merge into the line's one
// line end, and every other control byte but a tab is written as log_safe_text writes it, so
// one call is one line.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` with each control byte (below 0x20 but a tab, and 0x7f) written as an escape: "\n",
// "\r" or "\xHH"; every other byte, a backslash included, as it is. For a message written with
// fprintf that carries a text from outside.
std::string log_safe_text(const char* text);
