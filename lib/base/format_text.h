// printf-style formatting into a std::string, of any length; and decimal digits for code that
// may not call printf (a signal handler, a child between fork and exec).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The formatted text. An encoding error (a wide string that does not convert) gives "".
std::string vorna_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends the formatted text to out. False on an encoding error, and out stays as it was.
bool vorna_append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool vorna_append_vformat(std::string& out, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Writes value in decimal ('-' first when negative) and a terminating NUL into out, which holds
// size bytes. Returns the number of characters before the NUL; 0, with out[0] NUL when size is
// not 0, when they do not fit. Async-signal-safe: no locale, no heap, no stdio.
size_t vorna_format_decimal(char* out, size_t size, long long value);
