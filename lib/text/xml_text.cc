// Entity decoding and encoding and white-space trimming, byte by byte. Only ASCII white space is
// trimmed: bytes of 128 and above belong to multi-byte characters and are never touched.
#include "lib/text/xml_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_ascii_space(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u < 128 && isspace(u);
}

struct NAMED_ENTITY {
  const char* text;
  char value;
};

constexpr NAMED_ENTITY named_entities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

}  // namespace

void decode_xml_entities(char* text) {
  char* in = text;
  char* out = text;
  while (*in) {
    if (*in != '&') {
      *out++ = *in++;
      continue;
    }
    bool done = false;
    for (const NAMED_ENTITY& e : named_entities) {
      size_t n = strlen(e.text);
      if (strncmp(in, e.text, n) == 0) {
        *out++ = e.value;
        in += n;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (in[1] == '#' && isdigit(static_cast<unsigned char>(in[2]))) {
      char* end = nullptr;
      long value = strtol(in + 2, &end, 10);
      *out++ = static_cast<char>(value);
      // The reference may carry junk before its ';': resume after the next ';' of the text.
      char* semi = strchr(end, ';');
      in = semi ? semi + 1 : end;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

void encode_xml_entities(const char* src, char* out, int size) {
  if (size <= 0) return;
  out[0] = '\0';
  if (size < 8) return;
  // Every step writes at most 6 bytes ("&#255;"), and a step starts only while no more than
  // size - 8 bytes are written, so the output plus its terminator always fits.
  int n = 0;
  for (const char* p = src; *p && n <= size - 8; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '<') {
      memcpy(out + n, "&lt;", 4);
      n += 4;
    } else if (c == '&') {
      memcpy(out + n, "&amp;", 5);
      n += 5;
    } else if (c >= 128 || c == '\t' || c == '\n' || c == '\r') {
      n += snprintf(out + n, static_cast<size_t>(size - n), "&#%d;", c);
    } else if (c >= 32) {
      out[n++] = static_cast<char>(c);
    }
  }
  out[n] = '\0';
}

void trim_white_space(char* text) {
  char* p = text;
  while (is_ascii_space(*p)) p++;
  size_t n = strlen(p);
  if (p != text) memmove(text, p, n + 1);
  while (n > 0 && is_ascii_space(text[n - 1])) text[--n] = '\0';
}
