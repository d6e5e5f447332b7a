// The emulator's command line: which job, where its slot goes, what the init data says, how the
// message area is made, and the client's scripted requests. The usage text documents every option.
#pragma once

#include <string>

#include "tools/emulator/client_session.h"

struct EMULATOR_OPTIONS {
  SESSION_OPTIONS session;
  bool help = false;
  bool plain_lines = false;  // line output even on a terminal
};

// The --help text.
const char* emulator_usage();

// Reads argv[1..argc-1] into options. 0; -178 with `error` set for an unknown option, a missing
// or malformed value, a missing --wrapper or job folder (unless --help).
int parse_emulator_options(int argc, const char* const* argv, EMULATOR_OPTIONS& options,
                           std::string& error);

// Fills in the directories not given: without --slot a fresh directory under /tmp
// holding "slot" and "project"; with --slot but no --project-dir, "<slot>_project".
// 0; -192 when the fresh directory cannot be made.
int choose_run_directories(SESSION_OPTIONS& session, std::string& error);
