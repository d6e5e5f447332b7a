// The log-line prefix: "%H:%M:%S" local time, a blank and "(pid):".
#include "lib/base/log_prefix.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lib/base/bounded_copy.h"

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

void log_line(const char* format, ...) {
  char prefix[256];
  vorna_log_prefix(prefix, sizeof prefix);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char text[1024];
  const int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof text) {
    fprintf(stderr, "%s %s", prefix, text);
  } else if (n >= 0) {
    std::vector<char> long_text(static_cast<size_t>(n) + 1);
    vsnprintf(long_text.data(), long_text.size(), format, again);
    fprintf(stderr, "%s %s", prefix, long_text.data());
  }
  va_end(again);
}
