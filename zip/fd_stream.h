// An open file descriptor as the ZIP container library's file: its reader and writer do all their
// input and output through positioned reads and writes on a descriptor that the engine opened
// itself (exclusively, without following links, as each engine needs), never by a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FD_STREAM {
  int fd = -1;            // owned by the caller, who also closes it
  uint64_t position = 0;  // where the library reads or writes next
  int error = 0;          // errno of the first failed read, write or seek; 0 while all went well
  // The library reads headers a byte or two at a time, going back and forth between the central
  // directory and the members' local headers: small reads are served from two blocks of the file
  // read ahead, the one used last kept when the other is refilled (a write drops both).
  struct CACHE_BLOCK {
    std::vector<unsigned char> data;
    uint64_t start = 0;
  };
  CACHE_BLOCK cache[2];
  int cache_last = 0;  // the block used last
  // The library writes a member's header a field at a time and goes back to patch its sizes:
  // writes are gathered in one block of the file (pending_start on) and written when the next
  // write lands outside it, when it is full, before any read or size query, and at close.
  std::vector<unsigned char> pending;
  uint64_t pending_start = 0;
};

// Writes what is gathered; false (with error set) when that fails.
bool fd_stream_flush(FD_STREAM* stream);

// Reads up to size bytes at offset, through the read-ahead blocks when the read is small; fewer
// only at the end of the file or on error (then error is set). Leaves position alone.
size_t fd_stream_read(FD_STREAM* stream, uint64_t offset, unsigned char* buffer, size_t size);

// The library's writer (a zipFile) over a new, empty stream; null when it cannot be set up.
void* fd_stream_open_writer(FD_STREAM* stream);

// The library's reader (an unzFile) over a stream holding an archive; null when the end of
// central directory record cannot be found or read.
void* fd_stream_open_reader(FD_STREAM* stream);
