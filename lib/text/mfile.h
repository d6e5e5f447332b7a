// MFILE: a growable in-memory output buffer that is written to its stream in one piece, then
// flushed and synced. It is the third output back end of TEXT_IO. When memory runs out an
// operation writes one line to standard error and ends the process with status 1.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct MFILE {
  char* buf;  // heap buffer owned by the MFILE, NUL-terminated after every operation; may be null
  int len;    // number of content bytes in buf
  FILE* f;    // stream opened by open, owned and closed by close; null until open

  // Allocates a 65,536-byte buffer.
  MFILE();
  ~MFILE();
  MFILE(const MFILE&) = delete;
  MFILE& operator=(const MFILE&) = delete;

  // Opens path with vorna_open_file (retries included). 0, or -108 when it does not open.
  int open(const char* path, const char* mode);
  // Appends size * nitems bytes; returns nitems.
  uint64_t write(const void* data, uint64_t size, uint64_t nitems);
  // Appends the formatted text. The formatter's count, or -1 (with three lines on standard error
  // and the buffer unchanged) when the text would be 100,000 bytes or longer.
  int vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends text without its terminator; returns its length.
  int puts(const char* text);
  // Appends one byte; returns it as a signed char value.
  int _putchar(int c);
  // Writes the content to f and empties the buffer whatever the outcome; then fflush and fsync.
  // 0; -105 on a short write; -216 when fflush fails; -217 when fsync fails.
  // REQUIRES: open succeeded.
  int flush();
  // Flushes (result ignored) and closes the stream if open, then frees the buffer. Always 0.
  int close();
  // ftell of the stream, -1 without one.
  long tell() const;
  // Hands buf and len to the caller, who then owns the buffer (release with free). The MFILE is
  // left empty with a null buffer; the next write starts a new one.
  void take_buffer(char*& out_buf, int& out_len);
};
