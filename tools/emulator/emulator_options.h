// The emulator's command line: which job, where its slot goes, what the init data says, how the
// message area is made, and the client's scripted requests. The usage text documents every option.
#pragma once

#include <string>
#include <vector>

#include "tools/emulator/client_session.h"

struct EMULATOR_OPTIONS {
  SESSION_OPTIONS session;
  // --restart-at: seconds after the first start at which the wrapper is asked to quit and, once
  // it has exited, started again in the same slot; ascending.
  std::vector<double> restart_at;
  bool help = false;
  bool plain_lines = false;  // line output even on a terminal
};

// The session options of run `run` (0 first) of the wrapper, which starts run_start_s seconds
// after the first start: the scripted requests of its share of the time (after the restart that
// began it, up to and including the one that ends it), their times counted from its own start
// (a request that fell into the pause between runs goes out at once), and the quit of its
// restart, if one follows.
SESSION_OPTIONS session_options_for_run(const EMULATOR_OPTIONS& options, size_t run, double run_start_s);

// The --help text.
const char* emulator_usage();

// Reads argv[1..argc-1] into options. 0; -178 with `error` set for an unknown option, a missing
// or malformed value, a missing --wrapper or job folder (unless --help).
int parse_emulator_options(int argc, const char* const* argv, EMULATOR_OPTIONS& options, std::string& error);

// Fills in the directories not given: without --slot a fresh directory under /tmp
// holding "slot" and "project"; with --slot but no --project-dir, "<slot>_project".
// 0; -192 when the fresh directory cannot be made.
int choose_run_directories(SESSION_OPTIONS& session, std::string& error);
