// The three back ends of TEXT_IO. Reading from memory never writes to the text, so one input text
// may be read by several views; writing to the caller's buffer appends at its current end.
#include "lib/text/text_io.h"

#include <cstdarg>
#include <cstring>

#include "lib/text/mfile.h"

TEXT_IO::TEXT_IO() : mf(nullptr), wbuf(nullptr), wlen(0), rbuf(nullptr), f(nullptr) {}

void TEXT_IO::init_file(FILE* stream) { f = stream; }

void TEXT_IO::init_mfile(MFILE* mfile) { mf = mfile; }

void TEXT_IO::init_read_buffer(const char* text) { rbuf = text; }

void TEXT_IO::init_write_buffer(char* buf, int size) {
  wbuf = buf;
  wlen = size;
  if (buf && size > 0) buf[0] = '\0';
}

int TEXT_IO::read_char() {
  if (f) return fgetc(f);
  if (!rbuf || *rbuf == '\0') return -1;
  return static_cast<signed char>(*rbuf++);
}

int TEXT_IO::unget_char(int c) {
  if (f) return ungetc(c, f);
  if (c == -1 || !rbuf) return -1;
  rbuf--;
  return c;
}

char* TEXT_IO::read_line(char* buf, int size) {
  if (f) return fgets(buf, size, f);
  if (!rbuf || size <= 0) return nullptr;
  const char* nl = strchr(rbuf, '\n');
  if (!nl) return nullptr;
  size_t line_len = static_cast<size_t>(nl - rbuf) + 1;
  size_t n = line_len < static_cast<size_t>(size - 1) ? line_len : static_cast<size_t>(size - 1);
  memcpy(buf, rbuf, n);
  buf[n] = '\0';
  rbuf = nl + 1;
  return buf;
}

int TEXT_IO::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result;
  if (mf) {
    result = mf->vprintf(format, args);
  } else if (f) {
    result = vfprintf(f, format, args);
  } else if (wbuf && wlen > 0) {
    size_t used = strnlen(wbuf, static_cast<size_t>(wlen));
    if (used >= static_cast<size_t>(wlen)) {
      // An unterminated buffer has no room left; writing at its end would overrun it.
      result = 0;
    } else {
      result = vsnprintf(wbuf + used, static_cast<size_t>(wlen) - used, format, args);
    }
  } else {
    result = 0;
  }
  va_end(args);
  return result;
}

bool TEXT_IO::is_eof() { return f == nullptr || feof(f) != 0; }
