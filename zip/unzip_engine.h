// The extraction engine: extracts every member of a ZIP archive in the calling process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Statuses of the extraction engine (0 on success).
constexpr int UNZIP_ENGINE_OK = 0;
constexpr int UNZIP_ENGINE_BAD_ARCHIVE = 3;   // not a ZIP archive, or a member fails its check
constexpr int UNZIP_ENGINE_MEMORY = 4;        // out of memory
constexpr int UNZIP_ENGINE_NO_ARCHIVE = 9;    // the archive cannot be opened
constexpr int UNZIP_ENGINE_ARGUMENTS = 10;    // a bad request: no archive or no target named
constexpr int UNZIP_ENGINE_REFUSED = 12;      // a member would leave the target directory, is
                                              // neither a regular file nor a directory, or its
                                              // name is one the request refuses
constexpr int UNZIP_ENGINE_TOO_LARGE = 13;    // the members' total size exceeds the size limit
constexpr int UNZIP_ENGINE_WRITE = 50;        // a file or directory could not be written
constexpr int UNZIP_ENGINE_UNSUPPORTED = 81;  // compression method or encryption not supported

// Where to unpack, and what to refuse.
struct UNZIP_REQUEST {
  std::string archive;       // path of the archive
  std::string target = ".";  // directory the members go below; created when missing
  // Bytes the members may take together; 0: no limit. An archive whose members declare more is
  // refused before anything is written.
  uint64_t size_limit = 0;
  // Asked for each member's name as stored before anything is written: a non-null reason
  // refuses the archive ("unzip error: <reason> (<name>)").
  std::function<const char*(const std::string& name)> refuse_name;
};

// Every member name is checked before anything is written: an absolute name, a ".." component,
// a NUL byte, a path through an existing symbolic link, or a member that is a link, device or
// FIFO refuses the whole archive. Each file is written to a temporary file in its directory and
// renamed over the old one (a link of that name is replaced, never followed), with its
// modification time and permission bits as the process's umask lets a new file have them
// (set-id and sticky bits dropped). Directory members become directories; one that names the
// target itself ("./", ".") changes nothing. A member is never written past the size it
// declares: more data, like less or a wrong CRC, refuses it as damaged. On failure prints one
// "unzip error:" line on standard error and returns a status above; files already extracted
// stay.
int unzip_engine_extract(const UNZIP_REQUEST& request);
