// A stream of the C library's fopencookie over two descriptors: a line written with fprintf or
// log_line reaches both in one write(2) each (the stream is unbuffered, and the C library hands
// an unbuffered stream each formatted call whole). The stream is used only before the runtime
// starts its threads, and never between fork and exec.
#include "wrapper/early_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/base/slot_names.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"

namespace {

FILE* own_stderr = nullptr;  // the process's stream while the early one stands in
int log_fd = -1;

ssize_t write_both(void*, const char* data, size_t size) {
  vorna_write_all(STDERR_FILENO, data, size);
  vorna_write_all(log_fd, data, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

void early_log_start() {
  if (own_stderr != nullptr) return;
  log_fd = vorna_open_own_fd(SLOT_STDERR_FILE, true);
  if (log_fd < 0) return;
  cookie_io_functions_t functions = {nullptr, write_both, nullptr, nullptr};
  FILE* both = fopencookie(nullptr, "w", functions);
  if (both == nullptr) {
    close(log_fd);
    log_fd = -1;
    return;
  }
  setvbuf(both, nullptr, _IONBF, 0);
  fflush(stderr);
  own_stderr = stderr;
  stderr = both;
}

void early_log_end() {
  if (own_stderr == nullptr) return;
  FILE* both = stderr;
  stderr = own_stderr;
  own_stderr = nullptr;
  fclose(both);
  close(log_fd);
  log_fd = -1;
}
