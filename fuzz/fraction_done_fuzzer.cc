// The fraction-done reader on arbitrary file contents: each input becomes the task's fraction
// file in the process's scratch directory. The reader takes only the file's last 32 bytes, line
// by line, and must give what the plain stdio reader of those bytes gives (seek to 32 bytes
// before the end, then one fgets per line): the last line that starts with a number that is not
// NaN, clamped to 0..1, or 0 when there is none. Its answer is never NaN and always in 0..1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch_dir.h"
#include "wrapper/task.h"

namespace {

constexpr long kTail = 32;

const std::string& fraction_file() {
  static const std::string name = fuzz_scratch().scratch + "/fraction";
  return name;
}

double reference_fraction(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return 0;
  if (std::fseek(f, -kTail, SEEK_END) != 0) std::rewind(f);
  double value = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    double v;
    if (std::sscanf(line, "%lf", &v) == 1 && !std::isnan(v)) value = v;
  }
  std::fclose(f);
  if (value < 0) return 0;
  if (value > 1) return 1;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(fraction_file(), data, size);
  TASK task;
  task.fraction_done_filename = fraction_file();
  const double value = task.read_fraction_done();
  FUZZ_REQUIRE(!std::isnan(value));
  FUZZ_REQUIRE(value >= 0 && value <= 1);
  const double expected = reference_fraction(fraction_file());
  FUZZ_REQUIRE(value == expected);
  return 0;
}
