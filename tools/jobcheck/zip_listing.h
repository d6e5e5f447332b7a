// The member list of a ZIP archive, read from its central directory alone (no member is
// decompressed), so that the checker knows which files an input archive brings into the slot.
#pragma once

#include <string>
#include <vector>

struct ZIP_MEMBER {
  std::string name;       // as stored; a directory ends with "/"
  bool has_mode = false;  // the archive was made on Unix and holds permission bits
  unsigned mode = 0;      // the Unix mode (type and permission bits) when has_mode
};

// Reads the central directory of the archive at path (plain or ZIP64). 0 with members in
// directory order; -1 when the file cannot be read or holds no readable central directory
// (error says why, in a few words).
int list_zip_members(const std::string& path, std::vector<ZIP_MEMBER>& members, std::string& error);
