// Command-line parsing for vorna_emulator: a table of options with their value kinds, strict
// number conversion, and everything after "--" handed to the wrapper unchanged.
#include "tools/emulator/emulator_options.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/error_codes.h"

namespace {

// Turns the command line into the settings for one or more wrapper runs, in three stages called in
// order. Parsing fills the options and stops at the first error, the directory step then fills in
// paths left empty, and the last stage cuts the scripted requests into one share per run. The last
// stage relies on the restart times having been sorted at the end of parsing. The usage text is
// data as well as help: suggestions for a mistyped option are searched for in it, so its spacing
// and capital placeholders matter.
const char kUsage[] =
    "Usage: vorna_emulator --wrapper PATH [options] JOB_DIR [-- WRAPPER_ARG...]\n"
    "\n"
    "Runs the job in JOB_DIR (job.xml, task programs, input files) under the wrapper PATH the way\n"
    "the volunteer-computing client would, and shows what the wrapper reports. JOB_DIR's files are\n"
    "copied into a project directory and the slot gets a soft-link file for each; init_data.xml\n"
    "and an 8192-byte message area (mode 0600) are created; the wrapper is started in the slot\n"
    "with the WRAPPER_ARGs; a heartbeat goes out every second. No other program is ever run.\n"
    "\n"
    "Slot:\n"
    "  --wrapper PATH          the wrapper executable (required)\n"
    "  --slot DIR              slot directory; an existing one is reused, so a second run is a\n"
    "                          restart (default: a fresh directory under /tmp)\n"
    "  --project-dir DIR       project directory (default: DIR_project beside --slot)\n"
    "  --copy NAME             copy JOB_DIR/NAME into the slot instead of a soft link (for files\n"
    "                          a task opens by name itself); may be repeated\n"
    "  --link NAME=FILE        also give the slot a soft-link file NAME for JOB_DIR/FILE, for\n"
    "                          logical names in job.xml that differ from the file names\n"
    "  --mmap                  use the mapped file \"vorna_mmap_file\" instead of a System V segment\n"
    "  --confine               run the job confined: the slot's job.xml is a copy with <confine/>\n"
    "                          added (what that allows: docs/confinement.md)\n"
    "Init data:\n"
    "  --slot-number N         the slot number (default 0)\n"
    "  --client-pid            start a stand-in client process and put its pid into init_data.xml\n"
    "  --cpu-time S            CPU seconds of earlier runs (default 0)\n"
    "  --checkpoint-period S   seconds between checkpoints (default 300)\n"
    "  --fraction-range A B    part of the overall fraction done this run covers (default 0 1)\n"
    "  --gpu-device N          device number of the assigned GPU (default none)\n"
    "Script (seconds after the wrapper's start; each may be repeated):\n"
    "  --suspend-at S  --resume-at S  --quit-at S  --abort-at S\n"
    "  --kill-client-at S      kill the stand-in client (implies --client-pid)\n"
    "  --restart-at S          quit at S, wait for the wrapper's exit and start it again in the\n"
    "                          same slot (a restart); times after S belong to the next run\n"
    "  --no-heartbeat          send no heartbeat (the wrapper gives up after 30 s)\n"
    "  --deadline S            kill the wrapper and its tasks if one run of it takes longer than S\n"
    "Output:\n"
    "  --lines                 plain lines even when standard output is a terminal\n"
    "  --help                  this text\n"
    "\n"
    "On a terminal a progress bar shows fraction done, CPU time, checkpoint CPU time, suspended or\n"
    "running and the trickles received; otherwise one line per event. Keys (single keys, no Enter\n"
    "on a terminal; characters read from a pipe): s suspend, r resume, q quit, a abort, k kill the\n"
    "stand-in client, h help. Ctrl-C asks the wrapper to quit; a second Ctrl-C kills it.\n"
    "\n"
    "At the end the emulator reports the wrapper's exit status and its finish file\n"
    "(vorna_finish_called) or temporary-exit file (vorna_temporary_exit), the last CPU time the\n"
    "wrapper reported beside the kernel's account of the wrapper and its processes, kills job\n"
    "processes left behind and removes the message area. The slot is kept (its stderr.txt is the\n"
    "wrapper's log), and in it the picture of all runs made there, vorna_emulator_timeline.svg,\n"
    "drawn from the emulator's data file vorna_emulator_runs. A slot whose job has finished is\n"
    "not run again. Exit status: the wrapper's; 128+N when signal N ended it; 124 at the deadline;\n"
    "125 when the emulator itself failed.\n";

// The whole text must convert: end == text catches an empty or non-numeric value, *end catches a
// tail as in "5s", and errno catches what a double cannot hold. strtod also accepts "inf" and
// "nan", hence the isfinite test. out is left alone on failure.
bool to_seconds(const char* text, double& out) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(text, &end);
  if (end == text || *end || errno || !std::isfinite(v) || v < 0) return false;
  out = v;
  return true;
}

// A number above 1 has already been written to out when this returns false, so a caller must not
// use out after a failure.
bool to_fraction(const char* text, double& out) { return to_seconds(text, out) && out <= 1; }

// Base 10 only, so "010" is 10 and "0x10" is refused. The explicit limits matter where long is
// wider than int: without them the cast would change the value.
bool to_int(const char* text, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end || errno || v < -2147483647L || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

struct SCRIPT_OPTION {
  const char* name;
  CLIENT_REQUEST request;
};
// A row here is enough for the parser to accept an option that takes a time, but the usage text
// needs it too, or it will be missing from the help and the suggestions.
const SCRIPT_OPTION kScriptOptions[] = {
    {"--suspend-at", CLIENT_REQUEST::SUSPEND},
    {"--resume-at", CLIENT_REQUEST::RESUME},
    {"--quit-at", CLIENT_REQUEST::QUIT},
    {"--abort-at", CLIENT_REQUEST::ABORT},
    {"--kill-client-at", CLIENT_REQUEST::KILL_CLIENT},
};

// The options of the usage text that begin with `given`, for an unknown option that is the start
// of a known one ("--suspend" for "--suspend-at S"): each once, as the usage first shows it, its
// value included. Empty when there are none.
std::string options_starting_with(const std::string& given) {
  std::vector<std::string> names, found;  // the options without and with their values
  const std::string usage = kUsage;
  for (size_t at = usage.find(given); at != std::string::npos; at = usage.find(given, at + 1)) {
    // A hit counts only at the start of a word, not in the middle of a longer one.
    if (at > 0 && usage[at - 1] != ' ') continue;
    size_t end = usage.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at);
    std::string name = usage.substr(at, end - at);
    // Options recur in the descriptions: for "--slo" the search meets "--slot" in its own row and
    // again under --project-dir. The names list drops the repeat, leaving "--slot DIR,
    // --slot-number N".
    if (name.size() == given.size() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    // The value's placeholder when one follows: one or two words in capitals.
    size_t value_end = end;
    // Exactly one space followed by a capital continues the value, so "--fraction-range A B" keeps
    // both words, while the wider gap after "--mmap" or after the S of "--suspend-at S" ends it.
    for (int words = 0;
         words < 2 && value_end < usage.size() && usage[value_end] == ' ' && value_end + 1 < usage.size() &&
         std::isupper(static_cast<unsigned char>(usage[value_end + 1]));
         ++words) {
      value_end = usage.find_first_of(" \n", value_end + 1);
    }
    found.push_back(usage.substr(at, value_end - at));
  }
  std::string out;
  for (size_t i = 0; i < found.size(); ++i) out += (i ? ", " : "") + found[i];
  return out;
}

}  // namespace

const char* emulator_usage() { return kUsage; }

// One pass over argv in which the index i is shared with the value lambda. The first error returns
// at once, leaving options partly filled, so they are usable only after a 0.
int parse_emulator_options(int argc, const char* const* argv, EMULATOR_OPTIONS& options, std::string& error) {
  SESSION_OPTIONS& s = options.session;
  std::string job_dir;
  int i = 1;
  // The value of the option at argv[i]; null (with the error set) when it is missing.
  auto value = [&](const char* name) -> const char* {
    if (i + 1 >= argc) {
      error = std::string(name) + " needs a value";
      return nullptr;
    }
    // Moving i here makes the outer loop step past the value. The next word is taken as it stands,
    // even one that begins with a dash.
    return argv[++i];
  };
  // Returns the error code so that a branch can set the message and leave in one statement.
  auto bad = [&](const char* name, const char* v) {
    error = std::string("bad value for ") + name + ": " + v;
    return ERR_INVALID_PARAM;
  };
  for (; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = nullptr;
    // A continue inside the table loop affects only that loop, so this flag carries the match out
    // to the outer one.
    bool scripted = false;
    for (const SCRIPT_OPTION& o : kScriptOptions) {
      if (strcmp(a, o.name) != 0) continue;
      scripted = true;
      double at = 0;
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_seconds(v, at)) return bad(a, v);
      s.script.push_back(SCRIPTED_REQUEST{at, o.request});
      if (o.request == CLIENT_REQUEST::KILL_CLIENT) s.stand_in_client = true;
    }
    if (scripted) continue;
    if (!strcmp(a, "--restart-at")) {
      double at = 0;
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_seconds(v, at)) return bad(a, v);
      options.restart_at.push_back(at);
    } else if (!strcmp(a, "--")) {
      // Uses the same i and runs it to argc, so even "--help" after "--" goes to the wrapper.
      for (++i; i < argc; ++i) s.wrapper_args.push_back(argv[i]);
      break;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      // Parsing goes on after this, so a bad option later in the line is still reported as an
      // error.
      options.help = true;
    } else if (!strcmp(a, "--lines")) {
      options.plain_lines = true;
    } else if (!strcmp(a, "--mmap")) {
      s.area_kind = AREA_KIND::MAPPED_FILE;
    } else if (!strcmp(a, "--client-pid")) {
      s.stand_in_client = true;
    } else if (!strcmp(a, "--confine")) {
      s.slot.confine = true;
    } else if (!strcmp(a, "--no-heartbeat")) {
      s.heartbeat = false;
    } else if (!strcmp(a, "--wrapper")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      s.wrapper = v;
    } else if (!strcmp(a, "--slot")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      s.slot.slot_dir = v;
    } else if (!strcmp(a, "--project-dir")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      s.slot.project_dir = v;
    } else if (!strcmp(a, "--copy")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!*v || strchr(v, '/')) return bad(a, v);
      s.slot.copy_names.push_back(v);
    } else if (!strcmp(a, "--link")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      const char* eq = strchr(v, '=');
      // The first '=' splits, so "a=b=c" links a to "b=c". Both sides must be non-empty, and the
      // file part may hold no slash.
      if (!eq || eq == v || !eq[1] || strchr(eq + 1, '/')) return bad(a, v);
      s.slot.links.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (!strcmp(a, "--slot-number")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_int(v, s.init_data.slot) || s.init_data.slot < 0) return bad(a, v);
    } else if (!strcmp(a, "--cpu-time")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_seconds(v, s.init_data.wu_cpu_time)) return bad(a, v);
    } else if (!strcmp(a, "--checkpoint-period")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_seconds(v, s.init_data.checkpoint_period)) return bad(a, v);
    } else if (!strcmp(a, "--fraction-range")) {
      // Both words are fetched before either is converted, so a missing second value is reported
      // ahead of a malformed first one.
      const char* start = value(a);
      if (!start) return ERR_INVALID_PARAM;
      const char* end = value(a);
      if (!end) return ERR_INVALID_PARAM;
      if (!to_fraction(start, s.init_data.fraction_done_start)) return bad(a, start);
      // The start is already stored, so the end can be compared with it: "0.5 0.5" passes, "0.5
      // 0.25" is refused and the message names 0.25.
      if (!to_fraction(end, s.init_data.fraction_done_end) ||
          s.init_data.fraction_done_end < s.init_data.fraction_done_start) {
        return bad(a, end);
      }
    } else if (!strcmp(a, "--gpu-device")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      if (!to_int(v, s.init_data.gpu_device_num) || s.init_data.gpu_device_num < 0) return bad(a, v);
    } else if (!strcmp(a, "--deadline")) {
      if (!(v = value(a))) return ERR_INVALID_PARAM;
      // Unlike the other options in seconds, a deadline of 0 is refused.
      if (!to_seconds(v, s.deadline_s) || s.deadline_s == 0) return bad(a, v);
    } else if (a[0] == '-' && a[1]) {
      error = std::string("unknown option ") + a;
      // Only words with two dashes get a suggestion: "--suspend" yields "--suspend-at S". A lone
      // "-" never gets here and is taken as the job folder.
      const std::string near = a[1] == '-' && a[2] ? options_starting_with(a) : "";
      if (!near.empty()) error += "; did you mean " + near + "?";
      return ERR_INVALID_PARAM;
    } else if (job_dir.empty()) {
      job_dir = a;
    } else {
      error = std::string("unexpected argument ") + a + " (wrapper arguments go after --)";
      return ERR_INVALID_PARAM;
    }
  }
  // Comes before the required checks so that --help works without a wrapper or job folder.
  if (options.help) return 0;
  // The options may come in any order, but session_options_for_run treats neighbouring entries as
  // the bounds of a run.
  std::sort(options.restart_at.begin(), options.restart_at.end());
  if (s.wrapper.empty()) {
    error = "--wrapper PATH is required";
    return ERR_INVALID_PARAM;
  }
  if (job_dir.empty()) {
    error = "no job folder given";
    return ERR_INVALID_PARAM;
  }
  s.slot.job_dir = job_dir;
  // Drops trailing slashes before taking the last component: "/work/job1/" becomes "/work/job1",
  // then "job1". For "/" the search gives npos, npos + 1 wraps to 0, and the empty base falls back
  // to "job".
  size_t slash = job_dir.find_last_not_of('/');
  std::string base = job_dir.substr(0, slash + 1);
  base = base.substr(base.find_last_of('/') + 1);
  s.init_data.wu_name = base.empty() || base == "." ? "job" : base;
  return 0;
}

int choose_run_directories(SESSION_OPTIONS& session, std::string& error) {
  SLOT_SETUP& slot = session.slot;
  if (slot.slot_dir.empty()) {
    std::string templ = "/tmp/vorna_emulator.XXXXXX";
    // mkdtemp replaces the X's in the string itself, so templ afterwards holds the real directory
    // name used below.
    if (!mkdtemp(&templ[0])) {
      error = "cannot create a directory from " + templ + ": " + strerror(errno);
      return ERR_MKDIR;
    }
    // Only the paths are chosen here; neither subdirectory is created by this function.
    slot.slot_dir = templ + "/slot";
    if (slot.project_dir.empty()) slot.project_dir = templ + "/project";
  }
  if (slot.project_dir.empty()) {
    std::string base = slot.slot_dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // With trailing slashes removed, "run1/" gives "run1_project" beside the slot and not
    // "run1/_project" inside it.
    slot.project_dir = base + "_project";
  }
  return 0;
}

// With restarts at 10 and 20 and run 1 starting at 12, a request at 10 belongs to run 0, one at 11
// goes out at 0, one at 15 at 3, and the closing quit at 8.
SESSION_OPTIONS session_options_for_run(const EMULATOR_OPTIONS& options, size_t run, double run_start_s) {
  SESSION_OPTIONS s = options.session;
  const std::vector<double>& restarts = options.restart_at;
  // run > 0 is tested first because run - 1 would wrap around for run 0.
  bool has_begin = run > 0 && run - 1 < restarts.size();
  bool has_end = run < restarts.size();
  s.script.clear();
  for (const SCRIPTED_REQUEST& r : options.session.script) {
    if (has_begin && r.at_s <= restarts[run - 1]) continue;
    if (has_end && r.at_s > restarts[run]) continue;
    // Past the last possible run neither bound applies, so without this line every request would
    // be sent again.
    if (run > restarts.size()) continue;
    s.script.push_back(SCRIPTED_REQUEST{std::max(0.0, r.at_s - run_start_s), r.request});
  }
  // The quit is appended after the requests, which keep their command-line order; the script is
  // not sorted by time here.
  if (has_end)
    s.script.push_back(SCRIPTED_REQUEST{std::max(0.0, restarts[run] - run_start_s), CLIENT_REQUEST::QUIT});
  return s;
}
