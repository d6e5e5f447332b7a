// The checker's entry: the values of the wrapper's macros are made from the command line, the init
// data and the project directory by the wrapper's own readers, then the file is walked.
#include "tools/jobcheck/job_check.h"

#include <algorithm>
#include <cstdio>

#include "lib/base/bounded_copy.h"
#include "lib/base/slot_names.h"
#include "lib/records/app_init_data.h"
#include "lib/slot/soft_link.h"
#include "tools/emulator/slot_setup.h"
#include "tools/jobcheck/job_checker.h"
#include "tools/jobcheck/stderr_capture.h"
#include "wrapper/command_line.h"
#include "wrapper/task.h"

namespace {

// Fills init_data as the wrapper does before it reads job.xml. 0; -108 when the file is named but
// cannot be read, -112 when it does not parse.
int load_init_data(const JOB_CHECK_OPTIONS& options, APP_INIT_DATA& init_data, std::string& error) {
  init_data = APP_INIT_DATA();
  std::string path = options.init_data_path;
  bool named = !path.empty();
  // When no file is named, the slot's own init data file is tried. Because named stays false, a
  // slot without that file, or with one that does not parse, is not an error.
  if (!named && !options.slot_dir.empty()) path = options.slot_dir + "/" + SLOT_INIT_DATA_FILE;
  if (!path.empty()) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f && named) {
      error = "cannot read the init data file " + path;
      return -108;
    }
    if (f) {
      int retval = 0;
      // What the parser prints to stderr is caught and dropped here; for a named file the caller
      // learns of a failure from error and the return value.
      capture_stderr([&] { retval = parse_init_data_file(f, init_data); });
      std::fclose(f);
      if (retval && named) {
        error = "cannot parse the init data file " + path + " (" + std::to_string(retval) + ")";
        return retval;
      }
    }
  }
  // Applied last, so that a project directory given in the options replaces the one read from the
  // init data.
  if (!options.project_dir.empty()) {
    bounded_copy(init_data.project_dir, options.project_dir.c_str(), sizeof init_data.project_dir);
  }
  return 0;
}

// Builds an argument vector like main's: a program name first, and a null pointer last that argc
// does not count. The pointers lead into the strings held by words, so words must not change once
// argv is being filled.
WRAPPER_OPTIONS load_command_line(const JOB_CHECK_OPTIONS& options) {
  std::vector<std::string> words = options.wrapper_args;
  words.insert(words.begin(), "wrapper");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  WRAPPER_OPTIONS wrapper_options;
  read_command_line(static_cast<int>(words.size()), argv.data(), wrapper_options);
  return wrapper_options;
}

}  // namespace

std::string resolve_job_file(const std::string& path, const JOB_CHECK_OPTIONS& options) {
  std::string physical;
  vorna_physical_name(path.c_str(), physical);
  // Without a slot, "proj/job.xml" naming "../app/job_1.xml" becomes "proj/../app/job_1.xml",
  // since substr keeps the slash. With slot "slots/0" it becomes "slots/0/../app/job_1.xml".
  if (physical == path || physical.empty() || physical[0] == '/') return physical.empty() ? path : physical;
  if (!options.slot_dir.empty()) return options.slot_dir + "/" + physical;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? physical : path.substr(0, slash + 1) + physical;
}

int check_job_file(const std::string& path, const JOB_CHECK_OPTIONS& options,
                   std::vector<JOB_FINDING>& findings, std::string& error) {
  // Emptied before anything can fail, so that a failed call does not leave the findings of an
  // earlier one.
  findings.clear();
  JOB_SOURCE source;
  if (source.read(path) != 0) {
    error = "cannot read " + path;
    return -108;
  }
  APP_INIT_DATA init_data;
  int retval = load_init_data(options, init_data, error);
  if (retval) return retval;
  JOB_CHECK_OPTIONS effective = options;
  effective.project_links.clear();
  if (options.slot_dir.empty() && !options.project_dir.empty()) {
    retval = read_job_links(options.project_dir, effective.project_links, error);
    if (retval) return retval;
  }
  const WRAPPER_OPTIONS wrapper_options = load_command_line(options);
  JOB_MACRO_VALUES values;
  values.macros = task_macros(init_data, wrapper_options.thread_count, wrapper_options.gpu_device);
  values.project_dir_given = init_data.project_dir[0] != '\0';
  FILE* stream = std::fopen(path.c_str(), "r");
  if (!stream) {
    error = "cannot read " + path;
    return -108;
  }
  // The checker keeps references to source, effective, values and findings, so all of them have to
  // outlive it. The stream stays owned by this function, which closes it after the run.
  JOB_CHECKER checker(path, source, stream, effective, values, findings);
  checker.run();
  std::fclose(stream);
  // Checks made after the walk append findings about earlier lines, hence the sort. It is stable
  // so that findings on one line stay in the order they were made.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const JOB_FINDING& a, const JOB_FINDING& b) { return a.line < b.line; });
  return 0;
}
