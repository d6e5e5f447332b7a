// The archive-creation engine: writes a new ZIP archive of the files a request names, in the
// calling process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Exit statuses of the creation engine (0 on success).
constexpr int ZIP_ENGINE_OK = 0;
constexpr int ZIP_ENGINE_MEMORY = 4;      // out of memory
constexpr int ZIP_ENGINE_INTERNAL = 5;    // the container or deflate library failed in an
                                          // unexpected way
constexpr int ZIP_ENGINE_TEMP_FILE = 10;  // writing the scratch file of compressed data failed
constexpr int ZIP_ENGINE_READ = 11;       // an input file could not be read, or changed
constexpr int ZIP_ENGINE_WRITE = 14;      // the archive could not be written or moved into place
constexpr int ZIP_ENGINE_CREATE = 15;     // the archive could not be created
constexpr int ZIP_ENGINE_ARGUMENTS = 16;  // a bad request: a name that cannot be stored, a name
                                          // stored twice, a level out of range
constexpr int ZIP_ENGINE_OPEN = 18;       // an input file could not be opened

// A file as it was when it was chosen for packing.
struct ZIP_FILE_IDENTITY {
  dev_t device = 0;
  ino_t inode = 0;
};

// What to pack.
struct ZIP_PACK_REQUEST {
  std::string archive;             // path of the archive to write
  std::vector<std::string> files;  // the input files, in the order they are stored
  bool bare_names = true;          // store each file under its last component only; otherwise
                                   // under the relative path given (leading "/" and "./" dropped)
  int level = 9;                   // 0: store every member; 1 to 9: deflate effort, as zip's -1..-9
  // true: the archive is created under its own name with O_CREAT | O_EXCL | O_NOFOLLOW (the
  // caller has removed any file of that name) and removed again when packing fails. false: it
  // is written under a temporary sibling name and renamed over any file of its name at the end.
  bool exclusive = false;
  // When not empty, one per file: the name it is stored under, in place of its path (the same
  // rules applied to it).
  std::vector<std::string> stored_names;
  // When not empty, one per file: what it was when chosen. Such a file is opened without
  // following a final link and packed only when it is still a regular file of that device and
  // inode; otherwise it is left out (a line on standard error), as is one that is gone.
  std::vector<ZIP_FILE_IDENTITY> identities;
};

// Each input file is stored under its name, deflated when that makes it smaller and stored
// otherwise, with its modification time (exactly, in an extended-timestamp field) and its mode
// bits; zip64 records are written where a size, an offset or the member count needs them.
// Directories and special files among the inputs are passed over; an input is opened without
// waiting (a FIFO swapped in is never waited on) and left out with "zip warning: left out: not
// the regular file selected (<path>)" when it is no longer a regular file; the same file named
// twice is stored once. With no file to store, the archive is a valid empty archive.
// Returns ZIP_ENGINE_OK. On a failure it prints "zip I/O error: <reason>" (for input/output
// failures) and "zip error: <what> (<detail>)" on standard error, removes its partial output,
// releases what it holds and returns the status above: the engines print their lines and
// return, the caller decides what follows (as unzip_engine_extract does).
int zip_engine_pack(const ZIP_PACK_REQUEST& request);
