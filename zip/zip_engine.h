// The archive-creation engine: called with a command line as the zip program takes it, it writes
// a new ZIP archive in the calling process. Options it understands: -j (store bare names), -0 to
// -9 (store, or deflate at that level), -q (quiet: it never prints on success anyway).
#pragma once

// Exit statuses of the creation engine (0 on success).
constexpr int ZIP_ENGINE_OK = 0;
constexpr int ZIP_ENGINE_MEMORY = 4;       // out of memory
constexpr int ZIP_ENGINE_INTERNAL = 5;     // the archive library cannot be loaded or failed
                                           // in an unexpected way
constexpr int ZIP_ENGINE_TEMP_FILE = 10;   // writing the scratch file of compressed data failed
constexpr int ZIP_ENGINE_READ = 11;        // an input file could not be read
constexpr int ZIP_ENGINE_WRITE = 14;       // the archive could not be written or moved into place
constexpr int ZIP_ENGINE_CREATE = 15;      // the archive could not be created
constexpr int ZIP_ENGINE_ARGUMENTS = 16;   // bad options, no archive name, a name stored twice
constexpr int ZIP_ENGINE_OPEN = 18;        // an input file could not be opened

// argv: "zip", options ("-j9q"), the archive, then the input files. Each input file is stored
// under its name (its last component with -j), deflated when that makes it smaller and stored
// otherwise, with its modification time and mode bits. Directories and special files among the
// inputs are passed over. With no file to store, the archive is a valid empty archive.
// Returns ZIP_ENGINE_OK. On a fatal error it prints "zip I/O error: <reason>" (for input/output
// failures) and "zip error: <what> (<detail>)" on standard error, removes its partial output and
// ends the process with exit(<status above>): the caller does not regain control.
int zip_engine_main(int argc, char** argv);
