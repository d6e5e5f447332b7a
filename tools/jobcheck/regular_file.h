// Opening a file that the checker reads only when it is a regular file: a FIFO or a device at a
// name from job.xml must not block the check or feed it endless bytes.
#pragma once

#include <cstdio>
#include <string>

// The file opened for reading ("rb"), or null when it cannot be opened or is not a regular file.
FILE* open_regular_file(const std::string& path);
