#include "lib/base/format_text.h"

#include <cstdio>

std::string vorna_format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  vorna_append_vformat(out, format, args);
  va_end(args);
  return out;
}

bool vorna_append_format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool ok = vorna_append_vformat(out, format, args);
  va_end(args);
  return ok;
}

bool vorna_append_vformat(std::string& out, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return n == 0;
  const size_t old_size = out.size();
  out.resize(old_size + static_cast<size_t>(n));
  // vsnprintf writes the terminator one past the text: the string's own terminator has room.
  std::vsnprintf(&out[old_size], static_cast<size_t>(n) + 1, format, args);
  return true;
}

size_t vorna_format_decimal(char* out, size_t size, long long value) {
  char digits[24];
  size_t pos = sizeof digits;
  // Worked in the negative range, so that the most negative value needs no special case.
  long long rest = value < 0 ? value : -value;
  do {
    digits[--pos] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) digits[--pos] = '-';
  const size_t length = sizeof digits - pos;
  if (length + 1 > size) {
    if (size > 0) out[0] = '\0';
    return 0;
  }
  for (size_t i = 0; i < length; ++i) out[i] = digits[pos + i];
  out[length] = '\0';
  return length;
}
