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

// Appends what fd delivers to out until its end, or until `deadline` (a monotonic_s() time)
// passes. False when the deadline came first.
bool read_until_end(int fd, double deadline, std::string& out);

}  // namespace vorna_test
