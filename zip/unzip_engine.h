// The extraction engine: called with a command line as the unzip program takes it, it extracts
// every member of a ZIP archive in the calling process. Options it understands: -o and -q
// (existing files are always replaced, and nothing is printed on success), -d<dir> or -d <dir>
// (the target directory, created when missing; default the working directory).
#pragma once

// Statuses of the extraction engine (0 on success).
constexpr int UNZIP_ENGINE_OK = 0;
constexpr int UNZIP_ENGINE_BAD_ARCHIVE = 3;   // not a ZIP archive, or a member fails its check
constexpr int UNZIP_ENGINE_MEMORY = 4;        // out of memory
constexpr int UNZIP_ENGINE_LIBRARY = 5;       // the archive library (libzip) cannot be loaded
constexpr int UNZIP_ENGINE_NO_ARCHIVE = 9;    // the archive cannot be opened
constexpr int UNZIP_ENGINE_ARGUMENTS = 10;    // bad options, no archive, member selections
constexpr int UNZIP_ENGINE_REFUSED = 12;      // a member would leave the target directory, or
                                              // is neither a regular file nor a directory
constexpr int UNZIP_ENGINE_WRITE = 50;        // a file or directory could not be written
constexpr int UNZIP_ENGINE_UNSUPPORTED = 81;  // compression method or encryption not supported

// argv: "unzip", options, the archive, options. Every member name is checked before anything is
// written: an absolute name, a ".." component, a path through an existing symbolic link, or a
// member that is a link, device or FIFO refuses the whole archive. Each file is written to a
// temporary file in its directory and renamed over the old one (a link of that name is
// replaced, never followed), with its modification time and permission bits (set-id and sticky
// bits dropped). Directory members become directories. On failure prints one "unzip error:"
// line on standard error and returns a status above; files already extracted stay.
int unzip_engine_main(int argc, char** argv);
