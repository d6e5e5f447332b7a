// The log-line prefix: "%H:%M:%S" local time, a blank and "(pid):".
#include "lib/base/log_prefix.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib/base/bounded_copy.h"
#include "lib/base/format_text.h"

char* vorna_log_prefix(char* buf, int size) {
  if (buf == nullptr || size <= 0) return buf;
  const size_t room = static_cast<size_t>(size);
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    bounded_copy(buf, "time() failed", room);
    return buf;
  }
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    bounded_copy(buf, "localtime() failed", room);
    return buf;
  }
  char clock_text[255];
  if (strftime(clock_text, sizeof clock_text, "%H:%M:%S", &local) == 0) {
    bounded_copy(buf, "strftime() failed", room);
    return buf;
  }
  if (snprintf(buf, room, "%s (%d):", clock_text, static_cast<int>(getpid())) < 0) {
    bounded_copy(buf, "sprintf() failed", room);
    return buf;
  }
  buf[room - 1] = '\0';
  return buf;
}

std::string log_safe_text(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  std::string safe;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      safe += "\\n";
    } else if (c == '\r') {
      safe += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      safe += "\\x";
      safe += kHex[c >> 4];
      safe += kHex[c & 0xf];
    } else {
      safe += static_cast<char>(c);
    }
  }
  return safe;
}

void log_line(const char* format, ...) {
  char prefix[256];
  vorna_log_prefix(prefix, sizeof prefix);
  va_list args;
  va_start(args, format);
  std::string body;
  const bool formatted = vorna_append_vformat(body, format, args);
  va_end(args);
  if (!formatted) return;
  // Every line ends with one line end: line ends at the end of the text (the format's own, or a
  // line read from a file with its line end still on it) merge into it, and anything else that
  // would break the line is escaped.
  while (!body.empty() && body.back() == '\n') body.pop_back();
  fprintf(stderr, "%s %s\n", prefix, log_safe_text(body.c_str()).c_str());
}
