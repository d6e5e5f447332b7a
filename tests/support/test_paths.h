// Where the tests find the source tree (task scripts, fixtures) and the built programs.
#pragma once

#include <string>

namespace vorna_test {

// Absolute path of a file below the source tree, e.g. source_path("tests/progs/sleep.sh").
std::string source_path(const std::string& relative);

// Absolute path of a built program below the build tree, e.g. binary_path("wrapper/wrapper").
std::string binary_path(const std::string& relative);

}  // namespace vorna_test
