// The job-file checker: reads a job.xml through the wrapper's own scanner, element readers, task
// parser and macro substitution, and lists everything the wrapper would pass over, reject or
// get wrong, each with the line it concerns.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct JOB_CHECK_OPTIONS {
  // Where the files are looked for. slot_dir: names are resolved as the wrapper resolves them
  // there (soft-link files followed). project_dir: the value of $PROJECT_DIR, and without a slot
  // the place where a logical name is looked for as a file of that name. Both empty: no file
  // checks.
  std::string slot_dir;
  std::string project_dir;
  // Set by check_job_file without a slot: the project directory's list of further logical
  // names (NAME=FILE lines of "emulator_links"), the links the client emulator makes there.
  std::vector<std::pair<std::string, std::string>> project_links;
  // init_data.xml to take the project directory and the GPU from; empty: the slot's, if any.
  std::string init_data_path;
  // The wrapper's command line as the client would give it ("--nthreads" N, "--device" N).
  std::vector<std::string> wrapper_args;
};

struct JOB_FINDING {
  int line;
  bool note;  // information only (a macro's expansion); not a fault
  std::string text;
  bool warning = false;  // likely a mistake, but the job may run as meant; not a fault either
};

// The file that the wrapper reads as the job file at path: when path is a soft-link file, the
// file it names (a relative name is taken from the slot, or without a slot from the soft-link
// file's directory); otherwise path itself.
std::string resolve_job_file(const std::string& path, const JOB_CHECK_OPTIONS& options);

// Checks the job file at path. 0 when it was read (findings, in line order, may be empty);
// -108 when it cannot be read, or when the init data file named in options cannot be read;
// -178 for a bad line in the project directory's links file (error says which).
int check_job_file(const std::string& path, const JOB_CHECK_OPTIONS& options,
                   std::vector<JOB_FINDING>& findings, std::string& error);
