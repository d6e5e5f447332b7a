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
  // The library reads headers a byte or two at a time: small reads are served from one block of
  // the file read ahead (a write through the stream drops it).
  std::vector<unsigned char> cache;
  uint64_t cache_start = 0;
};

// The library's writer (a zipFile) over a new, empty stream; null when it cannot be set up.
void* fd_stream_open_writer(FD_STREAM* stream);

// The library's reader (an unzFile) over a stream holding an archive; null when the end of
// central directory record cannot be found or read.
void* fd_stream_open_reader(FD_STREAM* stream);
