// strtoll saturates at the long long range and reports ERANGE; clamping its result once more to
// int gives the same answer for every overflowing text.
#include "lib/records/record_numbers.h"

#include <cctype>
#include <cstdlib>

int clamp_to_int(long long v) {
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

bool scan_clamped_int(const char*& text, int& value) {
  const char* p = text;
  while (*p && isspace(static_cast<unsigned char>(*p))) p++;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') digits++;
  if (!isdigit(static_cast<unsigned char>(*digits))) return false;
  char* end;
  long long v = strtoll(p, &end, 10);
  value = clamp_to_int(v);
  text = end;
  return true;
}

int clamped_atoi(const char* text) {
  int value = 0;
  return scan_clamped_int(text, value) ? value : 0;
}
