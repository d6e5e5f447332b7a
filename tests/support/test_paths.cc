/*
 * Prefixes relative paths with the source or build root that the compiler receives as macros.
 */
#include "tests/support/test_paths.h"

namespace vorna_test {

std::string source_path(const std::string& relative) {
  return std::string(VORNA_SOURCE_DIR) + "/" + relative;
}

std::string binary_path(const std::string& relative) {
  return std::string(VORNA_BINARY_DIR) + "/" + relative;
}

}  // namespace vorna_test
