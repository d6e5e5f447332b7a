// Line-oriented text helpers. Element collectors read lines whole, however long, so an end tag is
// found wherever it falls within its line; single-line extractors work on the text they are given.
#include "lib/text/text_helpers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/text/xml_text.h"

namespace {

constexpr int line_chunk = 256;
constexpr int tag_text_size = 1024;

// One whole line from a stream, newline included (a last line without one too). False at the end.
bool read_stream_line(FILE* in, std::string& line) {
  line.clear();
  char chunk[line_chunk];
  while (fgets(chunk, sizeof chunk, in)) {
    line += chunk;
    if (!line.empty() && line.back() == '\n') return true;
  }
  return !line.empty();
}

// One whole line from a text stream: as read_stream_line for a stream; from memory, as
// TEXT_IO::read_line does, only a line that ends with a newline.
bool read_whole_line(TEXT_IO& in, std::string& line) {
  if (in.f) return read_stream_line(in.f, line);
  line.clear();
  if (!in.rbuf) return false;
  const char* nl = strchr(in.rbuf, '\n');
  if (!nl) return false;
  line.assign(in.rbuf, static_cast<size_t>(nl - in.rbuf) + 1);
  in.rbuf = nl + 1;
  return true;
}

}  // namespace

int copy_element_contents(TEXT_IO& in, const char* end_tag, std::string& out) {
  out.clear();
  std::string line;
  while (read_whole_line(in, line)) {
    if (strstr(line.c_str(), end_tag)) return 0;
    out += line;
  }
  fprintf(stderr, "copy_element_contents(): no end tag\n");
  return ERR_XML_PARSE;
}

int copy_element_contents(TEXT_IO& in, const char* end_tag, char* out, int size) {
  if (size <= 0) return ERR_XML_PARSE;
  out[0] = '\0';
  size_t n = 0;
  std::string line;
  while (read_whole_line(in, line)) {
    if (strstr(line.c_str(), end_tag)) return 0;
    if (n + line.size() >= static_cast<size_t>(size) - 1) return ERR_XML_PARSE;
    memcpy(out + n, line.data(), line.size());
    n += line.size();
    out[n] = '\0';
  }
  return ERR_XML_PARSE;
}

bool extract_tag_text(const char* line, const char* tag, char* out, int size) {
  if (size <= 0) return false;
  const char* start = strstr(line, tag);
  if (!start) return false;
  const char* gt = strchr(start, '>');
  if (!gt) return false;
  const char* lt = strchr(gt + 1, '<');
  if (!lt) return false;
  size_t n = static_cast<size_t>(lt - gt - 1);
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  memcpy(out, gt + 1, n);
  out[n] = '\0';
  trim_white_space(out);
  decode_xml_entities(out);
  return true;
}

bool extract_tag_text(const char* line, const char* tag, std::string& out) {
  char buf[tag_text_size];
  if (!extract_tag_text(line, tag, buf, sizeof buf)) return false;
  out = buf;
  return true;
}

bool extract_tag_flag(const char* line, const char* name, bool& out) {
  if (!strstr(line, name)) return false;
  std::string n(name);
  if (strstr(line, ("<" + n + "/>").c_str()) || strstr(line, ("<" + n + " />").c_str())) {
    out = true;
    return true;
  }
  std::string start = "<" + n + ">";
  const char* p = strstr(line, start.c_str());
  if (!p) return false;
  errno = 0;
  long v = strtol(p + start.size(), nullptr, 0);
  if (errno) return false;
  out = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long>(v))) != 0;
  return true;
}

void extract_attribute(const char* line, const char* pattern, char* out, int size) {
  if (size <= 0) return;
  out[0] = '\0';
  const char* p = strstr(line, pattern);
  if (!p) return;
  const char* q1 = strchr(p, '"');
  if (!q1) return;
  const char* q2 = strchr(q1 + 1, '"');
  if (!q2) return;
  size_t n = static_cast<size_t>(q2 - q1 - 1);
  if (n > static_cast<size_t>(size) - 1) n = static_cast<size_t>(size) - 1;
  memcpy(out, q1 + 1, n);
  out[n] = '\0';
}

int read_element_alloc(FILE* in, const char* name, char** out) {
  std::string start = "<" + std::string(name) + ">\n";
  std::string end_tag = "</" + std::string(name) + ">";
  char* text = static_cast<char*>(malloc(start.size() + 1));
  if (!text) return ERR_MALLOC;
  memcpy(text, start.c_str(), start.size() + 1);
  std::string line;
  while (read_stream_line(in, line)) {
    bool last = strstr(line.c_str(), end_tag.c_str()) != nullptr;
    if (last) line = end_tag + "\n";
    if (append_alloc(&text, line.c_str()) != 0) {
      free(text);
      return ERR_MALLOC;
    }
    if (last) {
      *out = text;
      return 0;
    }
  }
  free(text);
  return ERR_XML_PARSE;
}

int append_alloc(char** text, const char* add) {
  size_t have = *text ? strlen(*text) : 0;
  size_t n = strlen(add);
  if (n > SIZE_MAX - 1 - have) return ERR_MALLOC;
  char* grown = static_cast<char*>(realloc(*text, have + n + 1));
  if (!grown) return ERR_MALLOC;
  memcpy(grown + have, add, n + 1);
  *text = grown;
  return 0;
}
