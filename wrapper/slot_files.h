// The names of the files that the wrapper and its runtime keep in the slot directory, and the
// tests that decide whether a name from job.xml may be deleted, renamed or used for a purpose.
// A job's own files are named by job.xml; these are ours, and no input archive, no output
// selection and no job.xml entry may stand in for them.
#pragma once

#include <string>
#include <vector>

#include "lib/base/slot_names.h"

// The wrapper's own files.
extern const char* const SLOT_CHECKPOINT_FILE;           // "wrapper_checkpoint.txt"
extern const char* const SLOT_CHECKPOINT_TEMP_FILE;      // "wrapper_checkpoint.tmp"
extern const char* const SLOT_INITIAL_LIST_FILE;         // "initial_file_list"
extern const char* const SLOT_INITIAL_LIST_TEMP_FILE;    // "initial_file_list_temp"
extern const char* const SLOT_OUTPUT_ARCHIVE_TEMP_FILE;  // "wrapper_output_archive.tmp"
extern const char* const SLOT_JOB_PROCESSES_FILE;        // "wrapper_job_processes"
extern const char* const SLOT_JOB_PROCESSES_TEMP_FILE;   // "wrapper_job_processes.tmp"
extern const char* const SLOT_JOB_FILE;                  // "job.xml"

// The runtime's files: SLOT_INIT_DATA_FILE, SLOT_STDERR_FILE, SLOT_FINISH_FILE,
// SLOT_TEMPORARY_EXIT_FILE, SLOT_LOCK_FILE and SLOT_MAPPED_FILE of lib/base/slot_names.h.

// True for a name that reaches outside the slot directory: an absolute path, or one with a ".."
// component anywhere ("../x", "a/../../x", ".."). Judged on the text alone; an empty name is
// inside.
bool slot_name_is_outside(const std::string& name);

// True when name, taken as a path relative to the slot, is one of the files above (after
// dropping leading "./" and repeated slashes: "./stderr.txt" and "stderr.txt" are the same file).
// output_archive_name, when not empty, counts as one of them too.
bool slot_name_is_own_file(const std::string& name, const std::string& output_archive_name = "");

// name with "." components and repeated slashes dropped ("./a//b/" is "a/b"); ".." stays.
std::string slot_name_plain(const std::string& name);

// The absolute path that `path` leads to with every link followed; for a name that does not
// exist (yet), or that is a dangling link, its deepest ancestor that exists resolved and the
// components below it as written. Empty when nothing of it resolves, or when a ".." follows
// what does not exist.
std::string slot_resolved_path(const std::string& path);

// True when `path` leads (as slot_resolved_path resolves it) to one of `directories` or below
// one, each of them resolved as well; empty entries and ones that do not resolve count for
// nothing. What a link names is judged where it leads, not by its text.
bool slot_path_leads_inside(const std::string& path, const std::vector<std::string>& directories);
