// printf into a std::string, for the emulator's report lines and its picture.
#pragma once

#include <string>

// The formatted text, cut at 1023 bytes.
std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
