// MFILE mechanics. Each write grows the buffer to exactly what the content needs; a null buffer
// (after take_buffer or close) is replaced by a fresh one of at least 65,536 bytes. Sizes are
// checked before any arithmetic that could wrap, so a huge write is refused like a failed
// allocation instead of corrupting the heap.
#include "lib/text/mfile.h"

#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/error_codes.h"
#include "lib/system/file_services.h"

namespace {

constexpr size_t initial_size = 65536;
constexpr int vprintf_limit = 100000;

// Memory for a text ran out (or a size would wrap): as every other allocation of the tree
// (std::string, std::vector) does, the buffer's owner gets std::bad_alloc. Uncaught, it ends the
// process through std::terminate and abort, so the fatal-signal handler ends the job's
// processes; never exit(), whose static destructors would run under the runtime's thread.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// Makes room for extra more content bytes plus the terminator. False when the total does not fit
// the int length or memory runs out; the content is then unchanged.
bool mfile_grow(MFILE& m, uint64_t extra) {
  if (extra > static_cast<uint64_t>(INT_MAX) - 1 - static_cast<uint64_t>(m.len)) return false;
  size_t need = static_cast<size_t>(m.len) + static_cast<size_t>(extra) + 1;
  char* grown;
  if (m.buf) {
    grown = static_cast<char*>(realloc(m.buf, need));
  } else {
    grown = static_cast<char*>(malloc(need > initial_size ? need : initial_size));
  }
  if (!grown) return false;
  m.buf = grown;
  return true;
}

}  // namespace

MFILE::MFILE() : buf(static_cast<char*>(malloc(initial_size))), len(0), f(nullptr) {
  if (!buf) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n", 0, 0UL, 0UL);
    out_of_memory();
  }
  buf[0] = '\0';
}

MFILE::~MFILE() {
  if (f) fclose(f);
  free(buf);
}

int MFILE::open(const char* path, const char* mode) {
  f = vorna_open_file(path, mode);
  if (!f) return ERR_FOPEN;
  if (!buf) {
    buf = static_cast<char*>(malloc(initial_size));
    if (!buf) {
      fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n", len, 0UL,
              0UL);
      out_of_memory();
    }
    buf[0] = '\0';
    len = 0;
  }
  return 0;
}

uint64_t MFILE::write(const void* data, uint64_t size, uint64_t nitems) {
  bool wraps = size != 0 && nitems > UINT64_MAX / size;
  if (wraps || !mfile_grow(*this, size * nitems)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n", len,
            static_cast<unsigned long>(size), static_cast<unsigned long>(nitems));
    out_of_memory();
  }
  size_t n = static_cast<size_t>(size * nitems);
  if (n > 0) memcpy(buf + len, data, n);
  len += static_cast<int>(n);
  buf[len] = '\0';
  return nitems;
}

int MFILE::vprintf(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int k = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (k < 0 || k > vprintf_limit - 1) {
    fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
    fprintf(stderr, "ERROR: format: %s\n", format);
    fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, vprintf_limit);
    return -1;
  }
  if (!mfile_grow(*this, static_cast<uint64_t>(k))) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", len, k);
    out_of_memory();
  }
  vsnprintf(buf + len, static_cast<size_t>(k) + 1, format, args);
  len += k;
  buf[len] = '\0';
  return k;
}

int MFILE::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int k = vprintf(format, args);
  va_end(args);
  return k;
}

int MFILE::puts(const char* text) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(INT_MAX) || !mfile_grow(*this, n)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", len,
            static_cast<int>(n > static_cast<size_t>(INT_MAX) ? INT_MAX : n));
    out_of_memory();
  }
  memcpy(buf + len, text, n);
  len += static_cast<int>(n);
  buf[len] = '\0';
  return static_cast<int>(n);
}

int MFILE::_putchar(int c) {
  if (!mfile_grow(*this, 1)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", len);
    out_of_memory();
  }
  buf[len++] = static_cast<char>(c);
  buf[len] = '\0';
  return static_cast<signed char>(c);
}

int MFILE::flush() {
  size_t content = static_cast<size_t>(len);
  // Without a stream the content has nowhere to go: report it as lost rather than crash.
  bool written = f && (content == 0 || fwrite(buf, 1, content, f) == content);
  len = 0;
  if (buf) buf[0] = '\0';
  if (!written) return ERR_FWRITE;
  if (fflush(f) != 0) return ERR_FFLUSH;
  if (fsync(fileno(f)) != 0) return ERR_FSYNC;
  return 0;
}

int MFILE::close() {
  if (f) {
    flush();
    fclose(f);
    f = nullptr;
  }
  free(buf);
  buf = nullptr;
  len = 0;
  return 0;
}

long MFILE::tell() const { return f ? ftell(f) : -1; }

void MFILE::take_buffer(char*& out_buf, int& out_len) {
  out_buf = buf;
  out_len = len;
  buf = nullptr;
  len = 0;
}
