// Little-endian numbers of 1 to 8 bytes, as archive formats store them.
#pragma once

#include <cstdint>

// The number in the bytes bytes at p, least significant first.
inline uint64_t vorna_get_le(const unsigned char* p, int bytes) {
  uint64_t value = 0;
  for (int k = bytes - 1; k >= 0; --k) value = value << 8 | p[k];
  return value;
}

// The low bytes bytes of value at p, least significant first.
inline void vorna_put_le(unsigned char* p, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(value >> (8 * k));
}
