// Matcher of the pattern engine. It walks the node chain, recursing only where it must be able to
// back up (alternatives, repetitions, group marks), and keeps its depth bounded.
//
// Bounded work. Whether the rest of a program matches from a given node at a given position
// depends on nothing else: there are no back references, and group marks record only on the way
// back from a success, which ends the whole search. So a (node, position) pair that failed once
// fails every time, and a search that meets it again can stop there. Once a call has made many
// nested tries (4 per text position; each walks at most the program and the text) it starts to
// remember failed pairs, in a table of program bytes x (text length + 1) entries; from then on
// each pair is worked out at most once, and a call costs O(program size x text length) however
// the pattern nests ("^(a+)+$" against a long run of 'a' without the end it wants takes the
// plain search exponential time). The search keeps the plain search's order and remembers only
// failures, so the match found, its groups and every answer are those of the plain search.
//
// The depth limit stays exact as well. Each entry keeps how far below its chain's own level the
// plain search nested before that pair failed, so a remembered failure met deeper in the
// recursion ends the search as too deep exactly where the plain search would have.
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/regexp/regexp.h"

namespace {

constexpr int kNodeHeader = 3;

// Deep enough for any file name against any sensible pattern (a few levels per character),
// shallow enough that the matcher's frames fit a thread's stack many times over.
constexpr int kMaxMatchDepth = 10000;

// Largest table of failed pairs, in entries of two bytes: a 255-byte file name against the
// largest program needs 8.4 million. A longer text searches without remembering.
constexpr size_t kMaxFailureEntries = size_t{1} << 24;

// Levels: a nested try made at depth d is at level d; a chain followed at depth d has base level
// d - 1, the level of the try that started it (-1 for an attempt of the search itself).
struct MATCHER {
  const char* text;   // start of the text
  const char* input;  // current position
  size_t length;      // of the text
  REGEX_MATCH* matches;
  int count;
  int depth;
  bool too_deep;
  int deepest;                   // deepest level tried (or known to be tried) since the current chain began
  const unsigned char* program;  // its magic byte
  long tries;                    // nested tries so far
  long tries_before_remembering;
  // Per (byte offset of a node, position): 0 not known to fail; else it fails, and the plain
  // search reaches entry - 1 levels below the base level of the chain holding the node.
  uint16_t* failed;
  size_t program_size;  // in bytes, once `failed` is set
  bool damage_seen;     // damage was reported: stop remembering, so reports repeat as in the plain search
};

const unsigned char* next_node(const unsigned char* node) {
  int offset = ((node[1] & 0x7F) << 8) | node[2];
  if (offset == 0) return nullptr;
  return node[0] == RX_LOOP_BACK ? node - offset : node + offset;
}

bool is_word_character(unsigned char c) { return isalnum(c) || c == '_'; }

bool in_class(int index, unsigned char c) {
  switch (index) {
    case 0:
      return isalnum(c) != 0;
    case 1:
      return isalpha(c) != 0;
    case 2:
      return isblank(c) != 0;
    case 3:
      return iscntrl(c) != 0;
    case 4:
      return isdigit(c) != 0;
    case 5:
      return isgraph(c) != 0;
    case 6:
      return islower(c) != 0;
    case 7:
      return isprint(c) != 0;
    case 8:
      return ispunct(c) != 0;
    case 9:
      return isspace(c) != 0;
    case 10:
      return isupper(c) != 0;
    case 11:
      return isxdigit(c) != 0;
    case 12:
      return is_word_character(c);
    default:
      return false;
  }
}

bool is_group_mark(unsigned char kind) {
  return (kind >= RX_GROUP_OPEN && kind <= RX_GROUP_OPEN + 9) ||
         (kind >= RX_GROUP_CLOSE && kind <= RX_GROUP_CLOSE + 9);
}

// Length in bytes of a program the compiler made: its nodes lie in storage order and the one
// RX_END is the last. 0 when a node kind is one the compiler never makes.
size_t program_size(const unsigned char* program) {
  size_t at = 1;
  while (at + kNodeHeader <= static_cast<size_t>(RX_MAX_PROGRAM)) {
    const unsigned char kind = program[at];
    const char* operand = reinterpret_cast<const char*>(program + at + kNodeHeader);
    size_t operand_size = 0;
    if (kind == RX_END) return at + kNodeHeader;
    if (kind == RX_LITERAL || kind == RX_IN_SET || kind == RX_NOT_IN_SET) {
      operand_size = strnlen(operand, static_cast<size_t>(RX_MAX_PROGRAM) - at) + 1;
    } else if (kind == RX_IN_CLASS || kind == RX_NOT_IN_CLASS || kind == RX_GROUP_OPEN ||
               kind == RX_GROUP_CLOSE) {
      operand_size = 1;
    } else if (kind > RX_NOT_IN_CLASS && !is_group_mark(kind)) {
      return 0;
    }
    at += kNodeHeader + operand_size;
  }
  return 0;
}

void start_remembering(MATCHER& m) {
  const size_t size = program_size(m.program);
  if (size == 0 || size > kMaxFailureEntries / (m.length + 1)) return;
  m.failed = static_cast<uint16_t*>(calloc(size * (m.length + 1), sizeof(uint16_t)));
  if (m.failed != nullptr) m.program_size = size;
}

uint16_t* failure_entry(const MATCHER& m, const unsigned char* node, const char* at) {
  if (m.failed == nullptr || node < m.program) return nullptr;
  const size_t offset = static_cast<size_t>(node - m.program);
  if (offset >= m.program_size) return nullptr;
  return m.failed + offset * (m.length + 1) + static_cast<size_t>(at - m.text);
}

// True when the pair is known to fail. The plain search would have failed there again after
// nesting as deep as before below the chain's level, stopping if that crosses the limit.
bool known_to_fail(MATCHER& m, const unsigned char* node, const char* at, int base) {
  const uint16_t* entry = failure_entry(m, node, at);
  if (entry == nullptr || *entry == 0) return false;
  const int level = base + *entry - 1;
  if (level >= kMaxMatchDepth) m.too_deep = true;
  if (level > m.deepest) m.deepest = level;
  return true;
}

void remember_failure(MATCHER& m, const unsigned char* node, const char* at, int base) {
  uint16_t* entry = failure_entry(m, node, at);
  if (entry != nullptr && !m.damage_seen) *entry = static_cast<uint16_t>(1 + m.deepest - base);
}

// How many characters from the current position the simple node accepts, one after another.
size_t count_repeat(MATCHER& m, const unsigned char* node) {
  const unsigned char* operand = node + kNodeHeader;
  const char* set = reinterpret_cast<const char*>(operand);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m.input);
  const unsigned char* s = p;
  switch (node[0]) {
    case RX_ANY:
      return strlen(m.input);
    case RX_IN_SET:
      return strspn(m.input, set);
    case RX_NOT_IN_SET:
      return strcspn(m.input, set);
    case RX_LITERAL:
      while (*s != 0 && *s == operand[0]) s++;
      return static_cast<size_t>(s - p);
    case RX_IN_CLASS:
      while (*s != 0 && in_class(operand[0], *s)) s++;
      return static_cast<size_t>(s - p);
    case RX_NOT_IN_CLASS:
      while (*s != 0 && !in_class(operand[0], *s)) s++;
      return static_cast<size_t>(s - p);
    default:
      report_regex_error("internal error: bad call of regrepeat");
      m.damage_seen = true;
      return 0;
  }
}

int match_chain(MATCHER& m, const unsigned char* scan);

// One level of recursion, refused past the depth limit (the match then fails).
int match_nested(MATCHER& m, const unsigned char* scan) {
  if (m.depth > m.deepest) m.deepest = m.depth;
  if (m.depth >= kMaxMatchDepth) {
    m.too_deep = true;
    return 0;
  }
  if (++m.tries == m.tries_before_remembering) start_remembering(m);
  m.depth++;
  int result = match_chain(m, scan);
  m.depth--;
  return result;
}

int match_alternatives(MATCHER& m, const unsigned char* scan) {
  do {
    const char* saved = m.input;
    int result = match_nested(m, scan + kNodeHeader);
    if (result != 0 || m.too_deep) return result;
    m.input = saved;
    scan = next_node(scan);
  } while (scan != nullptr && scan[0] == RX_ALTERNATIVE);
  return 0;
}

// Whether the simple node accepts the character c (not 0); -1 for a kind that is not simple.
int accepts(const unsigned char* node, unsigned char c) {
  const unsigned char* operand = node + kNodeHeader;
  switch (node[0]) {
    case RX_ANY:
      return 1;
    case RX_IN_SET:
      return strchr(reinterpret_cast<const char*>(operand), c) != nullptr;
    case RX_NOT_IN_SET:
      return strchr(reinterpret_cast<const char*>(operand), c) == nullptr;
    case RX_LITERAL:
      return c == operand[0];
    case RX_IN_CLASS:
      return in_class(operand[0], c);
    case RX_NOT_IN_CLASS:
      return !in_class(operand[0], c);
    default:
      return -1;
  }
}

// With failures remembered: the first run length from `start` known to fail (it and all longer
// ones), or the run's length + 1. The run is walked only up to that length, so each position of
// the run is walked over once or twice for all the repeat's tries together, not once per try.
// The operand is simple.
size_t untried_run(MATCHER& m, const unsigned char* operand, const char* start, size_t minimum, int base) {
  for (size_t k = 0;; ++k) {
    if (k >= minimum && known_to_fail(m, operand, start + k, base)) return k;
    const unsigned char c = static_cast<unsigned char>(start[k]);
    if (c == 0 || accepts(operand, c) == 0) return k + 1;
  }
}

// The repeated operand is no chain position of its own, so its entries serve the repeat: one at
// a position of the run says the rest of the chain failed after every run length ending there
// or later (the run from any of its positions ends at the same place).
int match_repeat(MATCHER& m, const unsigned char* scan, const unsigned char* next) {
  const size_t minimum = scan[0] == RX_REPEAT0 ? 0 : 1;
  // A following literal must start right after the repeated run: skip lengths where it cannot.
  char next_char = 0;
  if (next != nullptr && next[0] == RX_LITERAL) next_char = static_cast<char>(next[kNodeHeader]);
  const unsigned char* operand = scan + kNodeHeader;
  const int base = m.depth - 1;
  const char* start = m.input;
  // This length and all longer ones are known to fail. A damaged operand is reported by
  // count_repeat.
  size_t untried;
  if (m.failed != nullptr && accepts(operand, 'a') >= 0) {
    untried = untried_run(m, operand, start, minimum, base);
    if (m.too_deep) return 0;
  } else {
    untried = count_repeat(m, operand) + 1;
  }
  for (size_t k = untried; k-- > minimum;) {
    m.input = start + k;
    if (next_char == 0 || *m.input == next_char) {
      int result = match_nested(m, next);
      if (result != 0 || m.too_deep) return result;
    }
    remember_failure(m, operand, start + k, base);
  }
  return 0;
}

// Group marks record on the way back, so the values are those of the successful path.
int match_group_mark(MATCHER& m, const unsigned char* scan, const unsigned char* next) {
  int kind = scan[0];
  bool open = kind < RX_GROUP_CLOSE;
  int base = open ? RX_GROUP_OPEN : RX_GROUP_CLOSE;
  int number = kind == base ? scan[kNodeHeader] : kind - base;
  int32_t offset = static_cast<int32_t>(m.input - m.text);
  int result = match_nested(m, next);
  if (result == 1 && number < m.count) {
    REGEX_MATCH& entry = m.matches[number];
    int32_t& field = open ? entry.start : entry.end;
    if (field == -1) field = offset;
  }
  return result;
}

// Passes a node that only tests or consumes: 1 passed (the position moves past what it
// consumed), 0 it fails here, -99 a kind no program holds. Inlined into the chain's loop, where
// it runs for nearly every node.
inline __attribute__((always_inline)) int pass_node(MATCHER& m, const unsigned char* scan) {
  const unsigned char* operand = scan + kNodeHeader;
  const unsigned char c = static_cast<unsigned char>(*m.input);
  bool passed = false;
  size_t consumed = 1;
  switch (scan[0]) {
    case RX_EMPTY:
    case RX_LOOP_BACK:
      return 1;
    case RX_AT_START:
      return m.input == m.text ? 1 : 0;
    case RX_AT_END:
      return c == 0 ? 1 : 0;
    case RX_WORD_START:
      if (!is_word_character(c)) return 0;
      return m.input == m.text || !is_word_character(static_cast<unsigned char>(m.input[-1])) ? 1 : 0;
    case RX_WORD_END:
      return is_word_character(c) ? 0 : 1;
    case RX_ANY:
      passed = c != 0;
      break;
    case RX_IN_SET:
      passed = c != 0 && strchr(reinterpret_cast<const char*>(operand), c) != nullptr;
      break;
    case RX_NOT_IN_SET:
      passed = c != 0 && strchr(reinterpret_cast<const char*>(operand), c) == nullptr;
      break;
    case RX_IN_CLASS:
      passed = c != 0 && in_class(operand[0], c);
      break;
    case RX_NOT_IN_CLASS:
      passed = c != 0 && !in_class(operand[0], c);
      break;
    case RX_LITERAL: {
      // Mostly a few characters: a loop beats strlen and strncmp.
      const unsigned char* in = reinterpret_cast<const unsigned char*>(m.input);
      while (*operand != 0 && *operand == *in) operand++, in++;
      if (*operand != 0) return 0;
      m.input = reinterpret_cast<const char*>(in);
      return 1;
    }
    default:
      report_regex_error("regexp corruption");
      return -99;
  }
  if (!passed) return 0;
  m.input += consumed;
  return 1;
}

// Where a chain went: each node it passed, then the one that decided its result.
struct CHAIN_WALK {
  int passed = 0;
  bool stopped_at_known_failure = false;
};

int follow_chain(MATCHER& m, const unsigned char* scan, int base, CHAIN_WALK& walk) {
  for (; scan != nullptr; ++walk.passed) {
    if (m.failed != nullptr && known_to_fail(m, scan, m.input, base)) {
      walk.stopped_at_known_failure = true;
      return 0;
    }
    const unsigned char* next = next_node(scan);
    switch (scan[0]) {
      case RX_END:
        return 1;
      case RX_ALTERNATIVE:
        // A lone alternative has nothing to back up to: go on without recursing.
        if (next == nullptr || next[0] != RX_ALTERNATIVE) {
          next = scan + kNodeHeader;
          break;
        }
        return match_alternatives(m, scan);
      case RX_REPEAT0:
      case RX_REPEAT1:
        return match_repeat(m, scan, next);
      default: {
        if (is_group_mark(scan[0])) return match_group_mark(m, scan, next);
        int result = pass_node(m, scan);
        if (result != 1) return result;
      }
    }
    scan = next;
  }
  report_regex_error("corrupted pointers");
  return -99;
}

// Every pair of a failed chain fails: walks the chain again from `from` over the nodes it
// passed, and the one that decided it unless that one was known already.
void remember_chain(MATCHER& m, const unsigned char* scan, const char* from, const CHAIN_WALK& walk,
                    int base) {
  if (m.failed == nullptr || m.damage_seen) return;
  const char* saved = m.input;
  m.input = from;
  for (int i = 0; i <= walk.passed; ++i) {
    if (i == walk.passed && walk.stopped_at_known_failure) break;
    remember_failure(m, scan, m.input, base);
    if (i == walk.passed) break;
    const unsigned char* next = next_node(scan);
    // Only lone alternatives are passed; any other passed node passes again the same way.
    if (scan[0] == RX_ALTERNATIVE) {
      next = scan + kNodeHeader;
    } else {
      pass_node(m, scan);
    }
    scan = next;
  }
  m.input = saved;
}

// Matches the chain from `scan` to the end of the program: 1 success, 0 failure, -99 damage.
int match_chain(MATCHER& m, const unsigned char* scan) {
  const char* from = m.input;
  const int base = m.depth - 1;
  const int outer_deepest = m.deepest;
  m.deepest = base;
  CHAIN_WALK walk;
  int result = follow_chain(m, scan, base, walk);
  if (result == 0 && !m.too_deep) remember_chain(m, scan, from, walk, base);
  if (outer_deepest > m.deepest) m.deepest = outer_deepest;
  return result;
}

int attempt(MATCHER& m, const REGEX_PROGRAM* program, const char* at) {
  for (int i = 0; i < m.count; ++i) m.matches[i] = REGEX_MATCH{-1, -1};
  m.input = at;
  int result = match_chain(m, program->program + 1);
  if (result == 1 && m.count > 0) {
    m.matches[0].start = static_cast<int32_t>(at - m.text);
    m.matches[0].end = static_cast<int32_t>(m.input - m.text);
  }
  return result;
}

// True when the program's one branch begins with ".*" or ".+". An attempt at a later offset
// then tries a subset of what the attempt at offset 0 tried, at the same levels, so if that one
// fails they all fail.
bool starts_with_any_run(const unsigned char* program) {
  const unsigned char* top = program + 1;
  const unsigned char* after = next_node(top);
  if (top[0] != RX_ALTERNATIVE || after == nullptr || after[0] != RX_END) return false;
  const unsigned char* first = top + kNodeHeader;
  return (first[0] == RX_REPEAT0 || first[0] == RX_REPEAT1) && first[kNodeHeader] == RX_ANY;
}

int search(MATCHER& m, const REGEX_PROGRAM* program, size_t length) {
  if (program->anchored || starts_with_any_run(program->program)) {
    return attempt(m, program, m.text);
  }
  if (program->first_char != 0) {
    for (const char* s = strchr(m.text, program->first_char); s != nullptr && !m.too_deep;
         s = strchr(s + 1, program->first_char)) {
      if (attempt(m, program, s) == 1) return 1;
    }
    return 0;
  }
  for (size_t offset = 0; offset <= length && !m.too_deep; ++offset) {
    int result = attempt(m, program, m.text + offset);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace

int regexec(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches) {
  return regexec_remembering_after(program, text, count, matches, -1);
}

int regexec_remembering_after(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches,
                              long tries) {
  if (program == nullptr || text == nullptr) {
    report_regex_error("NULL argument to regexec");
    return -1;
  }
  if (program->program[0] != RX_MAGIC) {
    report_regex_error("corrupted regexp");
    return -1;
  }
  // Offsets into the text are 32-bit.
  size_t length = strnlen(text, static_cast<size_t>(INT_MAX) + 1);
  if (length > static_cast<size_t>(INT_MAX)) {
    report_regex_error("text too long for regexec");
    return -1;
  }
  if (program->required_text != nullptr && strstr(text, program->required_text) == nullptr) return 0;
  // Every field set one by one: clearing the whole record costs more than the search of a short
  // name.
  MATCHER m;
  m.text = text;
  m.input = text;
  m.length = length;
  m.matches = matches;
  m.count = matches != nullptr && count > 0 ? count : 0;
  m.depth = 0;
  m.too_deep = false;
  m.deepest = 0;
  m.program = program->program;
  m.tries = 0;
  // Ordinary patterns never make this many tries; for them the table would cost more than it
  // saves.
  m.tries_before_remembering = tries >= 0 ? tries : 4 * static_cast<long>(length + 1) + 64;
  m.failed = nullptr;
  m.program_size = 0;
  m.damage_seen = false;
  if (m.tries_before_remembering == 0) start_remembering(m);
  int result = search(m, program, length);
  free(m.failed);
  if (m.too_deep) {
    report_regex_error("match nested too deep");
    return 0;
  }
  return result;
}
