// Time source and pause shared by every module: wall-clock stamps, pauses that signals cannot
// cut short, and the date-time text that starts the XML readers' messages.
#pragma once

// Wall-clock seconds since the epoch, microsecond resolution. For stamps and file times only:
// it can step when the host's clock is set, so never measure an interval with it.
double time_now();

// Pauses the calling thread for `seconds` (fractions allowed), measured on the monotonic clock,
// so a step of the wall clock neither stalls nor cuts the pause. A signal (the runtime's 0.1 s
// SIGALRM) does not end it early: the pause resumes until the full time has passed.
// Zero, negative and NaN return at once. Any thread may call it.
void vorna_sleep_for(double seconds);

// "---" for exactly 0; otherwise the time truncated to whole seconds in local time as
// "%d-%b-%Y %H:%M:%S" (e.g. "21-Dec-2025 02:36:05"). Returns a static buffer shared by all calls:
// call it from the main thread only, and use the text before the next call.
const char* vorna_time_text(double time_s);
