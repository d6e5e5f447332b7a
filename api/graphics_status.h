// "graphics_status.xml": a snapshot of the job's progress and of the client's requests, for a
// separate graphics program to read. Rewritten in place, so a reader may catch it half written.
#pragma once

// Replaces "graphics_status.xml" in the working directory with the time of writing, the three
// figures (seconds, seconds, fraction; a time that is NaN, infinite or negative is written as 0)
// and the five request flags of the runtime status.
// Always 0: a file that cannot be opened is simply not written. Worker thread.
int vorna_save_graphics_status(double cpu_time_s, double elapsed_time_s, double fraction_done);
