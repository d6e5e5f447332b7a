/*
 * Measures the whole source before copying what fits, so a result of size or more means
 * truncation.
 */
#include "lib/base/bounded_copy.h"

#include <cstring>

size_t bounded_copy(char* dst, const char* src, size_t size) {
  size_t n = strlen(src);
  if (size == 0) return n;
  size_t copy = n < size - 1 ? n : size - 1;
  memcpy(dst, src, copy);
  dst[copy] = '\0';
  return n;
}

size_t bounded_append(char* dst, const char* src, size_t size) {
  size_t have = strnlen(dst, size);
  size_t n = strlen(src);
  // The zero test must come first: size - 1 would wrap to the largest size_t and let the append
  // write.
  if (size == 0 || have >= size - 1) return have + n;
  size_t copy = n < size - 1 - have ? n : size - 1 - have;
  memcpy(dst + have, src, copy);
  dst[have + copy] = '\0';
  return have + n;
}
