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
                                              // a link or a device, or its name is one the
                                              // request refuses
constexpr int UNZIP_ENGINE_TOO_LARGE = 13;    // the members' charge exceeds the size limit, or
                                              // the archive exceeds one of the caps below
constexpr int UNZIP_ENGINE_WRITE = 50;        // a file or directory could not be written
constexpr int UNZIP_ENGINE_UNSUPPORTED = 81;  // compression method or encryption not supported

// What an archive may hold, whatever the size limit: the members of one archive, the
// directories it makes (named by members or implied by their paths), the components of a
// member's path and the bytes of its name.
constexpr uint64_t UNZIP_MAX_MEMBERS = 200000;
constexpr uint64_t UNZIP_MAX_DIRECTORIES = 200000;
constexpr size_t UNZIP_MAX_DEPTH = 64;
constexpr size_t UNZIP_MAX_NAME_BYTES = 4095;
// What each file and each directory is charged against the size limit at least: one block,
// plus the bytes of its name. A file's data are charged in whole blocks.
constexpr uint64_t UNZIP_BLOCK_BYTES = 4096;

// Where to unpack, and what to refuse.
struct UNZIP_REQUEST {
  std::string archive;       // path of the archive
  std::string target = ".";  // directory the members go below; created when missing
  // Bytes the members may take together; 0: no limit. Each file is charged its declared size in
  // whole blocks (at least one) and each directory one block, each plus its name's bytes; an
  // archive whose charge passes the limit is refused before anything is written.
  uint64_t size_limit = 0;
  // For a limit shared by several archives: the charge of the archives unpacked before this
  // one, counted against the limit with this one's; on success this archive's charge is added.
  // Null: the limit is this archive's alone.
  uint64_t* size_used = nullptr;
  // Asked for each member's name as stored before anything is written: a non-null reason
  // refuses the archive ("unzip error: <reason> (<name>)").
  std::function<const char*(const std::string& name)> refuse_name;
};

// Every member name is checked before anything is written: an absolute name, a ".." component, a NUL byte,
// a path through an existing symbolic link, a member that is a link or a device, or an archive past one of
// the caps above refuses the whole archive. A member recorded as a FIFO (as zip records what it read from
// a pipe) is written as a plain file. A file that fits the bounded buffers (up to 32 MiB, and 48 MiB with
// its compressed data) is checked whole in memory and then created under its name, exclusively and never
// through a link, after whatever stands there (a file, a link) is removed; a larger one is written to a
// temporary file in its directory and renamed over the old one once it has passed its checks. Either way,
// with its modification time and permission bits as the process's umask lets a new file have them (set-id
// and sticky bits dropped). Directory members become directories; one that names the target itself ("./",
// ".") changes nothing. A member is never written past the size it declares: more data, like less or a
// wrong CRC, refuses it as damaged. On failure prints one "unzip error:" line on standard error and
// returns a status above; files already extracted stay.
int unzip_engine_extract(const UNZIP_REQUEST& request);
