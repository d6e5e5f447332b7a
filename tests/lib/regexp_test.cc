// The pattern engine: matching semantics, groups, compile errors with their codes and texts,
// the search shortcuts, damaged programs, the guards on depth and text length, bounded work on
// patterns that make a plain backtracking search explode, and the same answers as that search
// (tests/lib/regexp_reference.h) on generated patterns.
#include "lib/regexp/regexp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/lib/regexp_reference.h"
#include "tests/support/temp_dir.h"

namespace {

struct FreeProgram {
  void operator()(REGEX_PROGRAM* p) const { free(p); }
};
using Program = std::unique_ptr<REGEX_PROGRAM, FreeProgram>;

Program compile(const std::string& pattern) {
  REGEX_PROGRAM* p = nullptr;
  int rc = re_comp_w(&p, pattern.c_str());
  EXPECT_EQ(rc, 0) << "pattern " << pattern;
  return Program(p);
}

struct MatchCase {
  const char* pattern;
  const char* text;
  int result;
  int start;  // of the whole match, when result is 1
  int end;
};

const MatchCase kMatchCases[] = {
    // Matches are not anchored unless the pattern says so.
    {"out", "stdout.txt", 1, 3, 6},
    {"^out", "stdout.txt", 0, 0, 0},
    {"[.]txt$", "a.txt", 1, 1, 5},
    {"[.]txt$", "a.txt.bak", 0, 0, 0},
    {"^$", "", 1, 0, 0},
    {"^a|b$", "cb", 1, 1, 2},
    // Alternatives are tried left to right, with backtracking into later ones.
    {"a|ab", "ab", 1, 0, 1},
    {"(a|ab)c", "abc", 1, 0, 3},
    {"(foo|foobar)x", "foobarx", 1, 0, 7},
    {"a|b|c", "zc", 1, 1, 2},
    // Greedy repetition gives back one character at a time.
    {"a*a", "aaa", 1, 0, 3},
    {"x+x", "xxx", 1, 0, 3},
    {"a.*b", "axbyb", 1, 0, 5},
    {"x*", "yyy", 1, 0, 0},
    {"ab*c", "abbbc", 1, 0, 5},
    {"abc*", "ab", 1, 0, 2},
    {"ab?c", "ac", 1, 0, 2},
    {"ab?c", "abbc", 0, 0, 0},
    {"(ab)+c", "xababc", 1, 1, 6},
    {"(ab)*", "x", 1, 0, 0},
    {"(a|b)*c", "abbac", 1, 0, 5},
    {"(a+)+b", "aaab", 1, 0, 4},
    {"(ab)?ab", "ab", 1, 0, 2},
    // Sets: ']' and '-' as members, ranges, complements.
    {"[]a]", "]", 1, 0, 1},
    {"[]a]", "a", 1, 0, 1},
    {"[]a]", "b", 0, 0, 0},
    {"[a-]", "-", 1, 0, 1},
    {"[a-]", "a", 1, 0, 1},
    {"[a-]", "b", 0, 0, 0},
    {"[^]a]", "]a]x", 1, 3, 4},
    {"[a-c]+", "xxbca", 1, 2, 5},
    {"[^a-c]+", "abcdef", 1, 3, 6},
    {"[\\d]", "d", 1, 0, 1},  // no escapes inside a set: '\' and 'd' are members
    // Class escapes, their complements, and escaped ordinary characters.
    {"\\d+", "ab123", 1, 2, 5},
    {"\\w", "_", 1, 0, 1},
    {"\\n", "!", 1, 0, 1},
    {"\\n", "\n", 0, 0, 0},
    {"\\s", "a b", 1, 1, 2},
    {"\\u\\l", "aBc", 1, 1, 3},
    {"\\x+", "zz0fA9g", 1, 2, 6},
    {"\\D", "1a", 1, 1, 2},
    {"\\D", "123", 0, 0, 0},
    {"\\D+", "12ab3", 1, 2, 4},
    {"\\S+", "  ab c", 1, 2, 4},
    {"\\W+", "ab-+c", 1, 2, 4},
    {"\\M*x", "..x", 1, 0, 3},
    {"a\\.b", "a.b", 1, 0, 3},
    {"a\\.b", "axb", 0, 0, 0},
    {"\\Q", "Q", 1, 0, 1},
    {"\\*", "a*", 1, 1, 2},
    // A class never accepts the terminating NUL, alone or repeated.
    {"\\d$", "abc", 0, 0, 0},
    {"a\\D", "a", 0, 0, 0},
    {"\\D*$", "ab1", 1, 3, 3},
    {"\\d+$", "ab", 0, 0, 0},
    {"a.", "a", 0, 0, 0},
    // Word edges.
    {"\\<foo", "a foo", 1, 2, 5},
    {"\\<foo", "afoo", 0, 0, 0},
    {"foo\\>", "foo bar", 1, 0, 3},
    {"foo\\>", "foobar", 0, 0, 0},
    {"foo\\>", "xfoo", 1, 1, 4},
    {"\\>", "ab", 1, 2, 2},
    {"\\<b?a", "ba", 1, 0, 2},
};

TEST(Regexp, MatchTable) {
  for (const MatchCase& c : kMatchCases) {
    Program p = compile(c.pattern);
    ASSERT_NE(p, nullptr) << c.pattern;
    REGEX_MATCH m[1];
    int rc = regexec(p.get(), c.text, 1, m);
    EXPECT_EQ(rc, c.result) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    if (rc == 1 && c.result == 1) {
      EXPECT_EQ(m[0].start, c.start) << c.pattern << " on " << c.text;
      EXPECT_EQ(m[0].end, c.end) << c.pattern << " on " << c.text;
    }
    // The answer does not depend on whether matches are asked for.
    EXPECT_EQ(regexec(p.get(), c.text, 0, nullptr), c.result) << c.pattern << " on " << c.text;
  }
}

// Groups from 10 on are stored through an operand byte and must still be recorded.
TEST(Regexp, TenAndMoreGroupsAreRecorded) {
  Program p = compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->group_count, 12);
  REGEX_MATCH m[12];
  ASSERT_EQ(regexec(p.get(), "xabcdefghijk", 12, m), 1);
  EXPECT_EQ(m[0].start, 1);
  EXPECT_EQ(m[0].end, 12);
  for (int g = 1; g <= 11; ++g) {
    EXPECT_EQ(m[g].start, g) << "group " << g;
    EXPECT_EQ(m[g].end, g + 1) << "group " << g;
  }
}

TEST(Regexp, GroupsNotTakenStayUnsetAndRepeatsKeepTheLastPass) {
  Program p = compile("(a)|(b)");
  REGEX_MATCH m[3];
  ASSERT_EQ(regexec(p.get(), "b", 3, m), 1);
  EXPECT_EQ(m[1].start, -1);
  EXPECT_EQ(m[1].end, -1);
  EXPECT_EQ(m[2].start, 0);
  EXPECT_EQ(m[2].end, 1);

  Program loop = compile("x(a|b)*y");
  REGEX_MATCH n[2];
  ASSERT_EQ(regexec(loop.get(), "xaby", 2, n), 1);
  EXPECT_EQ(n[1].start, 2);
  EXPECT_EQ(n[1].end, 3);

  // Entries past the given count are never written.
  REGEX_MATCH guarded[2] = {{7, 7}, {7, 7}};
  ASSERT_EQ(regexec(p.get(), "a", 1, guarded), 1);
  EXPECT_EQ(guarded[1].start, 7);
}

// 255 groups fit their operand byte; the 256th is refused, so numbers never wrap.
TEST(Regexp, GroupNumbersStopAt255) {
  std::string pattern;
  for (int i = 0; i < 255; ++i) pattern += "(x)";
  Program p = compile(pattern);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->group_count, 256);
  std::vector<REGEX_MATCH> m(256);
  ASSERT_EQ(regexec(p.get(), std::string(255, 'x').c_str(), 256, m.data()), 1);
  EXPECT_EQ(m[255].start, 254);
  EXPECT_EQ(m[255].end, 255);

  REGEX_PROGRAM* out = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_comp_w(&out, (pattern + "(x)").c_str()), -99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: Too many ()\n");
  EXPECT_EQ(out, nullptr);
}

struct ErrorCase {
  std::string pattern;
  int code;
  const char* message;
};

TEST(Regexp, CompileErrorsHaveTheirCodesAndTexts) {
  const ErrorCase cases[] = {
      {"a**", -7, "nested *?+"},
      {"x+?", -7, "nested *?+"},
      {"*a", -7, "?+* follows nothing"},
      {"a|*", -7, "?+* follows nothing"},
      {"(*)", -7, "?+* follows nothing"},
      {"(a|)*", -7, "*+ operand could be empty"},
      {"^*", -7, "*+ operand could be empty"},
      {"(x*)+", -7, "*+ operand could be empty"},
      {"\\<*", -7, "*+ operand could be empty"},
      {"(a", -4, "unterminated ()"},
      {"((a)", -4, "unterminated ()"},
      {"a)", -4, "unmatched ()"},
      {"a\\", -8, "trailing \\"},
      {"[z-a]", -5, "invalid [] range"},
      {"[abc", -6, "unmatched []"},
      {"[", -6, "unmatched []"},
      {std::string(40000, 'a'), -2, "regexp too big"},
      {std::string(11000, '.'), -2, "regexp too big"},
  };
  for (const ErrorCase& c : cases) {
    REGEX_PROGRAM* out = reinterpret_cast<REGEX_PROGRAM*>(&out);  // must be reset to null
    testing::internal::CaptureStderr();
    int rc = re_comp_w(&out, c.pattern.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string shown = c.pattern.substr(0, 20);
    EXPECT_EQ(rc, c.code) << shown;
    EXPECT_EQ(err, std::string("REGEXP ERROR: ") + c.message + "\n") << shown;
    EXPECT_EQ(out, nullptr) << shown;
  }
}

TEST(Regexp, NullArgumentsAreRefused) {
  REGEX_PROGRAM* out = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_comp_w(nullptr, "a"), -1);
  EXPECT_EQ(re_comp_w(&out, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "REGEXP ERROR: Invalid out regexp pointer\nREGEXP ERROR: Invalid expression\n");

  Program p = compile("a");
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(nullptr, "a", 0, nullptr), -1);
  EXPECT_EQ(regexec(p.get(), nullptr, 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "REGEXP ERROR: NULL argument to regexec\nREGEXP ERROR: NULL argument to regexec\n");
}

// A program at the size limit compiles; one byte more does not.
TEST(Regexp, SizeLimitIsExact) {
  // Magic (1) + alternative (3) + literal node (3) + n characters + NUL + end (3).
  std::string fits(RX_MAX_PROGRAM - 11, 'q');
  Program p = compile(fits);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(regexec(p.get(), fits.c_str(), 0, nullptr), 1);
  REGEX_PROGRAM* out = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_comp_w(&out, (fits + "q").c_str()), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexp too big\n");
}

TEST(Regexp, ShortcutsAreDerivedFromTheSingleBranch) {
  Program literal = compile("abc");
  EXPECT_EQ(literal->first_char, 'a');
  EXPECT_EQ(literal->anchored, 0);
  EXPECT_EQ(literal->required_text, nullptr);

  Program anchored = compile("^x");
  EXPECT_EQ(anchored->anchored, 1);
  EXPECT_EQ(regexec(anchored.get(), "ax", 0, nullptr), 0);

  Program repeat = compile(".*ab.*cd.*e");
  ASSERT_NE(repeat->required_text, nullptr);
  // Among the longest literals the last one is chosen.
  EXPECT_EQ(std::string(repeat->required_text), "cd");
  EXPECT_EQ(repeat->required_length, 2);
  EXPECT_EQ(regexec(repeat.get(), "xxabxxcdxe", 0, nullptr), 1);
  EXPECT_EQ(regexec(repeat.get(), "xxabxxcxe", 0, nullptr), 0);

  Program two = compile("ab|c");
  EXPECT_EQ(two->first_char, 0);
  EXPECT_EQ(two->anchored, 0);
  EXPECT_EQ(two->required_text, nullptr);
}

// Damage found before or while matching is reported and returned, never followed blindly.
TEST(Regexp, DamagedProgramsAreReported) {
  Program p = compile(".b");  // magic, alternative, any (at 4), literal, end
  ASSERT_EQ(p->program[4], RX_ANY);

  p->program[0] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(p.get(), "ab", 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: corrupted regexp\n");
  p->program[0] = RX_MAGIC;

  p->program[4] = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(p.get(), "ab", 0, nullptr), -99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexp corruption\n");
  p->program[4] = RX_ANY;

  p->program[5] = 0;
  p->program[6] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(p.get(), "ab", 0, nullptr), -99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: corrupted pointers\n");
}

// A deep match fails instead of exhausting the stack; shallower ones still succeed.
TEST(Regexp, RecursionDepthIsCapped) {
  Program p = compile("(a)*$");
  std::string short_text(1000, 'a');
  REGEX_MATCH m[1];
  ASSERT_EQ(regexec(p.get(), short_text.c_str(), 1, m), 1);
  EXPECT_EQ(m[0].end, 1000);

  std::string long_text(200000, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(p.get(), long_text.c_str(), 1, m), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: match nested too deep\n");
}

// Patterns whose plain backtracking search takes exponential time on these texts (2^37 tries
// for the first): each answer comes at once, and the match is the one that search would find.
TEST(Regexp, NestedChoicesTakeBoundedTime) {
  struct Case {
    const char* pattern;
    std::string text;
    int result;
    int start;
    int end;
  };
  const std::string run(37, 'a');
  const Case cases[] = {
      {"^(a+)+$", run + "b", 0, 0, 0},
      {"^(a+)+$", run, 1, 0, 37},
      {"(a|aa)*b", run + run + run, 0, 0, 0},
      {"(a|aa)*b", run + run + "b", 1, 0, 75},
      {"(x+x+)+y", std::string(60, 'x'), 0, 0, 0},
      {"(.+)+x", std::string(200, '-'), 0, 0, 0},
      {"^(\\w+\\d?)+\\.dat$", "results_of_task_12_run_3_final_version_x.dat.1", 0, 0, 0},
      {"^(\\w+\\d?)+\\.dat$", "results_of_task_12_run_3_final_version_x.dat", 1, 0, 44},
      {"(a|b|ab)*c", std::string(250, 'a') + "b", 0, 0, 0},
      // The longest file name. The plain search tries billions of ways to share out the run
      // among the five groups before it gives each the empty text.
      {"^(a+)+$", std::string(254, 'a') + "b", 0, 0, 0},
      {"(.*)(.*)(.*)(.*)(.*)c", "c" + std::string(254, 'a'), 1, 0, 1},
  };
  for (const Case& c : cases) {
    Program p = compile(c.pattern);
    ASSERT_NE(p, nullptr) << c.pattern;
    REGEX_MATCH m[1];
    EXPECT_EQ(regexec(p.get(), c.text.c_str(), 1, m), c.result) << c.pattern << " on " << c.text;
    if (c.result == 1) {
      EXPECT_EQ(m[0].start, c.start) << c.pattern;
      EXPECT_EQ(m[0].end, c.end) << c.pattern;
    }
    EXPECT_EQ(regexec(p.get(), c.text.c_str(), 0, nullptr), c.result) << c.pattern;
  }
  // Groups too are those of the search's first match.
  Program p = compile("^(a+)+(b?)$");
  REGEX_MATCH m[3];
  ASSERT_EQ(regexec(p.get(), run.c_str(), 3, m), 1);
  EXPECT_EQ(m[1].start, 0);
  EXPECT_EQ(m[1].end, 37);
  EXPECT_EQ(m[2].start, 37);
  EXPECT_EQ(m[2].end, 37);
}

// xorshift64: the same generated cases on every run.
struct Random {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

std::string random_alternation(Random& r, int depth);

std::string random_atom(Random& r, int depth) {
  static const char* const kAtoms[] = {"a",   "b",   "ab",  "ba",  ".", "[ab]", "[^a]", "[a-c]", "\\w",
                                       "\\d", "\\W", "\\<", "\\>", "^", "$",    "_",    "c"};
  const int kinds = static_cast<int>(sizeof kAtoms / sizeof kAtoms[0]);
  if (depth < 3 && r.below(4) == 0) return "(" + random_alternation(r, depth + 1) + ")";
  return kAtoms[r.below(kinds)];
}

std::string random_alternation(Random& r, int depth) {
  std::string out;
  const int branches = 1 + (r.below(3) == 0 ? r.below(3) : 0);
  for (int b = 0; b < branches; ++b) {
    if (b > 0) out += '|';
    const int pieces = r.below(4) + (b == 0 ? 1 : 0);
    for (int i = 0; i < pieces; ++i) {
      out += random_atom(r, depth);
      static const char kQuantifiers[] = "*+?";
      if (r.below(3) == 0) out += kQuantifiers[r.below(3)];
    }
  }
  return out;
}

std::string random_text(Random& r) {
  static const char kLetters[] = "aab_c1";
  const int length = r.below(5) == 0 ? r.below(40) : r.below(12);
  std::string text;
  for (int i = 0; i < length; ++i) text += kLetters[r.below(6)];
  return text;
}

// The answer, the match and every group the plain search gives, where it finishes within
// `max_tries` (returns false when it did not): from regexec, and with failures remembered from
// the start and from a few tries on, so that the remembering is tested on short texts too.
bool same_as_plain_search(const REGEX_PROGRAM* p, const std::string& text, long max_tries, int* result) {
  constexpr int kGroups = 8;
  REGEX_MATCH plain[kGroups];
  const int expected = regexp_reference::reference_regexec(p, text.c_str(), kGroups, plain, max_tries);
  if (expected == -2) return false;
  *result = regexec(p, text.c_str(), 0, nullptr);
  EXPECT_EQ(*result, expected);
  for (long remember_after : {-1L, 0L, 3L}) {
    SCOPED_TRACE("remembering after " + std::to_string(remember_after) + " tries");
    REGEX_MATCH ours[kGroups];
    const int rc = regexec_remembering_after(p, text.c_str(), kGroups, ours, remember_after);
    EXPECT_EQ(rc, expected);
    if (rc != 1 || expected != 1) continue;
    for (int g = 0; g < kGroups && g < p->group_count; ++g) {
      EXPECT_EQ(ours[g].start, plain[g].start) << "group " << g;
      EXPECT_EQ(ours[g].end, plain[g].end) << "group " << g;
    }
  }
  return true;
}

TEST(Regexp, AnswersAreThoseOfThePlainSearch) {
  Random r;
  int compared = 0, matched = 0, undecided = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string pattern = random_alternation(r, 0);
    REGEX_PROGRAM* raw = nullptr;
    testing::internal::CaptureStderr();
    const int rc = re_comp_w(&raw, pattern.c_str());
    testing::internal::GetCapturedStderr();
    if (rc != 0) continue;
    Program p(raw);
    for (int t = 0; t < 8; ++t) {
      const std::string text = random_text(r);
      SCOPED_TRACE("pattern '" + pattern + "' text '" + text + "'");
      int result = 0;
      if (!same_as_plain_search(p.get(), text, 2000000, &result)) {
        undecided++;
        continue;
      }
      compared++;
      matched += result == 1;
    }
  }
  // The generator must reach both answers often, or the comparison says little.
  EXPECT_GT(compared, 15000);
  EXPECT_GT(matched, compared / 5);
  EXPECT_GT(compared - matched, compared / 5);
  EXPECT_LT(undecided, compared / 100);
}

// Near the depth limit a failure remembered on a shallow path is met again on a deeper one; the
// plain search nests past the limit there and gives up (no match, one report), so must this.
// The two patterns reach such a pair through a chain node and through a repeat's run.
TEST(Regexp, DepthLimitIsMetWhereThePlainSearchMeetsIt) {
  struct Case {
    const char* pattern;
    const char* prefix;  // of the text, before the run of 'a'
  };
  const Case cases[] = {
      {"(aa|a(b)?(b)?(b)?(b)?(b)?(b)?a)(a|b|c|d)*c|a", ""},
      {"(aa|aa(b)?(b)?(b)?(b)?(b)?(b)?(b)?(b)?e)e*(a|b|c|d)*c|a", "aaeeee"},
  };
  const std::string one = "REGEXP ERROR: match nested too deep\n";
  for (const Case& c : cases) {
    Program p = compile(c.pattern);
    int matches = 0, too_deep = 0;
    for (int n = 2470; n <= 2510; ++n) {
      const std::string text = c.prefix + std::string(static_cast<size_t>(n), 'a');
      SCOPED_TRACE(std::string(c.pattern) + " on " + c.prefix + " and " + std::to_string(n) + " a");
      testing::internal::CaptureStderr();
      int result = 0;
      ASSERT_TRUE(same_as_plain_search(p.get(), text, 1000000, &result));
      const std::string reports = testing::internal::GetCapturedStderr();
      // Four calls of ours and one plain search: five reports or none.
      EXPECT_TRUE(reports.empty() || reports == one + one + one + one + one) << reports;
      matches += result == 1;
      too_deep += !reports.empty();
    }
    EXPECT_GT(matches, 0) << c.pattern;
    EXPECT_GT(too_deep, 0) << c.pattern;
  }
}

// Offsets are 32-bit: a text past INT_MAX bytes is refused rather than reported wrongly.
// The text is one 1 MiB file mapped over and over, so it costs little memory.
TEST(Regexp, TextsLongerThanIntMaxAreRefused) {
  vorna_test::TempDir dir;
  const size_t chunk = 1 << 20;
  dir.write("chunk", std::string(chunk, 'a'));
  int fd = open(dir.file("chunk").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const size_t chunks = (static_cast<size_t>(INT_MAX) / chunk) + 1;  // 2048 MiB > INT_MAX
  const size_t total = chunks * chunk + static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* base = mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(base, MAP_FAILED);
  char* text = static_cast<char*>(base);
  for (size_t i = 0; i < chunks; ++i) {
    void* at = mmap(text + i * chunk, chunk, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
    ASSERT_EQ(at, text + i * chunk);
  }
  close(fd);  // the last page stays anonymous zeros: the terminating NUL

  Program p = compile("b");
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(p.get(), text, 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: text too long for regexec\n");
  // One byte shorter fits and is searched.
  EXPECT_EQ(regexec(p.get(), text + (chunks * chunk - INT_MAX), 0, nullptr), 0);
  munmap(base, total);
}

}  // namespace
