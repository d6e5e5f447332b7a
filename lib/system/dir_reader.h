// Directory scanning. Two scanners with different views: vorna_next_dir_entry lists hidden
// files (the archive steps must see every file a task left), DIR_READER skips them.
#pragma once

#include <dirent.h>

#include <string>

// Copies the name of the next entry other than "." and ".." into name (truncated to size - 1
// bytes and terminated; name may be null to just step over it). 0; -161 at the end of the
// directory; -143 when reading fails or dir is null. The caller opens and closes dir.
int vorna_next_dir_entry(DIR* dir, char* name, int size);

// A directory stream over one path, closed on destruction.
struct DIR_READER {
  DIR* dir;  // null when the directory did not open

  explicit DIR_READER(const std::string& path);
  ~DIR_READER();
  DIR_READER(const DIR_READER&) = delete;
  DIR_READER& operator=(const DIR_READER&) = delete;

  // Assigns the next name that does not begin with "." and returns true; false when the
  // directory did not open, is exhausted, or a read fails.
  bool next(std::string& name);
};
