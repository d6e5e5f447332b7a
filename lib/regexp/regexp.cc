// Compiler of the pattern engine: one recursive descent run twice, the first pass only counting
// the program's bytes, the second emitting them into a block of exactly that size. The matcher
// is in lib/regexp/regexp_match.cc.
#include "lib/regexp/regexp.h"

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

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// State of one compilation pass. Node positions are offsets into `code`; -1 means failure.
struct COMPILER {
  const char* parse = nullptr;    // next pattern character
  int group_number = 1;           // number the next '(' gets
  bool emitting = false;          // false: first pass, count only
  unsigned char* code = nullptr;  // program bytes (second pass)
  long size = 0;                  // bytes counted (first pass) or written (second pass)
  long capacity = 0;              // bytes available (second pass)
  int error = 0;                  // code of the first failure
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
