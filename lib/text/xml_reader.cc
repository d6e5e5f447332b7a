// The scanner reads one character at a time and pushes back only the "<" that ends a text run.
// scan_tag handles what follows a "<" (tag, comment or CDATA section); scan_item adds white
// space, text runs and the skipping of comments. The typed readers are built on scan_item with
// buffers of their own, so item keeps the start tag while an element is read.
#include "lib/text/xml_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/text/xml_text.h"

namespace {

constexpr int value_buffer_size = 256;
constexpr int string_buffer_size = 262144;
// Longest item handed out by next_tag, so that the readers can copy a tag name into 256 bytes.
constexpr size_t item_cut = 246;

// A NUL character ends the input just like the end of the stream.
bool is_end(int c) { return c == -1 || c == 0; }

// Only ASCII white space separates; a byte of 128 and above is an ordinary character, however
// read_char delivers it (0..255 from a stream, negative from memory).
bool is_space(int c) { return c >= 0 && c < 128 && isspace(static_cast<unsigned char>(c)); }

// Appends c to a buffer of the given size that already holds n bytes; false when full.
bool append(char* buf, int size, int& n, int c) {
  if (n >= size - 1) return false;
  buf[n++] = static_cast<char>(c);
  buf[n] = '\0';
  return true;
}

// Reads up to and including the "-->" that ends a comment, however long the comment is.
int scan_comment(TEXT_IO& in) {
  int last1 = -1, last2 = -1;
  for (;;) {
    int c = in.read_char();
    if (is_end(c)) return XML_ITEM_EOF;
    if (c == '>' && last1 == '-' && last2 == '-') return XML_ITEM_COMMENT;
    last2 = last1;
    last1 = c;
  }
}

// Reads a CDATA section's content (the "<![CDATA[" already read) into buf, over what is stored.
// The room is what the tag buffer had left after the eight opening characters, minus one; a
// section that does not fit never has its "]]>" stored and so runs to the end of the input.
int scan_cdata(TEXT_IO& in, char* buf, int size) {
  int room = size - 8 - 1;
  int n = 0;
  buf[0] = '\0';
  for (;;) {
    int c = in.read_char();
    if (is_end(c)) return XML_ITEM_EOF;
    if (n >= room) continue;
    buf[n++] = static_cast<char>(c);
    buf[n] = '\0';
    if (c == '>' && n >= 3 && memcmp(buf + n - 3, "]]>", 3) == 0) {
      buf[n - 3] = '\0';
      return XML_ITEM_CDATA;
    }
  }
}

// Scans what follows a "<". The name ends at the first white space; later white space and other
// characters go to attr (if given) up to its size - 1, while "/" always goes to the tag.
int scan_tag(TEXT_IO& in, char* buf, int size, char* attr, int attr_size) {
  int n = 0, attr_n = 0;
  bool seen_space = false;
  buf[0] = '\0';
  if (attr && attr_size > 0) attr[0] = '\0';
  for (int i = 0;; i++) {
    int c = in.read_char();
    if (is_end(c)) return XML_ITEM_EOF;
    if (c == '>') return XML_ITEM_TAG;
    if (is_space(c)) {
      if (!seen_space) {
        seen_space = true;
      } else if (attr) {
        append(attr, attr_size, attr_n, c);
      }
    } else if (c == '/' || !seen_space) {
      if (!append(buf, size, n, c)) return XML_ITEM_OVERFLOW;
    } else if (attr) {
      append(attr, attr_size, attr_n, c);
    }
    if (i == 2 && n >= 3 && memcmp(buf, "!--", 3) == 0) return scan_comment(in);
    if (i == 7 && n >= 8 && memcmp(buf, "![CDATA[", 8) == 0) return scan_cdata(in, buf, size);
  }
}

// Reads a text run whose first character c was already read, up to (not including) the next "<".
int scan_text(TEXT_IO& in, int c, char* buf, int size) {
  int n = 0;
  buf[0] = '\0';
  if (!append(buf, size, n, c)) return XML_ITEM_OVERFLOW;
  for (;;) {
    c = in.read_char();
    if (is_end(c)) return XML_ITEM_EOF;
    if (c == '<') {
      in.unget_char(c);
      break;
    }
    if (!append(buf, size, n, c)) return XML_ITEM_OVERFLOW;
  }
  trim_white_space(buf);
  return XML_ITEM_TEXT;
}

// The elements whose text is a credential, which no message may show.
bool is_secret_name(const char* name) {
  return strcmp(name, "authenticator") == 0 || strcmp(name, "http_user_passwd") == 0 ||
         strcmp(name, "socks5_user_passwd") == 0;
}

// Keeps the reader's count of open credential elements up to date with a tag just scanned.
void note_tag(XML_READER& xr, const char* tag) {
  if (tag[0] == '/') {
    if (xr.secret_depth > 0 && is_secret_name(tag + 1)) xr.secret_depth--;
  } else if (!strchr(tag, '/') && is_secret_name(tag)) {
    xr.secret_depth++;
  }
}

// One item into buf (size >= 2), comments skipped; tags and CDATA content are trimmed. Every
// scan of the reader's items passes here, so each tag is noted.
int scan_item(XML_READER& xr, char* buf, int size, char* attr = nullptr, int attr_size = 0) {
  TEXT_IO& in = *xr.source;
  for (;;) {
    int c = in.read_char();
    while (is_space(c)) c = in.read_char();
    if (is_end(c)) {
      buf[0] = '\0';
      return XML_ITEM_EOF;
    }
    if (c != '<') return scan_text(in, c, buf, size);
    int r = scan_tag(in, buf, size, attr, attr_size);
    if (r == XML_ITEM_COMMENT) continue;
    if (r == XML_ITEM_TAG || r == XML_ITEM_CDATA) trim_white_space(buf);
    if (r == XML_ITEM_TAG) note_tag(xr, buf);
    return r;
  }
}

bool scan_failed(int r) { return r == XML_ITEM_EOF || r == XML_ITEM_OVERFLOW; }

// True when text is "/" followed by name.
bool is_end_tag(const char* text, const char* name) { return text[0] == '/' && strcmp(text + 1, name) == 0; }

// True when text is name followed by "/" (<name/> or <name />).
bool is_empty_form(const char* text, const char* name) {
  size_t n = strlen(name);
  return strncmp(text, name, n) == 0 && text[n] == '/' && text[n + 1] == '\0';
}

double wall_clock_s() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

XML_READER::XML_READER(TEXT_IO* src) : item_is_tag(false), source(src), secret_depth(0) { item[0] = '\0'; }

XML_READER::XML_READER(TEXT_IO& src) : XML_READER(&src) {}

bool XML_READER::next_tag(char* attr_buf, int attr_len) {
  int r = scan_item(*this, item, sizeof item, attr_buf, attr_len);
  if (scan_failed(r)) return true;
  item_is_tag = (r == XML_ITEM_TAG);
  if (strlen(item) > item_cut) item[item_cut] = '\0';
  return false;
}

bool XML_READER::tag_is(const char* text) const { return strcmp(item, text) == 0; }

bool XML_READER::open_document(const char* name) {
  // An editor's byte-order mark. A document that starts with another sequence beginning with
  // the mark's first byte would begin with text, which no document may, so nothing is pushed
  // back.
  int c = source->read_char();
  if (c != -1 && (c & 0xFF) == 0xEF) {
    if ((source->read_char() & 0xFF) != 0xBB || (source->read_char() & 0xFF) != 0xBF) return false;
  } else {
    source->unget_char(c);
  }
  char tag[value_buffer_size];
  int r = scan_item(*this, tag, sizeof tag);
  if (scan_failed(r)) return false;
  item_is_tag = (r == XML_ITEM_TAG);
  if (!item_is_tag) return false;
  if (strstr(tag, "?xml")) {
    r = scan_item(*this, tag, sizeof tag);
    if (scan_failed(r)) return false;
    item_is_tag = (r == XML_ITEM_TAG);
    if (!item_is_tag) return false;
  }
  return strcmp(tag, name) == 0;
}

bool XML_READER::may_report() {
  if (secret_depth > 0 || reports.quiet) return false;
  if (reports.printed >= XML_REPORTS_PRINTED) {
    reports.passed_over++;
    return false;
  }
  reports.printed++;
  return true;
}

void XML_READER::report_passed_over(const char* prefix, const char* document) {
  if (reports.passed_over == 0) return;
  fprintf(stderr, "%s %lld more unexpected items in %s passed over\n", prefix, reports.passed_over, document);
  reports.passed_over = 0;
}

bool XML_READER::element_text(const char* name, char* buf, int size) {
  if (size < 1) return false;
  if (is_empty_form(item, name)) {
    buf[0] = '\0';
    return true;
  }
  if (strcmp(item, name) != 0) return false;
  int r = scan_item(*this, buf, size);
  if (scan_failed(r)) return false;
  if (r == XML_ITEM_TAG) {
    if (!is_end_tag(buf, name)) return false;
    buf[0] = '\0';
    return true;
  }
  char end[value_buffer_size];
  int r2 = scan_item(*this, end, sizeof end);
  if (scan_failed(r2)) return false;
  item_is_tag = (r2 == XML_ITEM_TAG);
  if (!item_is_tag || !is_end_tag(end, name)) return false;
  if (r != XML_ITEM_CDATA) decode_xml_entities(buf);
  return true;
}

bool XML_READER::element_string(const char* name, std::string& out) {
  if (strcmp(item, name) != 0 && !is_empty_form(item, name)) return false;
  std::unique_ptr<char[]> buf(new char[string_buffer_size]);
  if (!element_text(name, buf.get(), string_buffer_size)) return false;
  out = buf.get();
  return true;
}

namespace {

// The steps the numeric readers share. Returns false when the element is not accepted; true with
// empty set for <name></name>, or true with the trimmed content in text, the end tag not yet read.
bool read_number_text(XML_READER& r, const char* name, char* text, bool& empty) {
  empty = false;
  if (strcmp(r.item, name) != 0) return false;
  int s = scan_item(r, text, value_buffer_size);
  if (scan_failed(s)) return false;
  r.item_is_tag = (s == XML_ITEM_TAG);
  if (r.item_is_tag) {
    if (!is_end_tag(text, name)) return false;
    empty = true;
  }
  return true;
}

// Reads the next item and tells whether it is the end tag of name.
bool read_end_tag(XML_READER& r, const char* name) {
  char end[value_buffer_size];
  int s = scan_item(r, end, sizeof end);
  if (scan_failed(s)) return false;
  r.item_is_tag = (s == XML_ITEM_TAG);
  return r.item_is_tag && is_end_tag(end, name);
}

}  // namespace

namespace {

// A numeric element: <name></name> gives 0; otherwise the whole trimmed content must convert
// (`convert` as strtol and its kin: the text, the end pointer, errno set on overflow), and the
// next item must be the end tag. `value` is changed only when the element is accepted.
template <typename T, typename CONVERT>
bool read_number(XML_READER& r, const char* name, T& value, CONVERT convert) {
  char text[value_buffer_size];
  bool empty;
  if (!read_number_text(r, name, text, empty)) return false;
  if (empty) {
    value = 0;
    return true;
  }
  char* end;
  errno = 0;
  auto v = convert(text, &end);
  if (errno || *end) return false;
  if (!read_end_tag(r, name)) return false;
  value = static_cast<T>(v);
  return true;
}

}  // namespace

bool XML_READER::element_int(const char* name, int& value) {
  // Wider values wrap to int as the unsigned conversion does (a 32-bit mask read as -1).
  return read_number(*this, name, value, [](const char* text, char** end) {
    return static_cast<unsigned int>(static_cast<unsigned long>(strtol(text, end, 0)));
  });
}

bool XML_READER::element_double(const char* name, double& value) {
  return read_number(*this, name, value, [](const char* text, char** end) { return strtod(text, end); });
}

bool XML_READER::element_ulonglong(const char* name, unsigned long long& value) {
  return read_number(*this, name, value, [](const char* text, char** end) { return strtoull(text, end, 0); });
}

#if ULONG_MAX == UINT64_MAX
bool XML_READER::element_ulonglong(const char* name, unsigned long& value) {
  unsigned long long v = value;
  if (!element_ulonglong(name, v)) return false;
  value = static_cast<unsigned long>(v);
  return true;
}
#endif

bool XML_READER::element_bool(const char* name, bool& value) {
  if (is_empty_form(item, name)) {
    value = true;
    return true;
  }
  if (strcmp(item, name) != 0) return false;
  char text[value_buffer_size];
  int s = scan_item(*this, text, sizeof text);
  if (scan_failed(s)) return false;
  item_is_tag = (s == XML_ITEM_TAG);
  if (item_is_tag) return false;
  char* end;
  long v = strtol(text, &end, 0);
  if (*end) return false;
  if (!read_end_tag(*this, name)) return false;
  value = (v != 0);
  return true;
}

// Each nested start tag opens a level that only its own end tag closes; other end tags and empty
// elements are consumed without effect. The names of the open levels are kept, NUL-separated, in
// one string on the heap, so nesting of any depth costs memory in proportion to the input and
// never stack.
void XML_READER::skip_element(const char* start_tag, bool verbose, const char* where) {
  if (verbose && may_report()) {
    fprintf(stderr, "%s: Unrecognized XML tag '<%s>' in %s; skipping\n", vorna_time_text(wall_clock_s()),
            log_safe_text(start_tag).c_str(), where);
  }
  if (strchr(start_tag, '/')) return;
  std::string open_levels;  // names of nested open levels, each followed by a NUL
  char tag[value_buffer_size];
  for (;;) {
    int c = source->read_char();
    while (is_space(c)) c = source->read_char();
    if (is_end(c)) return;
    if (c != '<') continue;
    int r = scan_tag(*source, tag, sizeof tag, nullptr, 0);
    if (r == XML_ITEM_EOF) return;
    if (r != XML_ITEM_TAG) continue;  // comment, CDATA or overflowing tag: dropped
    trim_white_space(tag);
    note_tag(*this, tag);
    if (open_levels.empty()) {
      if (is_end_tag(tag, start_tag)) return;
    } else {
      // The last level's name runs from after the previous separator to the final NUL.
      size_t last =
          open_levels.size() >= 2 ? open_levels.rfind('\0', open_levels.size() - 2) : std::string::npos;
      size_t begin = (last == std::string::npos) ? 0 : last + 1;
      if (is_end_tag(tag, open_levels.c_str() + begin)) {
        open_levels.resize(begin);
        continue;
      }
    }
    if (strchr(tag, '/')) continue;
    open_levels.append(tag);
    open_levels.push_back('\0');
  }
}
