// Runs an outside program (python3, zip, unzip) for a test and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace vorna_test {

// Runs argv[0] (searched on PATH) with the arguments, in directory cwd when not empty, with
// standard input from /dev/null. Stores standard output and error, interleaved, in *output
// when given. Returns the exit status; -1 when it could not be started, ended by a signal, or
// did not end within 60 s (it is then killed by its pid and reaped).
int run_tool(const std::vector<std::string>& argv, const std::string& cwd = "",
             std::string* output = nullptr);

}  // namespace vorna_test
