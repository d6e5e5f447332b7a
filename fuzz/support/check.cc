// The kept report stream: a duplicate of descriptor 2 taken during static construction, before
// libFuzzer's -close_fd_mask replaces stderr.
#include "fuzz/support/check.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

const int report_fd = dup(2);

}  // namespace

void fuzz_report(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  if (write(report_fd >= 0 ? report_fd : 2, text, len) < 0) return;
}

void fuzz_check_failed(const char* condition, const char* file, int line) {
  fuzz_report("fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}
