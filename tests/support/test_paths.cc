#include "tests/support/test_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vorna_test {

std::string source_path(const std::string& relative) {
  return std::string(VORNA_SOURCE_DIR) + "/" + relative;
}

std::string binary_path(const std::string& relative) {
  return std::string(VORNA_BINARY_DIR) + "/" + relative;
}

std::string wrapper_path() {
  const char* chosen = std::getenv("VORNA_TEST_WRAPPER");
  if (chosen == nullptr || *chosen == '\0') return binary_path("wrapper/wrapper");
  // ctest runs each test in the build tree and the tests start the wrapper from slot
  // directories, so only an absolute name means the same program everywhere.
  if (chosen[0] != '/' || access(chosen, X_OK) != 0) {
    throw std::runtime_error(std::string("VORNA_TEST_WRAPPER=") + chosen +
                             " is not the absolute name of an executable file");
  }
  return chosen;
}

}  // namespace vorna_test
