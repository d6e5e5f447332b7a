/*
 * Formats printf-style text in a stack buffer that vsnprintf keeps NUL-terminated.
 */
#include "tools/emulator/printed.h"

#include <cstdarg>
#include <cstdio>

std::string printed(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}
