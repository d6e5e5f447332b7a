// The one entry through which the system creates and extracts ZIP archives. It turns a request
// into the typed request of the zip or unzip engine (zip/zip_engine.h, zip/unzip_engine.h) and
// runs the engine in this process.
#pragma once

#include <string>
#include <vector>

// Operation codes: 1 creates; any other value (0 is used) extracts.
constexpr int ARCHIVE_CREATE = 1;
constexpr int ARCHIVE_EXTRACT = 0;

// ARCHIVE_CREATE: replaces any file of the archive's name by a new archive of the listed files,
// each stored under its bare name, deflated at the highest level (stored when that does not
// shrink it); an empty or null list gives a valid empty archive. Silent on success.
// ARCHIVE_EXTRACT: extracts every member below the list's one entry (the target directory) or,
// with an empty or null list, the working directory, replacing files of the same names.
// Returns 0 on success; 2 when the archive to extract does not exist (nothing is called);
// 1 when the extraction list has more than one entry or the archive name is null; otherwise
// the engine's non-zero status (zip/unzip_engine.h, zip/zip_engine.h), after the engine's own
// "unzip error:" or "zip error:" line.
int vorna_zip(int operation, const char* archive_name, const std::vector<std::string>* list);
