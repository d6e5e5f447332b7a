// Output-file selection as the wrapper does it after the tasks: a working directory of 160,000
// names, 60,000 of them in the initial file list (skipped through a hash set), the other 100,000
// new ones tried against five patterns until one matches. This project's regexec (called as the
// wrapper calls it, with room for the whole match) against the C library's POSIX regexec
// (extended syntax, no sub-matches) on the same pattern texts, chosen where the two syntaxes mean
// the same thing, and on the same names. CPU time of the process (user + system). Every name's
// answer is compared first, so a fast wrong engine cannot win. Also one pattern with nested
// choices that a plain backtracking search cannot finish on a 38-character name.
// Usage: regex_bench [reps]
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "bench/perf_common.h"
#include "lib/regexp/regexp.h"

namespace {

const char* const kPatterns[] = {
    "^result_[0-9]+\\.txt$",      "\\.log$", "^(stdout|stderr)(\\.txt)?$", "out[a-z]*_[0-9][0-9]?\\.dat",
    ".*_checkpoint_[^/]*\\.bin$",
};
// Must equal the number of entries in kPatterns: it sizes the arrays in main and bounds every loop
// over the patterns.
constexpr int kPatternCount = 5;

// A deterministic mix of n distinct names (a directory holds each once): names the patterns
// select, near misses, and plain noise.
std::vector<std::string> make_names(size_t n) {
  static const char* const kExt[] = {".txt", ".log", ".dat", ".bin", ".xml", ".tmp", "", ".gz"};
  std::vector<std::string> names;
  names.reserve(n);
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::unordered_set<std::string> seen;
  char buf[128];
  while (names.size() < n) {
    unsigned long long r = next();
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
        snprintf(buf, sizeof buf, "output_%llu%s", (r >> 8) % 150, kExt[(r >> 32) % 8]);
        break;
      case 4:
        snprintf(buf, sizeof buf, "job_%llu_checkpoint_%llx%s", (r >> 8) % 1000, (r >> 20) % 0xFFFFF,
                 kExt[(r >> 40) % 8]);
        break;
      default: {
        size_t len = 5 + (r >> 8) % 26;
        size_t k = 0;
        for (; k < len; ++k) {
          unsigned long long c = next();
          buf[k] = c % 7 == 0 ? '_' : static_cast<char>('a' + c % 26);
        }
        snprintf(buf + k, sizeof buf - k, "%s", kExt[(r >> 40) % 8]);
      }
    }
    if (seen.insert(buf).second) names.emplace_back(buf);
  }
  return names;
}

double cpu_s() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool ours_selects(REGEX_PROGRAM* const* programs, const std::string& name) {
  for (int p = 0; p < kPatternCount; ++p) {
    REGEX_MATCH match[1];
    if (regexec(programs[p], name.c_str(), 1, match) == 1) return true;
  }
  return false;
}

bool libc_selects(const regex_t* programs, const std::string& name) {
  for (int p = 0; p < kPatternCount; ++p) {
    if (regexec(&programs[p], name.c_str(), 0, nullptr, 0) == 0) return true;
  }
  return false;
}

// The selection loop: names of the initial list are passed over, the others tried.
template <typename Selects>
long select_names(const std::vector<std::string>& listing, const std::unordered_set<std::string>& initial,
                  Selects selects) {
  long selected = 0;
  for (const std::string& name : listing) {
    if (initial.count(name) != 0) continue;
    selected += selects(name) ? 1 : 0;
  }
  return selected;
}

// CPU seconds of `calls` calls of one engine on one pattern and text (median of `reps`).
template <typename Match>
double time_one(int reps, int calls, Match match, long& sink) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    double t0 = cpu_s();
    for (int i = 0; i < calls; ++i) sink += match();
    t.push_back((cpu_s() - t0) / calls);
  }
  return perf::median(t);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? atoi(argv[1]) : 11;
  if (reps < 1) reps = 1;
  constexpr size_t kInitial = 60000;
  constexpr size_t kNew = 100000;
  // Listing order: three of every eight names were there before the tasks ran.
  std::vector<std::string> listing = make_names(kInitial + kNew);
  std::unordered_set<std::string> initial;
  std::vector<std::string> fresh;
  for (size_t i = 0; i < listing.size(); ++i) {
    if (i % 8 == 0 || i % 8 == 3 || i % 8 == 6) {
      initial.insert(listing[i]);
    } else {
      fresh.push_back(listing[i]);
    }
  }
  if (initial.size() != kInitial || fresh.size() != kNew) {
    fprintf(stderr, "wrong split: %zu initial, %zu new names\n", initial.size(), fresh.size());
    return 1;
  }

  REGEX_PROGRAM* ours[kPatternCount];
  regex_t theirs[kPatternCount];
  for (int p = 0; p < kPatternCount; ++p) {
    if (re_comp_w(&ours[p], kPatterns[p]) != 0 ||
        regcomp(&theirs[p], kPatterns[p], REG_EXTENDED | REG_NOSUB) != 0) {
      fprintf(stderr, "pattern %s does not compile\n", kPatterns[p]);
      return 1;
    }
  }

  // Both engines must give the same answer on every new name and pattern before their speed
  // means anything.
  long selected[kPatternCount] = {};
  for (const std::string& name : fresh) {
    for (int p = 0; p < kPatternCount; ++p) {
      REGEX_MATCH match[1];
      int a = regexec(ours[p], name.c_str(), 1, match);
      int b = regexec(&theirs[p], name.c_str(), 0, nullptr, 0) == 0 ? 1 : 0;
      if (a != b) {
        fprintf(stderr, "engines disagree on %s against %s: %d vs %d\n", name.c_str(), kPatterns[p], a, b);
        return 1;
      }
      selected[p] += a;
    }
  }
  for (int p = 0; p < kPatternCount; ++p) {
    printf("regex: %-32s matches %ld of %zu new names\n", kPatterns[p], selected[p], fresh.size());
  }

  // The three loops alternate within each repetition; the one without patterns is what the
  // list look-ups alone cost.
  std::vector<double> t_ours, t_theirs, t_lookups;
  long sink = 0;
  for (int r = 0; r < reps; ++r) {
    double t0 = cpu_s();
    sink += select_names(listing, initial, [&](const std::string& n) { return ours_selects(ours, n); });
    double t1 = cpu_s();
    sink += select_names(listing, initial, [&](const std::string& n) { return libc_selects(theirs, n); });
    double t2 = cpu_s();
    sink += select_names(listing, initial, [](const std::string& n) { return n.size() > 40; });
    double t3 = cpu_s();
    t_ours.push_back(t1 - t0);
    t_theirs.push_back(t2 - t1);
    t_lookups.push_back(t3 - t2);
  }
  double a = perf::median(t_ours), b = perf::median(t_theirs), l = perf::median(t_lookups);
  printf(
      "regex: selection CPU medians: ours %.2f ms, POSIX regexec %.2f ms, look-ups alone %.2f ms;"
      " matching alone %.2fx; %d repetitions (checksum %ld)\n",
      a * 1e3, b * 1e3, l * 1e3, b > l ? (a - l) / (b - l) : 0.0, reps, sink);
  perf::row("Output selection, 100,000 new names x 5 patterns after 60,000 initial (CPU)",
            perf::fmt(a * 1e3, "ms"), "libc regexec: " + perf::fmt(b * 1e3, "ms"), perf::ratio_text(a, b),
            "<= 1.0x", perf::verdict(a <= b));

  // Nested choices: a plain backtracking search takes 2^37 steps here.
  const char* nested = "^(a+)+$";
  const std::string name = std::string(37, 'a') + "b";
  REGEX_PROGRAM* nested_ours = nullptr;
  regex_t nested_theirs;
  if (re_comp_w(&nested_ours, nested) != 0 ||
      regcomp(&nested_theirs, nested, REG_EXTENDED | REG_NOSUB) != 0) {
    fprintf(stderr, "pattern %s does not compile\n", nested);
    return 1;
  }
  REGEX_MATCH match[1];
  if (regexec(nested_ours, name.c_str(), 1, match) != 0 ||
      regexec(&nested_theirs, name.c_str(), 0, nullptr, 0) != REG_NOMATCH) {
    fprintf(stderr, "an engine matches %s against %s\n", name.c_str(), nested);
    return 1;
  }
  const int calls = 200;
  double n_ours = time_one(
      reps, calls, [&] { return regexec(nested_ours, name.c_str(), 1, match); }, sink);
  double n_theirs = time_one(
      reps, calls, [&] { return regexec(&nested_theirs, name.c_str(), 0, nullptr, 0); }, sink);
  perf::row("Pattern ^(a+)+$ against a 38-character name it does not match (CPU per call)",
            perf::fmt(n_ours * 1e6, "us"), "libc regexec: " + perf::fmt(n_theirs * 1e6, "us"),
            perf::ratio_text(n_ours, n_theirs), "answers at once (no goal on the ratio)", "-");

  free(nested_ours);
  regfree(&nested_theirs);
  for (int p = 0; p < kPatternCount; ++p) {
    free(ours[p]);
    regfree(&theirs[p]);
  }
  return 0;
}
