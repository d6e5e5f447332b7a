// Where the tests find the source tree (task scripts, fixtures) and the built programs.
#pragma once

#include <string>

namespace vorna_test {

// Absolute path of a file below the source tree, e.g. source_path("tests/progs/sleep.sh").
std::string source_path(const std::string& relative);

// Absolute path of a built program below the build tree, e.g. binary_path("tools/vorna_emulator").
std::string binary_path(const std::string& relative);

// The wrapper program the end-to-end tests run: this build's wrapper/wrapper, or the program
// named by its absolute path in the environment variable VORNA_TEST_WRAPPER (a release binary,
// or a script that runs one under an emulator). Only the tests read that variable, never the
// wrapper. Throws when the setting is not the absolute name of an executable file, so a wrong
// setting fails instead of testing the build's own binary.
std::string wrapper_path();

}  // namespace vorna_test
