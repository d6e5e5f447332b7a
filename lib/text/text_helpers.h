// Text services shared by the records, the runtime and the slot services: collecting an
// element's raw lines, single-line extraction of element text, flags and attribute values,
// and whole elements read into heap text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "lib/text/text_io.h"

// Collects the lines that follow, up to the line containing end_tag (which is not copied, not
// even the part before the tag), newlines included, into out (cleared first). Lines are read
// whole, however long. 0 at the end tag; -112 at the end of input, after writing
// "copy_element_contents(): no end tag" to standard error.
int copy_element_contents(TEXT_IO& in, const char* end_tag, std::string& out);
// The same into out (size bytes, always terminated when size > 0), without a message: -112 at
// the end of input, and -112 when a line would make the text reach size - 1 bytes.
int copy_element_contents(TEXT_IO& in, const char* end_tag, char* out, int size);

// Finds tag (with its angle brackets, e.g. "<soft_link>") in line and copies the text between the
// '>' that closes it and the next '<' (at most size - 1 bytes), trimmed and entity-decoded.
// False, with out unchanged, when the tag, its '>' or the following '<' is missing.
bool extract_tag_text(const char* line, const char* tag, char* out, int size);
// The same with up to 1023 bytes of text; out is assigned only when found.
bool extract_tag_text(const char* line, const char* tag, std::string& out);
// For the element name (no brackets): <name/> or <name /> set out to true; <name>N sets it to
// N != 0 (strtol base 0). True when set; false, with out unchanged, when the name is missing,
// neither form occurs, or the number is out of range.
bool extract_tag_flag(const char* line, const char* name, bool& out);
// Sets out (size bytes) to the text between the first two '"' from the start of pattern's first
// occurrence, truncated to size - 1 bytes; the empty text when the pattern or a quote is missing.
void extract_attribute(const char* line, const char* pattern, char* out, int size);

// Reads lines from the stream (the start tag <name> already read) up to the line containing
// </name>, and hands the caller, through out, a malloc'ed text "<name>\n" + those lines +
// "</name>\n" (text before the end tag on its line is dropped). Lines are read whole. The caller
// frees *out with free. 0; -101 when memory runs out; -112 at the end of the stream (out unchanged).
int read_element_alloc(FILE* in, const char* name, char** out);
// Grows the malloc'ed text *text (which may be null) with realloc and appends add.
// 0; -101 when memory runs out (*text is then unchanged).
int append_alloc(char** text, const char* add);
