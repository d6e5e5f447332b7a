// The wrapper's checkpoint "wrapper_checkpoint.txt": one line "%d %f %f\n" with the number of
// leading tasks completed, the CPU time that the checkpoint covers and the job's total run time,
// and, written after them as " %f", the job's fraction done as reported when the checkpoint was
// taken (a restart reports it until the resumed task writes its own). A file without the fourth
// number reads as one with no fraction to report, and a reader of three numbers passes over it.
// It is the only state that survives a restart of the wrapper.
#pragma once

#include <optional>
#include <string>

// Sets all three outputs to 0, then reads them ("%d %lf %lf"). 0; ERR_FOPEN when the file
// cannot be opened (a first start); -1 when fewer than three numbers convert, or when the count is
// negative or a time is NaN, infinite or negative (outputs left at 0). The count is clamped to
// the int range.
int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s);
// The same, and fraction_done: the fourth number, or none when the file has none or it is not a
// number from 0 to 1 (the other three still count).
int read_wrapper_checkpoint(int& tasks_completed, double& checkpoint_cpu_time, double& total_run_time_s,
                            std::optional<double>& fraction_done);

// The same for the checkpoint file at path (the job-file checker reads a slot's this way).
int read_checkpoint_file(const char* path, int& tasks_completed, double& checkpoint_cpu_time,
                         double& total_run_time_s, std::optional<double>& fraction_done);

// The first line of the checkpoint file at path as it stands (a regular file only, at most 100
// bytes, without its line end), for a message about a damaged one; "" when none can be read.
std::string checkpoint_file_line(const char* path);

// Replaces the file atomically inside a runtime critical section: the line goes to a temporary
// file in the slot, which is flushed, synced and renamed over the checkpoint, so a crash leaves
// the old or the new line, never a part. On success vorna_note_checkpoint ends the section;
// when the file cannot be written the old one stays and the section is left without a note.
// Without fraction_done the line has three numbers.
void write_wrapper_checkpoint(int tasks_completed, double checkpoint_cpu_time, double total_run_time_s,
                              std::optional<double> fraction_done = std::nullopt);
