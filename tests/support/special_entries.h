// Entries that stand at a name where a reader expects a regular file: each would hold or never
// end a read that opened it (a FIFO nobody writes, /dev/zero) or is no file at all.
#pragma once

#include <string>

namespace vorna_test {

struct SPECIAL_ENTRY {
  const char* name;
  void (*plant)(const std::string& path);  // makes the entry at path
};

// A FIFO, a symbolic link to /dev/zero, a directory.
extern const SPECIAL_ENTRY kNoRegularFiles[3];

}  // namespace vorna_test
