// The matcher without the memory of failed (node, position) pairs: a plain backtracking
// search, kept only so that tests and the fuzz target can check that the bounded matcher gives
// the same answer, the same match and the same groups on every input. It takes time exponential
// in the text's length for patterns with nested choices, so it gives up after a given number of
// nested tries (the one addition) and its callers skip what it could not decide.
// Not part of the library; nothing outside tests/ and fuzz/ may use it.
#pragma once

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>

#include "lib/regexp/regexp.h"

namespace regexp_reference {

constexpr int kNodeHeader = 3;
constexpr int kMaxMatchDepth = 10000;

// State of one regexec call.
struct MATCHER {
  const char* text = nullptr;   // start of the text
  const char* input = nullptr;  // current position
  REGEX_MATCH* matches = nullptr;
  int count = 0;
  int depth = 0;
  bool too_deep = false;
  long tries_left = 0;  // below 0: gave up (too_deep is set as well, to unwind)
};

inline const unsigned char* next_node(const unsigned char* node) {
  int offset = ((node[1] & 0x7F) << 8) | node[2];
  if (offset == 0) return nullptr;
  return node[0] == RX_LOOP_BACK ? node - offset : node + offset;
}

inline bool is_word_character(unsigned char c) { return isalnum(c) || c == '_'; }

inline bool in_class(int index, unsigned char c) {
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

// How many characters from the current position the simple node accepts, one after another.
inline size_t count_repeat(const MATCHER& m, const unsigned char* node) {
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
      return 0;
  }
}

inline int match_chain(MATCHER& m, const unsigned char* scan);

// One level of recursion, refused past the depth limit (the match then fails).
inline int match_nested(MATCHER& m, const unsigned char* scan) {
  if (--m.tries_left < 0 || m.depth >= kMaxMatchDepth) {
    m.too_deep = true;
    return 0;
  }
  m.depth++;
  int result = match_chain(m, scan);
  m.depth--;
  return result;
}

inline int match_alternatives(MATCHER& m, const unsigned char* scan) {
  do {
    const char* saved = m.input;
    int result = match_nested(m, scan + kNodeHeader);
    if (result != 0 || m.too_deep) return result;
    m.input = saved;
    scan = next_node(scan);
  } while (scan != nullptr && scan[0] == RX_ALTERNATIVE);
  return 0;
}

inline int match_repeat(MATCHER& m, const unsigned char* scan, const unsigned char* next) {
  size_t minimum = scan[0] == RX_REPEAT0 ? 0 : 1;
  // A following literal must start right after the repeated run: skip lengths where it cannot.
  char next_char = 0;
  if (next != nullptr && next[0] == RX_LITERAL) next_char = static_cast<char>(next[kNodeHeader]);
  const char* start = m.input;
  size_t n = count_repeat(m, scan + kNodeHeader);
  for (size_t k = n + 1; k-- > minimum;) {
    m.input = start + k;
    if (next_char != 0 && *m.input != next_char) continue;
    int result = match_nested(m, next);
    if (result != 0 || m.too_deep) return result;
  }
  return 0;
}

// Group marks record on the way back, so the values are those of the successful path.
inline int match_group_mark(MATCHER& m, const unsigned char* scan, const unsigned char* next) {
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

// Matches the chain from `scan` to the end of the program: 1 success, 0 failure, -99 damage.
inline int match_chain(MATCHER& m, const unsigned char* scan) {
  while (scan != nullptr) {
    const unsigned char* next = next_node(scan);
    const unsigned char* operand = scan + kNodeHeader;
    unsigned char c = static_cast<unsigned char>(*m.input);
    switch (scan[0]) {
      case RX_END:
        return 1;
      case RX_EMPTY:
      case RX_LOOP_BACK:
        break;
      case RX_AT_START:
        if (m.input != m.text) return 0;
        break;
      case RX_AT_END:
        if (c != 0) return 0;
        break;
      case RX_ANY:
        if (c == 0) return 0;
        m.input++;
        break;
      case RX_IN_SET:
        if (c == 0 || strchr(reinterpret_cast<const char*>(operand), c) == nullptr) return 0;
        m.input++;
        break;
      case RX_NOT_IN_SET:
        if (c == 0 || strchr(reinterpret_cast<const char*>(operand), c) != nullptr) return 0;
        m.input++;
        break;
      case RX_IN_CLASS:
        if (c == 0 || !in_class(operand[0], c)) return 0;
        m.input++;
        break;
      case RX_NOT_IN_CLASS:
        if (c == 0 || in_class(operand[0], c)) return 0;
        m.input++;
        break;
      case RX_LITERAL: {
        const char* literal = reinterpret_cast<const char*>(operand);
        size_t length = strlen(literal);
        if (strncmp(literal, m.input, length) != 0) return 0;
        m.input += length;
        break;
      }
      case RX_WORD_START:
        if (!is_word_character(c)) return 0;
        if (m.input != m.text && is_word_character(static_cast<unsigned char>(m.input[-1]))) return 0;
        break;
      case RX_WORD_END:
        if (is_word_character(c)) return 0;
        break;
      case RX_ALTERNATIVE:
        // A lone alternative has nothing to back up to: go on without recursing.
        if (next == nullptr || next[0] != RX_ALTERNATIVE) {
          next = operand;
          break;
        }
        return match_alternatives(m, scan);
      case RX_REPEAT0:
      case RX_REPEAT1:
        return match_repeat(m, scan, next);
      default:
        if ((scan[0] >= RX_GROUP_OPEN && scan[0] <= RX_GROUP_OPEN + 9) ||
            (scan[0] >= RX_GROUP_CLOSE && scan[0] <= RX_GROUP_CLOSE + 9)) {
          return match_group_mark(m, scan, next);
        }
        report_regex_error("regexp corruption");
        return -99;
    }
    scan = next;
  }
  report_regex_error("corrupted pointers");
  return -99;
}

inline int attempt(MATCHER& m, const REGEX_PROGRAM* program, const char* at) {
  for (int i = 0; i < m.count; ++i) m.matches[i] = REGEX_MATCH{-1, -1};
  m.input = at;
  int result = match_chain(m, program->program + 1);
  if (result == 1 && m.count > 0) {
    m.matches[0].start = static_cast<int32_t>(at - m.text);
    m.matches[0].end = static_cast<int32_t>(m.input - m.text);
  }
  return result;
}

inline int search(MATCHER& m, const REGEX_PROGRAM* program, size_t length) {
  if (program->anchored) return attempt(m, program, m.text);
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

// regexec by the plain search; -2 (and no report) when it gave up after `max_tries` nested tries.
inline int reference_regexec(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches,
                             long max_tries) {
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
  MATCHER m;
  m.text = text;
  m.matches = matches;
  m.count = matches != nullptr && count > 0 ? count : 0;
  m.tries_left = max_tries;
  int result = search(m, program, length);
  if (m.tries_left < 0) return -2;
  if (m.too_deep) {
    report_regex_error("match nested too deep");
    return 0;
  }
  return result;
}

}  // namespace regexp_reference
