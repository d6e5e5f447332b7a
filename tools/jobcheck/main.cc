// vorna_jobcheck: checks a job.xml before it goes out. One line per finding, "FILE:LINE: text",
// in line order; notes (what a macro expands to) carry "note:", warnings (what is likely, but not
// surely, a mistake) "warning:"; neither is a fault.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/format_text.h"
#include "tools/jobcheck/job_check.h"

namespace {

// Turns the command line into a JOB_CHECK_OPTIONS and one path, lets resolve_job_file replace that
// path by the file it stands for, and hands the result to check_job_file. What comes back is
// printed to stdout in the order received, with a summary line last, while errors go to stderr.
// The values here are the exit statuses, so scripts can depend on them, and kUsage repeats them in
// words.
constexpr int kClean = 0;
constexpr int kFindings = 1;
constexpr int kCannotRead = 2;

const char kUsage[] =
    "Usage: vorna_jobcheck [options] JOB_XML\n"
    "\n"
    "Reads JOB_XML with the wrapper's own reader and reports, one line each with its line\n"
    "number, everything the wrapper would pass over, reject or get wrong: unknown elements\n"
    "(with the nearest known name), text where none belongs, elements left open, numbers and\n"
    "flags that do not convert, output patterns that do not compile, macros that stay in a text,\n"
    "weights that add up to 0, settings that have no effect on a daemon, names outside the slot\n"
    "and names of the wrapper's own files, programs by an absolute path that are not on this\n"
    "host, and, with --slot or --project-dir, programs, input files and archives that are not\n"
    "there (counting what the input archives bring, with the nearest name there), and files\n"
    "that are neither a program nor a script with its #! line; with --slot, what the wrapper\n"
    "would do with the slot's checkpoint file. Warnings, which are no findings, name shell\n"
    "syntax in a command line (no shell reads it) and scripts and programs that may start\n"
    "others in a task that is not multi_process. A job file that is a soft-link file is\n"
    "followed to the file it names.\n"
    "\n"
    "Options:\n"
    "  --slot DIR          look for files in the slot directory DIR, as the wrapper will: through\n"
    "                      the soft-link files there (and read DIR/init_data.xml if present)\n"
    "  --project-dir DIR   the project directory: the value of $PROJECT_DIR, and, without --slot,\n"
    "                      where each logical name is looked for as a file of that name (the\n"
    "                      job folder that vorna_emulator runs is such a directory)\n"
    "  --init-data FILE    take the project directory and the GPU from this init_data.xml\n"
    "  --nthreads N        the wrapper's --nthreads, for $NTHREADS (default 1)\n"
    "  --device N          the wrapper's --device, for $GPU_DEVICE_NUM (default none)\n"
    "  --help              this text\n"
    "\n"
    "Exit status: 0 no findings (notes and warnings aside), 1 findings, 2 the job file (or the init data\n"
    "file) cannot be read, or the command line is wrong.\n";

// Tells main to consume the next argument as well. A name added here also needs its own test in
// main's loop, or the option and its value are swallowed without effect.
bool takes_value(const char* option) {
  for (const char* o : {"--slot", "--project-dir", "--init-data", "--nthreads", "--device"}) {
    if (!std::strcmp(option, o)) return true;
  }
  return false;
}

// Returns the exit status instead of exiting, so that main can report and leave in one return
// statement.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "vorna_jobcheck: %s\nTry 'vorna_jobcheck --help'.\n", text.c_str());
  return kCannotRead;
}

}  // namespace

int main(int argc, char** argv) {
  JOB_CHECK_OPTIONS options;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Arguments are handled from left to right, so an unknown option before --help still ends with
    // status 2.
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      std::fputs(kUsage, stdout);
      return kClean;
    }
    if (takes_value(a)) {
      if (i + 1 >= argc) return usage_error(std::string(a) + " needs a value");
      // The value is taken whatever it looks like: "--slot --help" makes "--help" the directory. a
      // still points at the option name after i has moved on.
      const char* v = argv[++i];
      if (!std::strcmp(a, "--slot")) options.slot_dir = v;
      if (!std::strcmp(a, "--project-dir")) options.project_dir = v;
      if (!std::strcmp(a, "--init-data")) options.init_data_path = v;
      // Passed on as name and value, two entries in command-line order; the number is not checked
      // here.
      if (!std::strcmp(a, "--nthreads") || !std::strcmp(a, "--device")) {
        options.wrapper_args.push_back(a);
        options.wrapper_args.push_back(v);
      }
      continue;
    }
    // A lone "-" has no second character and so counts as a path. An empty argument leaves path
    // empty and ends in "no job file given".
    if (a[0] == '-' && a[1]) return usage_error(std::string("unknown option ") + a);
    if (!path.empty()) return usage_error("more than one job file given");
    path = a;
  }
  if (path.empty()) return usage_error("no job file given");

  // The wrapper reads the file that a soft-link file at the job file's name points at; the
  // findings carry that file's name and its lines.
  const std::string linked = resolve_job_file(path, options);
  std::vector<JOB_FINDING> findings;
  std::string error;
  if (check_job_file(linked, options, findings, error) != 0) {
    // The exact comparison limits the addition to a failure to read the linked file itself;
    // another error, such as one about the init data, stays as it is.
    if (linked != path && error == "cannot read " + linked) {
      error += " (named by the soft-link file " + path + ")";
    }
    std::fprintf(stderr, "vorna_jobcheck: %s\n", error.c_str());
    return kCannotRead;
  }
  // Printed only after the check has succeeded, so a failed run leaves stdout empty. path must
  // change after this note, which names the soft-link file, and before the findings, whose line
  // numbers belong to the linked file.
  if (linked != path) {
    std::printf("%s: note: a soft-link file; the wrapper reads the job file %s\n", path.c_str(),
                linked.c_str());
    path = linked;
  }
  int faults = 0, warnings = 0;
  for (const JOB_FINDING& f : findings) {
    std::printf("%s:%d: %s%s\n", path.c_str(), f.line,
                f.note      ? "note: "
                : f.warning ? "warning: "
                            : "",
                f.text.c_str());
    // Notes are printed but counted nowhere; only faults decide the exit status.
    if (f.warning) {
      ++warnings;
    } else if (!f.note) {
      ++faults;
    }
  }
  // Begins with its own comma so that it can follow either summary: with no faults and 2 warnings
  // the last line ends "no findings, 2 warnings" and the status is 0.
  const std::string warned =
      warnings == 0 ? "" : vorna_format(", %d warning%s", warnings, warnings == 1 ? "" : "s");
  if (faults == 0) {
    std::printf("%s: no findings%s\n", path.c_str(), warned.c_str());
    return kClean;
  }
  std::printf("%s: %d finding%s%s\n", path.c_str(), faults, faults == 1 ? "" : "s", warned.c_str());
  return kFindings;
}
