// re_comp_w and regexec on arbitrary patterns and texts. The input is the pattern, a NUL byte,
// then the text (without a NUL, the text is empty). A compiled program is run over the text and
// over each of its suffixes up to a bound, with and without a match array, and every result is
// checked against the matcher's promises: 1 or 0 only; on a match, the match and every group
// that was taken lie inside the text with start <= end, untaken groups are -1 -1; an anchored
// program matches only at offset 0; a program with a first character starts its match on it;
// the required literal lies within the match.
//
// Each answer, match and group is also compared with the plain backtracking search without that
// memory (tests/lib/regexp_reference.h), with failures remembered as regexec does and
// from the first try. That search is exponential for nested choices ("(a+)+b"), so it has a
// budget of nested tries and an input it cannot decide within it is only checked for the
// promises; the matcher itself is bounded and always runs on the whole text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/check.h"
#include "lib/regexp/regexp.h"
#include "tests/lib/regexp_reference.h"

namespace {

constexpr int kGroups = 12;

void check_match(const REGEX_PROGRAM* program, const char* text, const REGEX_MATCH* m, int count) {
  const int length = static_cast<int>(std::strlen(text));
  FUZZ_REQUIRE(m[0].start >= 0 && m[0].start <= m[0].end && m[0].end <= length);
  for (int g = 1; g < count; ++g) {
    if (g >= program->group_count) break;
    if (m[g].start == -1 || m[g].end == -1) {
      FUZZ_REQUIRE(m[g].start == -1 && m[g].end == -1);
    } else {
      FUZZ_REQUIRE(m[g].start >= 0 && m[g].start <= m[g].end && m[g].end <= length);
    }
  }
  if (program->anchored) FUZZ_REQUIRE(m[0].start == 0);
  if (program->first_char != 0) FUZZ_REQUIRE(text[m[0].start] == program->first_char);
  if (program->required_text != nullptr) {
    const std::string matched(text + m[0].start, static_cast<size_t>(m[0].end - m[0].start));
    const std::string literal(program->required_text, static_cast<size_t>(program->required_length));
    FUZZ_REQUIRE(matched.find(literal) != std::string::npos);
  }
}

// Enough for every input the fuzzer keeps to finish in a few milliseconds.
constexpr long kPlainSearchTries = 200000;

void run(const REGEX_PROGRAM* program, const char* text) {
  REGEX_MATCH m[kGroups];
  for (REGEX_MATCH& one : m) one.start = one.end = 12345;
  const int rc = regexec(program, text, kGroups, m);
  FUZZ_REQUIRE(rc == 0 || rc == 1);
  if (rc == 1) check_match(program, text, m, kGroups);
  // Without room for results the answer is the same.
  FUZZ_REQUIRE(regexec(program, text, 0, nullptr) == rc);

  REGEX_MATCH early[kGroups];
  FUZZ_REQUIRE(regexec_remembering_after(program, text, kGroups, early, 0) == rc);
  REGEX_MATCH plain[kGroups];
  const int expected = regexp_reference::reference_regexec(program, text, kGroups, plain, kPlainSearchTries);
  if (expected != -2) FUZZ_REQUIRE(rc == expected);
  if (rc != 1) return;
  const int groups = std::min(kGroups, static_cast<int>(program->group_count));
  for (int g = 0; g < groups; ++g) {
    FUZZ_REQUIRE(early[g].start == m[g].start && early[g].end == m[g].end);
    if (expected != -2) FUZZ_REQUIRE(plain[g].start == m[g].start && plain[g].end == m[g].end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string pattern = input.substr(0, nul);
  const std::string text = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  REGEX_PROGRAM* program = reinterpret_cast<REGEX_PROGRAM*>(1);
  const int rc = re_comp_w(&program, pattern.c_str());
  if (rc != 0) {
    FUZZ_REQUIRE(program == nullptr);
    FUZZ_REQUIRE(rc == -1 || (rc <= -2 && rc >= -8) || rc == -99);
    return 0;
  }
  FUZZ_REQUIRE(program != nullptr && program->program[0] == RX_MAGIC);
  FUZZ_REQUIRE(program->group_count >= 1 && program->group_count <= RX_MAX_GROUPS + 1);

  // File names are at most 255 bytes; the text up to its first NUL is what the matcher sees.
  const std::string cut = text.substr(0, 255);
  const char* t = cut.c_str();
  const size_t length = std::strlen(t);
  for (size_t from = 0; from <= length && from < 8; ++from) run(program, t + from);
  run(program, "");
  std::free(program);
  return 0;
}
