// Bounded copies of NUL-terminated texts into fixed buffers, always terminated: the strlcpy and
// strlcat of the system.
#pragma once

#include <cstddef>

// strlcpy: copies as much of src as fits in size - 1 bytes and terminates (nothing written for a
// size of 0). Returns strlen(src).
size_t bounded_copy(char* dst, const char* src, size_t size);
// strlcat: appends to the text in dst within size bytes and terminates; writes nothing when dst
// already fills size - 1 bytes. Returns strlen(dst) + strlen(src) (dst's length capped at size).
size_t bounded_append(char* dst, const char* src, size_t size);
