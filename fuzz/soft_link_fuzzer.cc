// Soft-link resolution of arbitrary file contents: each input becomes the file "in" in the
// process's scratch directory (mkdtemp, made once), and both forms of vorna_physical_name
// resolve it by its full path. The string form finds what a plain fgets of the first line and
// the same element scan find. The buffer form, given sizes from 1 to beyond the longest result,
// always terminates within its size and never writes past it; with room for a whole line it
// gives the string form's result. (A smaller buffer cuts the raw element text before white
// space is trimmed and entities decoded, so its result is not simply a prefix of the string
// form's.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch_dir.h"
#include "lib/slot/soft_link.h"
#include "lib/text/text_helpers.h"

namespace {

const std::string& logical_name() {
  static const std::string name = fuzz_scratch().scratch + "/in";
  return name;
}

// A second line reader on stdio instead of read(2): one fgets of at most 511 bytes from a
// stream over the regular file. Both must find the same element in every input.
std::string reference_resolution(const std::string& logical) {
  std::string physical = logical;
  FILE* f = std::fopen(logical.c_str(), "r");
  if (f == nullptr) return physical;
  char line[512];
  if (std::fgets(line, sizeof line, f) != nullptr) extract_tag_text(line, "<soft_link>", physical);
  std::fclose(f);
  return physical;
}

void check_buffer_form(const std::string& expected, int size) {
  std::vector<char> buf(static_cast<size_t>(size) + 16, '\x5a');
  FUZZ_REQUIRE(vorna_physical_name(logical_name().c_str(), buf.data(), size) == 0);
  for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) FUZZ_REQUIRE(buf[i] == '\x5a');
  FUZZ_REQUIRE(std::memchr(buf.data(), '\0', static_cast<size_t>(size)) != nullptr);
  if (size >= 1024) {
    FUZZ_REQUIRE(expected == buf.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FUZZ_SCRATCH& s = fuzz_scratch();
  fuzz_write_file(logical_name(), data, size);

  std::string physical = "unset";
  FUZZ_REQUIRE(vorna_physical_name(logical_name().c_str(), physical) == 0);
  FUZZ_REQUIRE(physical.size() <= 1023);
  FUZZ_REQUIRE(physical.find('\0') == std::string::npos);
  FUZZ_REQUIRE(physical == reference_resolution(logical_name()));

  static const int kSizes[] = {1, 2, 3, 16, 255, 256, 1024, 4096};
  for (int buffer_size : kSizes) check_buffer_form(physical, buffer_size);

  fuzz_clear_dir(s.scratch);
  return 0;
}
