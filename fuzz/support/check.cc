// The kept report stream: a duplicate of descriptor 2 taken during static construction, before
// libFuzzer's -close_fd_mask replaces stderr.
#include "fuzz/support/check.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/base/format_text.h"
#include "lib/system/file_writes.h"

namespace {

const int report_fd = dup(2);

}  // namespace

void fuzz_report(const char* format, ...) {
  std::string text;
  va_list ap;
  va_start(ap, format);
  const bool formatted = vorna_append_vformat(text, format, ap);
  va_end(ap);
  if (formatted) vorna_write_all(report_fd >= 0 ? report_fd : 2, text.data(), text.size());
}

void fuzz_check_failed(const char* condition, const char* file, int line) {
  fuzz_report("fuzz check failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}
