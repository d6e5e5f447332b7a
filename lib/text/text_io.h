// TEXT_IO: the one text stream of the system, a view (owning nothing) on a FILE stream, an MFILE
// or in-memory text. The XML scanner reads characters through it; the record writers print
// through it. Output goes to mf, else f, else the caller's buffer; input comes from f, else rbuf.
#pragma once

#include <cstdio>

struct MFILE;

struct TEXT_IO {
  MFILE* mf;         // output MFILE, null when not used
  char* wbuf;        // caller's output buffer (set only by init_write_buffer)
  int wlen;          // size of wbuf in bytes
  const char* rbuf;  // position in a NUL-terminated input text; advances as characters are read
  FILE* f;           // stream, null when not used; the caller opens and closes it

  TEXT_IO();

  void init_file(FILE* stream);
  void init_mfile(MFILE* mfile);
  // REQUIRES: text stays alive and unchanged while this view reads it.
  void init_read_buffer(const char* text);
  // Stores an empty string in buf (when size > 0); printf then appends to it, cut off at size - 1.
  void init_write_buffer(char* buf, int size);

  // The next character: 0..255 from a stream; from memory the byte as a signed char value (so a
  // byte 0xFF reads as -1). -1 at the end, where the memory position stays put.
  int read_char();
  // Pushes back the one character just read; returns it (from a stream, ungetc's result).
  // Pushing back -1 changes nothing and returns -1.
  int unget_char(int c);
  // One line with its newline, at most size - 1 bytes, terminated; null at the end. From a stream
  // this is fgets (the rest of a long line comes with the next call, a last line without newline
  // is delivered); from memory a last line without newline is not delivered and the rest of a
  // line that does not fit is dropped.
  char* read_line(char* buf, int size);
  // The underlying formatter's count (MFILE::vprintf, vfprintf or vsnprintf); output to the write
  // buffer is appended at its current end and cut off when it does not fit.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // True when there is no stream; otherwise feof of the stream.
  bool is_eof();
};
