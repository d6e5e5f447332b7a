// Output-file selection: 100,000 file names of a busy working directory against five patterns,
// this project's regexec against the C library's POSIX regexec (extended syntax, no sub-matches)
// on the same pattern texts, chosen where the two syntaxes mean the same thing. Every name's
// answer is compared first, so a fast wrong engine cannot win. Usage: regex_bench [reps]
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "bench/perf_common.h"
#include "lib/regexp.h"

namespace {

// The first and third patterns are anchored at both ends, so they must match the whole name. The
// second and fifth fix only the end, and the fourth may match anywhere in the name.
const char* const kPatterns[] = {
    "^result_[0-9]+\\.txt$",
    "\\.log$",
    "^(stdout|stderr)(\\.txt)?$",
    "out[a-z]*_[0-9][0-9]?\\.dat",
    ".*_checkpoint_[^/]*\\.bin$",
};
// Must equal the number of entries in kPatterns: it sizes the arrays in main and bounds every loop
// over the patterns.
constexpr int kPatternCount = 5;

// A deterministic mix: names the patterns select, near misses, and plain noise.
std::vector<std::string> make_names(size_t n) {
  static const char* const kExt[] = {".txt", ".log", ".dat", ".bin", ".xml", ".tmp", "", ".gz"};
  std::vector<std::string> names;
  names.reserve(n);
  // A fixed seed gives the same names on every run. It must not be zero, because the shifts and
  // xors below would then return zero forever.
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  char buf[128];
  for (size_t i = 0; i < n; ++i) {
    unsigned long long r = next();
    // Values 5 to 7 fall to the default, so about three names in eight are noise. The fields take
    // higher bits of r, which keeps them from simply following the case number.
    switch (r % 8) {
      case 0:
        snprintf(buf, sizeof buf, "result_%05llu%s", (r >> 8) % 100000, kExt[(r >> 32) % 8]);
        break;
      case 1:
        snprintf(buf, sizeof buf, "task%llu_out_%llu.log", (r >> 8) % 50, (r >> 16) % 1000);
        break;
      case 2:
        snprintf(buf, sizeof buf, "%s%s", (r >> 8) % 2 ? "stdout" : "stderr",
                 (r >> 9) % 3 == 0 ? "" : kExt[(r >> 32) % 8]);
        break;
      case 3:
        // Numbers run from 0 to 149, so output_42.dat is selected by the fourth pattern while
        // output_120.dat is a near miss: it has three digits where at most two may precede the
        // dot.
        snprintf(buf, sizeof buf, "output_%llu%s", (r >> 8) % 150, kExt[(r >> 32) % 8]);
        break;
      case 4:
        snprintf(buf, sizeof buf, "job_%llu_checkpoint_%llx%s", (r >> 8) % 1000,
                 (r >> 20) % 0xFFFFF, kExt[(r >> 40) % 8]);
        break;
      default: {
        size_t len = 5 + (r >> 8) % 26;
        size_t k = 0;
        for (; k < len; ++k) {
          unsigned long long c = next();
          buf[k] = c % 7 == 0 ? '_' : static_cast<char>('a' + c % 26);
        }
        // Also writes the terminating zero, which the loop above leaves out. At most 30 characters
        // precede the extension, so buf has ample room.
        snprintf(buf + k, sizeof buf - k, "%s", kExt[(r >> 40) % 8]);
      }
    }
    names.emplace_back(buf);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? atoi(argv[1]) : 11;
  std::vector<std::string> names = make_names(100000);

  REGEX_PROGRAM* ours[kPatternCount];
  regex_t theirs[kPatternCount];
  for (int p = 0; p < kPatternCount; ++p) {
    if (re_comp_w(&ours[p], kPatterns[p]) != 0 ||
        regcomp(&theirs[p], kPatterns[p], REG_EXTENDED | REG_NOSUB) != 0) {
      fprintf(stderr, "pattern %s does not compile\n", kPatterns[p]);
      return 1;
    }
  }

  // Both engines must select the same names before their speed means anything.
  long selected[kPatternCount] = {};
  for (const std::string& name : names) {
    for (int p = 0; p < kPatternCount; ++p) {
      int a = regexec(ours[p], name.c_str(), 0, nullptr);
      // POSIX regexec returns 0 for a match, so the result is turned into 1 or 0 to compare with
      // ours, which must be exactly 1 for a match.
      int b = regexec(&theirs[p], name.c_str(), 0, nullptr, 0) == 0 ? 1 : 0;
      if (a != b) {
        fprintf(stderr, "engines disagree on %s against %s: %d vs %d\n", name.c_str(),
                kPatterns[p], a, b);
        return 1;
      }
      selected[p] += a;
    }
  }
  for (int p = 0; p < kPatternCount; ++p) {
    printf("regex: %-32s selects %ld of %zu names\n", kPatterns[p], selected[p], names.size());
  }

  std::vector<double> t_ours, t_theirs;
  // Printing the sum keeps the timed calls from being optimized away. Both engines add equal
  // counts, so 11 repetitions give 22 times the total of selected.
  long sink = 0;
  for (int r = 0; r < reps; ++r) {
    double t0 = perf::now_s();
    for (const std::string& name : names) {
      for (int p = 0; p < kPatternCount; ++p) sink += regexec(ours[p], name.c_str(), 0, nullptr);
    }
    // One reading ends our pass and starts the other. Running both in each repetition spreads slow
    // drift in machine speed over the two.
    double t1 = perf::now_s();
    for (const std::string& name : names) {
      for (int p = 0; p < kPatternCount; ++p) {
        sink += regexec(&theirs[p], name.c_str(), 0, nullptr, 0) == 0;
      }
    }
    double t2 = perf::now_s();
    t_ours.push_back(t1 - t0);
    t_theirs.push_back(t2 - t1);
  }
  double a = perf::median(t_ours), b = perf::median(t_theirs);
  printf("regex: ours median %.2f ms, POSIX regexec median %.2f ms, %d repetitions (checksum %ld)\n",
         a * 1e3, b * 1e3, reps, sink);
  perf::row("Output selection, 100,000 names x 5 patterns", perf::fmt(a * 1e3, "ms"),
            "libc regexec: " + perf::fmt(b * 1e3, "ms"), perf::ratio_text(a, b), "<= 1.0x",
            perf::verdict(a <= b));
  for (int p = 0; p < kPatternCount; ++p) {
    free(ours[p]);
    // Releases only what regcomp allocated inside the regex_t; the struct itself lives in the
    // array on the stack.
    regfree(&theirs[p]);
  }
  return 0;
}
