// Writing a whole buffer to a descriptor, and replacing a file through a temporary.
//
// The replacement's race: a reader of the file (the client, a restarted wrapper) may open it at
// any moment, and the writer may be killed at any moment. The new contents therefore go into a
// temporary file beside it, which is then renamed over the old one: a reader finds the old
// contents or the new, never a file cut short, and a killed writer leaves at most the
// temporary. Whatever stands at the temporary's name beforehand (a stale temporary of a killed
// run, or a link someone planted) is removed, never followed, and the temporary is created
// exclusively, so its contents cannot land in a file outside the slot.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// write(2) of all size bytes, retried after EINTR and after short writes. True when everything
// was written; otherwise false with errno set (ENOSPC when write wrote nothing). Only write(2)
// is called, so it may be used in a signal handler or in a child between fork and exec.
bool vorna_write_all(int fd, const void* data, size_t size);

// What a replacement promises beyond the rename.
struct REPLACE_OPTIONS {
  mode_t mode = 0666;         // the new file's mode bits, less the umask
  bool exact_mode = false;    // the mode bits as given, whatever the umask
  bool durable = false;       // the file synced before the rename and its directory after, so
                              // that the new contents survive a crash of the machine
  bool retry_rename = false;  // the rename through vorna_rename (retried for a while, across
                              // file systems too) instead of one rename(2)
};

// Replaces the file at path with contents, written under temp (a sibling name in the same
// directory). Results:
//   0           path holds contents.
//   ERR_FOPEN   the temporary could not be made: a directory at its name, or an entry there that
//               could not be removed, no permission. path is unchanged.
//   ERR_WRITE   the contents were not written whole (a short write, no room, a failed sync or
//               close). path is unchanged.
//   ERR_RENAME  the rename failed (a directory at path, for example); with retry_rename, what
//               vorna_rename returned. path is unchanged.
// On every failure the temporary is removed again (a temporary that could not be created exclusively
// is not this call's, and stays).
int vorna_replace_file(const char* path, const char* temp, const std::string& contents,
                       const REPLACE_OPTIONS& options = REPLACE_OPTIONS());

// The same for contents that another writer produces: once what stood at temp is removed (a
// directory stays),
// fill(temp) must create temp exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) and write it whole,
// returning 0, or its own error code after removing what it created. That code is returned as
// it is; after a fill that returned 0, temp is renamed over path as above (options.mode and
// exact_mode are the filler's to apply; durable syncs the directory only).
int vorna_replace_file_by(const char* path, const char* temp, const REPLACE_OPTIONS& options,
                          const std::function<int(const char* temp)>& fill);
