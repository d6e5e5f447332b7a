// Compiler and matcher of the pattern engine. The compiler is one recursive descent run twice:
// the first pass only counts the program's bytes, the second emits them into a block of exactly
// that size. The matcher walks the node chain, recursing only where it must be able to back up
// (alternatives, repetitions, group marks), and keeps its depth bounded.
#include "lib/regexp.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Properties of a compiled piece of pattern.
constexpr int HAS_WIDTH = 1;           // never matches the empty text
constexpr int SIMPLE_ATOM = 2;         // exactly one character: may be the operand of a repeat
constexpr int STARTS_WITH_REPEAT = 4;  // begins with a repeated piece

const char kMetaCharacters[] = "^$.[()|?+*\\";
const char kClassLetters[] = "mabcdglpnsuxw";
const char kComplementLetters[] = "MABCDGLPNSUXW";

constexpr int kNodeHeader = 3;
constexpr int kMaxOffset = 0x7FFF;

// Deep enough for any file name against any sensible pattern (a few levels per character),
// shallow enough that the matcher's frames fit a thread's stack many times over.
constexpr int kMaxMatchDepth = 10000;

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// State of one compilation pass. Node positions are offsets into `code`; -1 means failure.
struct COMPILER {
  const char* parse = nullptr;   // next pattern character
  int group_number = 1;          // number the next '(' gets
  bool emitting = false;         // false: first pass, count only
  unsigned char* code = nullptr; // program bytes (second pass)
  long size = 0;                 // bytes counted (first pass) or written (second pass)
  long capacity = 0;             // bytes available (second pass)
  int error = 0;                 // code of the first failure
};

long fail(COMPILER& c, int code, const char* message) {
  if (c.error == 0) {
    report_regex_error(message);
    c.error = code;
  }
  return -1;
}

// Makes room for n more bytes. The first pass stops counting past the largest program, so a
// huge pattern cannot overflow the counter; the second never writes past its block.
bool reserve(COMPILER& c, size_t n) {
  if (!c.emitting) {
    size_t room = static_cast<size_t>(RX_MAX_PROGRAM + 1 - c.size);
    c.size = n >= room ? RX_MAX_PROGRAM + 1 : c.size + static_cast<long>(n);
    return false;
  }
  if (n > static_cast<size_t>(c.capacity - c.size)) {
    fail(c, -99, "internal error: program overflow");
    return false;
  }
  return true;
}

void emit_byte(COMPILER& c, int byte) {
  if (reserve(c, 1)) c.code[c.size++] = static_cast<unsigned char>(byte);
}

void emit_bytes(COMPILER& c, const char* bytes, size_t n) {
  if (reserve(c, n)) {
    memcpy(c.code + c.size, bytes, n);
    c.size += static_cast<long>(n);
  }
}

long emit_node(COMPILER& c, int kind) {
  long at = c.size;
  if (reserve(c, kNodeHeader)) {
    c.code[at] = static_cast<unsigned char>(kind);
    c.code[at + 1] = 0;
    c.code[at + 2] = 0;
    c.size += kNodeHeader;
  }
  return at;
}

// Inserts a node without operand in front of the node at `at`, moving it and all after it.
void insert_node(COMPILER& c, int kind, long at) {
  if (!reserve(c, kNodeHeader)) return;
  memmove(c.code + at + kNodeHeader, c.code + at, static_cast<size_t>(c.size - at));
  c.code[at] = static_cast<unsigned char>(kind);
  c.code[at + 1] = 0;
  c.code[at + 2] = 0;
  c.size += kNodeHeader;
}

// Group marks: groups 1 to 9 in the node kind, later groups in an operand byte.
long emit_group_node(COMPILER& c, int base_kind, int number) {
  if (number <= 9) return emit_node(c, base_kind + number);
  long at = emit_node(c, base_kind);
  emit_byte(c, number);
  return at;
}

long next_position(const COMPILER& c, long at) {
  int offset = ((c.code[at + 1] & 0x7F) << 8) | c.code[at + 2];
  if (offset == 0) return -1;
  return c.code[at] == RX_LOOP_BACK ? at - offset : at + offset;
}

// Links the last node of the chain starting at `chain` to `target`.
void set_tail(COMPILER& c, long chain, long target) {
  if (!c.emitting || c.error != 0) return;
  long last = chain;
  for (long next = next_position(c, last); next >= 0; next = next_position(c, last)) last = next;
  long offset = c.code[last] == RX_LOOP_BACK ? last - target : target - last;
  if (offset <= 0 || offset > kMaxOffset) {
    fail(c, -2, "regexp too big");
    return;
  }
  c.code[last + 1] = static_cast<unsigned char>((offset >> 8) & 0x7F);
  c.code[last + 2] = static_cast<unsigned char>(offset & 0xFF);
}

// Links the end of an alternative's operand chain to `target`; other nodes are left alone.
void set_operand_tail(COMPILER& c, long at, long target) {
  if (!c.emitting || c.error != 0 || c.code[at] != RX_ALTERNATIVE) return;
  set_tail(c, at + kNodeHeader, target);
}

long parse_pattern(COMPILER& c, bool in_group, int* flags);

long parse_set(COMPILER& c, int* flags) {
  long at;
  if (*c.parse == '^') {
    at = emit_node(c, RX_NOT_IN_SET);
    c.parse++;
  } else {
    at = emit_node(c, RX_IN_SET);
  }
  if (*c.parse == ']' || *c.parse == '-') emit_byte(c, *c.parse++);
  while (*c.parse != '\0' && *c.parse != ']') {
    if (*c.parse != '-') {
      emit_byte(c, *c.parse++);
      continue;
    }
    c.parse++;
    if (*c.parse == ']' || *c.parse == '\0') {
      emit_byte(c, '-');
      continue;
    }
    // The range's first byte is already a member; add the ones after it.
    int from = static_cast<unsigned char>(c.parse[-2]) + 1;
    int to = static_cast<unsigned char>(*c.parse);
    if (from > to + 1) return fail(c, -5, "invalid [] range");
    for (; from <= to; ++from) emit_byte(c, from);
    c.parse++;
  }
  emit_byte(c, 0);
  if (*c.parse != ']') return fail(c, -6, "unmatched []");
  c.parse++;
  *flags |= HAS_WIDTH | SIMPLE_ATOM;
  return at;
}

long parse_escape(COMPILER& c, int* flags) {
  char letter = *c.parse;
  if (letter == '\0') return fail(c, -8, "trailing \\");
  c.parse++;
  long at;
  const char* found;
  if ((found = strchr(kClassLetters, letter)) != nullptr) {
    at = emit_node(c, RX_IN_CLASS);
    emit_byte(c, static_cast<int>(found - kClassLetters));
  } else if ((found = strchr(kComplementLetters, letter)) != nullptr) {
    at = emit_node(c, RX_NOT_IN_CLASS);
    emit_byte(c, static_cast<int>(found - kComplementLetters));
  } else if (letter == '<' || letter == '>') {
    // Word edges consume nothing: a repeat of one could loop without advancing.
    return emit_node(c, letter == '<' ? RX_WORD_START : RX_WORD_END);
  } else {
    at = emit_node(c, RX_LITERAL);
    emit_byte(c, letter);
    emit_byte(c, 0);
  }
  *flags |= HAS_WIDTH | SIMPLE_ATOM;
  return at;
}

long parse_literal(COMPILER& c, int* flags) {
  size_t length = strcspn(c.parse, kMetaCharacters);
  if (length == 0) return fail(c, -99, "internal error: strcspn 0");
  // In "ab*" the quantifier applies to 'b' alone.
  if (length > 1 && is_quantifier(c.parse[length])) length--;
  *flags |= HAS_WIDTH;
  if (length == 1) *flags |= SIMPLE_ATOM;
  long at = emit_node(c, RX_LITERAL);
  emit_bytes(c, c.parse, length);
  emit_byte(c, 0);
  c.parse += length;
  return at;
}

long parse_atom(COMPILER& c, int* flags) {
  *flags = 0;
  switch (*c.parse) {
    case '^':
      c.parse++;
      return emit_node(c, RX_AT_START);
    case '$':
      c.parse++;
      return emit_node(c, RX_AT_END);
    case '.':
      c.parse++;
      *flags = HAS_WIDTH | SIMPLE_ATOM;
      return emit_node(c, RX_ANY);
    case '[':
      c.parse++;
      return parse_set(c, flags);
    case '(': {
      c.parse++;
      int group_flags = 0;
      long at = parse_pattern(c, true, &group_flags);
      if (at < 0) return -1;
      *flags |= group_flags & (HAS_WIDTH | STARTS_WITH_REPEAT);
      return at;
    }
    case '\0':
    case '|':
    case ')':
      return fail(c, -99, "internal error: \\0|) unexpected");
    case '?':
    case '+':
    case '*':
      return fail(c, -7, "?+* follows nothing");
    case '\\':
      c.parse++;
      return parse_escape(c, flags);
    default:
      return parse_literal(c, flags);
  }
}

long parse_piece(COMPILER& c, int* flags) {
  int atom_flags = 0;
  long at = parse_atom(c, &atom_flags);
  if (at < 0) return -1;
  char op = *c.parse;
  if (!is_quantifier(op)) {
    *flags = atom_flags;
    return at;
  }
  if (!(atom_flags & HAS_WIDTH) && op != '?') return fail(c, -7, "*+ operand could be empty");
  bool simple = (atom_flags & SIMPLE_ATOM) != 0;
  if (op == '*') {
    *flags = STARTS_WITH_REPEAT;
    if (simple) {
      insert_node(c, RX_REPEAT0, at);
    } else {
      // (x, loop back) | (empty)
      insert_node(c, RX_ALTERNATIVE, at);
      set_operand_tail(c, at, emit_node(c, RX_LOOP_BACK));
      set_operand_tail(c, at, at);
      set_tail(c, at, emit_node(c, RX_ALTERNATIVE));
      set_tail(c, at, emit_node(c, RX_EMPTY));
    }
  } else if (op == '+') {
    *flags = HAS_WIDTH | STARTS_WITH_REPEAT;
    if (simple) {
      insert_node(c, RX_REPEAT1, at);
    } else {
      // x, then (loop back to x) | (empty)
      long next = emit_node(c, RX_ALTERNATIVE);
      set_tail(c, at, next);
      set_tail(c, emit_node(c, RX_LOOP_BACK), at);
      set_tail(c, next, emit_node(c, RX_ALTERNATIVE));
      set_tail(c, at, emit_node(c, RX_EMPTY));
    }
  } else {
    // (x) | (empty)
    *flags = 0;
    insert_node(c, RX_ALTERNATIVE, at);
    set_tail(c, at, emit_node(c, RX_ALTERNATIVE));
    long empty = emit_node(c, RX_EMPTY);
    set_tail(c, at, empty);
    set_operand_tail(c, at, empty);
  }
  c.parse++;
  if (is_quantifier(*c.parse)) return fail(c, -7, "nested *?+");
  return at;
}

long parse_branch(COMPILER& c, int* flags) {
  *flags = 0;
  long at = emit_node(c, RX_ALTERNATIVE);
  long chain = -1;
  while (*c.parse != '\0' && *c.parse != '|' && *c.parse != ')') {
    int piece_flags = 0;
    long latest = parse_piece(c, &piece_flags);
    if (latest < 0) return -1;
    *flags |= piece_flags & HAS_WIDTH;
    if (chain < 0) {
      *flags |= piece_flags & STARTS_WITH_REPEAT;
    } else {
      set_tail(c, chain, latest);
    }
    chain = latest;
  }
  if (chain < 0) emit_node(c, RX_EMPTY);
  return at;
}

// The whole pattern (in_group false) or a group after its '('.
long parse_pattern(COMPILER& c, bool in_group, int* flags) {
  *flags = HAS_WIDTH;
  long at = -1;
  int number = 0;
  if (in_group) {
    // Group numbers from 10 on live in one operand byte.
    if (c.group_number > RX_MAX_GROUPS) return fail(c, -99, "Too many ()");
    number = c.group_number++;
    at = emit_group_node(c, RX_GROUP_OPEN, number);
  }
  for (;;) {
    int branch_flags = 0;
    long branch = parse_branch(c, &branch_flags);
    if (branch < 0) return -1;
    if (at < 0) {
      at = branch;
    } else {
      set_tail(c, at, branch);
    }
    if (!(branch_flags & HAS_WIDTH)) *flags &= ~HAS_WIDTH;
    *flags |= branch_flags & STARTS_WITH_REPEAT;
    if (*c.parse != '|') break;
    c.parse++;
  }
  long closing = in_group ? emit_group_node(c, RX_GROUP_CLOSE, number) : emit_node(c, RX_END);
  set_tail(c, at, closing);
  if (c.emitting && c.error == 0) {
    for (long node = at; node >= 0; node = next_position(c, node)) set_operand_tail(c, node, closing);
  }
  if (in_group) {
    if (*c.parse != ')') return fail(c, -4, "unterminated ()");
    c.parse++;
  } else if (*c.parse != '\0') {
    if (*c.parse == ')') return fail(c, -4, "unmatched ()");
    return fail(c, -99, "internal error: junk on end");
  }
  return at;
}

// Fills in the shortcuts that let regexec skip attempts that cannot succeed.
void find_shortcuts(REGEX_PROGRAM* program, int flags) {
  program->first_char = 0;
  program->anchored = 0;
  program->required_text = nullptr;
  program->required_length = 0;
  const unsigned char* first = program->program + 1;
  int offset = ((first[1] & 0x7F) << 8) | first[2];
  if (first[offset] != RX_END) return;  // more than one top-level branch
  const unsigned char* scan = first + kNodeHeader;
  if (scan[0] == RX_LITERAL) {
    program->first_char = static_cast<char>(scan[kNodeHeader]);
  } else if (scan[0] == RX_AT_START) {
    program->anchored = 1;
  }
  if (!(flags & STARTS_WITH_REPEAT)) return;
  const char* longest = nullptr;
  size_t longest_length = 0;
  while (scan != nullptr) {
    if (scan[0] == RX_LITERAL) {
      const char* text = reinterpret_cast<const char*>(scan + kNodeHeader);
      size_t length = strlen(text);
      if (length >= longest_length) {
        longest = text;
        longest_length = length;
      }
    }
    int next = ((scan[1] & 0x7F) << 8) | scan[2];
    scan = next == 0 ? nullptr : scan + next;
  }
  program->required_text = longest;
  program->required_length = static_cast<int32_t>(longest_length);
}

// State of one regexec call.
struct MATCHER {
  const char* text = nullptr;    // start of the text
  const char* input = nullptr;   // current position
  REGEX_MATCH* matches = nullptr;
  int count = 0;
  int depth = 0;
  bool too_deep = false;
};

const unsigned char* next_node(const unsigned char* node) {
  int offset = ((node[1] & 0x7F) << 8) | node[2];
  if (offset == 0) return nullptr;
  return node[0] == RX_LOOP_BACK ? node - offset : node + offset;
}

bool is_word_character(unsigned char c) { return isalnum(c) || c == '_'; }

bool in_class(int index, unsigned char c) {
  switch (index) {
    case 0: return isalnum(c) != 0;
    case 1: return isalpha(c) != 0;
    case 2: return isblank(c) != 0;
    case 3: return iscntrl(c) != 0;
    case 4: return isdigit(c) != 0;
    case 5: return isgraph(c) != 0;
    case 6: return islower(c) != 0;
    case 7: return isprint(c) != 0;
    case 8: return ispunct(c) != 0;
    case 9: return isspace(c) != 0;
    case 10: return isupper(c) != 0;
    case 11: return isxdigit(c) != 0;
    case 12: return is_word_character(c);
    default: return false;
  }
}

// How many characters from the current position the simple node accepts, one after another.
size_t count_repeat(const MATCHER& m, const unsigned char* node) {
  const unsigned char* operand = node + kNodeHeader;
  const char* set = reinterpret_cast<const char*>(operand);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(m.input);
  const unsigned char* s = p;
  switch (node[0]) {
    case RX_ANY: return strlen(m.input);
    case RX_IN_SET: return strspn(m.input, set);
    case RX_NOT_IN_SET: return strcspn(m.input, set);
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

int match_chain(MATCHER& m, const unsigned char* scan);

// One level of recursion, refused past the depth limit (the match then fails).
int match_nested(MATCHER& m, const unsigned char* scan) {
  if (m.depth >= kMaxMatchDepth) {
    m.too_deep = true;
    return 0;
  }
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

int match_repeat(MATCHER& m, const unsigned char* scan, const unsigned char* next) {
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

// Matches the chain from `scan` to the end of the program: 1 success, 0 failure, -99 damage.
int match_chain(MATCHER& m, const unsigned char* scan) {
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

int search(MATCHER& m, const REGEX_PROGRAM* program, size_t length) {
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

}  // namespace

void report_regex_error(const char* message) { fprintf(stderr, "REGEXP ERROR: %s\n", message); }

int re_comp_w(REGEX_PROGRAM** out, const char* pattern) {
  if (out == nullptr) {
    report_regex_error("Invalid out regexp pointer");
    return -1;
  }
  *out = nullptr;
  if (pattern == nullptr) {
    report_regex_error("Invalid expression");
    return -1;
  }
  COMPILER counting;
  counting.parse = pattern;
  emit_byte(counting, RX_MAGIC);
  int flags = 0;
  if (parse_pattern(counting, false, &flags) < 0) return counting.error;
  if (counting.size > RX_MAX_PROGRAM) {
    report_regex_error("regexp too big");
    return -2;
  }
  size_t block_size = offsetof(REGEX_PROGRAM, program) + static_cast<size_t>(counting.size);
  auto* program = static_cast<REGEX_PROGRAM*>(malloc(block_size));
  if (program == nullptr) {
    report_regex_error("out of space");
    return -3;
  }
  COMPILER emitting;
  emitting.parse = pattern;
  emitting.emitting = true;
  emitting.code = program->program;
  emitting.capacity = counting.size;
  emit_byte(emitting, RX_MAGIC);
  if (parse_pattern(emitting, false, &flags) < 0 || emitting.error != 0) {
    free(program);
    return emitting.error != 0 ? emitting.error : -99;
  }
  program->group_count = emitting.group_number;
  find_shortcuts(program, flags);
  *out = program;
  return 0;
}

int regexec(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches) {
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
  int result = search(m, program, length);
  if (m.too_deep) {
    report_regex_error("match nested too deep");
    return 0;
  }
  return result;
}
