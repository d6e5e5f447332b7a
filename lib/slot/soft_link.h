// Logical to physical file names. The client puts soft-link files into the slot directory: small
// text files whose first line holds "<soft_link>physical path</soft_link>", usually pointing into
// the project directory. Resolution never fails for a missing or unreadable file: the logical name
// is then used as it is, and the later open of that name reports the problem.
#pragma once

#include <string>

// Sets physical to the text of the "<soft_link>" element on the first line (at most 511 bytes)
// of the file named logical, trimmed and entity-decoded (at most 1023 bytes); to logical itself
// when that is a symbolic link (the system follows it), anything but a regular file (a FIFO or
// device is used as it is, without being opened), or when the file is missing, empty, or its
// first line holds no complete element. Never blocks. 0; -116 when logical is null (physical
// unchanged).
int vorna_physical_name(const char* logical, std::string& physical);

// The same into a buffer of size bytes: truncated to size - 1 bytes and always terminated.
// 0; -116 when logical or physical is null or size is not positive (physical unchanged).
int vorna_physical_name(const char* logical, char* physical, int size);
