// A small backtracking regular-expression engine: patterns compile into a compact byte program
// (REGEX_PROGRAM) that regexec runs over NUL-terminated texts, looking for the leftmost match.
// The job runner selects its output files with it. Syntax: '|', '(', ')', '*', '+', '?', '.',
// '^', '$', '[...]', '[^...]', and backslash escapes (classes, word edges, literal characters).
#pragma once

#include <cstdint>

// Node kinds of a compiled program. A node is three bytes (kind, then a 15-bit next offset,
// high byte first) followed by its operand; offset 0 means no next node. Offsets count forward
// from the node, except for RX_LOOP_BACK, whose offset counts backward.
enum REGEX_NODE_KIND : unsigned char {
  RX_END = 0,            // success
  RX_AT_START = 1,       // empty, at the first character of the text
  RX_AT_END = 2,         // empty, at the terminating NUL
  RX_ANY = 3,            // any one character
  RX_IN_SET = 4,         // operand: NUL-terminated set; one member
  RX_NOT_IN_SET = 5,     // operand: NUL-terminated set; one non-member
  RX_ALTERNATIVE = 6,    // operand: a chain; alternatives are linked by their next offsets
  RX_LOOP_BACK = 7,      // empty; the next offset points backward
  RX_LITERAL = 8,        // operand: NUL-terminated string
  RX_EMPTY = 9,          // empty
  RX_REPEAT0 = 10,       // operand: one simple node, zero or more times, greedy
  RX_REPEAT1 = 11,       // operand: one simple node, one or more times, greedy
  RX_IN_CLASS = 12,      // operand: one byte, class index; one member of the class
  RX_WORD_START = 13,    // empty, at a word character not after a word character
  RX_WORD_END = 14,      // empty, at a character that is not a word character
  RX_NOT_IN_CLASS = 15,  // operand: one byte, class index; one character outside the class
  RX_GROUP_OPEN = 20,    // operand: group number (10 and up); 21..29 open groups 1..9
  RX_GROUP_CLOSE = 30,   // operand: group number (10 and up); 31..39 close groups 1..9
};

// First byte of every program; a program without it is refused as damaged.
constexpr unsigned char RX_MAGIC = 156;

// Largest program, in bytes with the magic byte, that 15-bit next offsets can address.
constexpr int RX_MAX_PROGRAM = 32766;

// Largest group number: group numbers from 10 on are stored in one operand byte.
constexpr int RX_MAX_GROUPS = 255;

// A compiled pattern: one heap block from malloc, the header followed by the program bytes.
// Release it with free(). Read-only after re_comp_w returns it, so threads may share it.
struct REGEX_PROGRAM {
  int32_t group_count;        // number of '(' groups plus one
  char first_char;            // not 0: every match starts with this character
  char anchored;              // 1: the pattern can match only at the start of the text
  const char* required_text;  // not null: a literal (inside program) every match contains
  int32_t required_length;    // length of required_text
  unsigned char program[1];   // RX_MAGIC, then the nodes; the block extends past the header
};

// Where a match or a group lies in the text: offsets, end exclusive; -1 when not set.
struct REGEX_MATCH {
  int32_t start;
  int32_t end;
};

// Compiles `pattern` into a new program stored in *out (set to null first). Returns 0, or on
// failure (after one "REGEXP ERROR: " line, nothing allocated): -1 null argument, -2 program
// too big, -3 out of memory, -4 unbalanced parentheses, -5 bad set range, -6 unclosed set,
// -7 misplaced or nested quantifier or empty repeated operand, -8 trailing backslash,
// -99 more than 255 groups or internal errors.
int re_comp_w(REGEX_PROGRAM** out, const char* pattern);

// Searches `text` for the leftmost match of `program`. Returns 1 on a match (matches[0] holds
// it, matches[n] group n for n < count, -1 for groups not taken), 0 when there is none (also
// when the match would nest deeper than the matcher allows), -1 on a null argument, a damaged
// program or a text longer than INT_MAX, -99 when damage is found while matching. `matches`
// may be null (then count is ignored). Changes neither the program nor the text. The search
// backtracks but remembers where it failed, so its work is bounded by program size x text
// length (up to 16 million pairs; a longer text is searched without that bound).
int regexec(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches);

// regexec, starting to remember failed (node, position) pairs after `tries` nested tries
// instead of the number regexec picks for the text (-1): 0 remembers from the start. For tests
// of the remembering; answers do not depend on it.
int regexec_remembering_after(const REGEX_PROGRAM* program, const char* text, int count, REGEX_MATCH* matches,
                              long tries);

// Prints "REGEXP ERROR: <message>\n" on standard error.
void report_regex_error(const char* message);
