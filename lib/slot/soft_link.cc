// Soft-link resolution: one line of the logical file is read and scanned for the element. The
// read never blocks, whatever the logical name turns out to be.
#include "lib/slot/soft_link.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/text/text_helpers.h"

namespace {

constexpr char kSoftLinkTag[] = "<soft_link>";
constexpr int kLineBytes = 512;

// Reads the first line (up to kLineBytes - 1 bytes, with its newline) of a soft-link candidate
// into line, terminated. Only a regular file can be a soft-link file: a symbolic link, a FIFO,
// a device or a directory is not read at all (opening a FIFO would wait for a writer, reading it
// would take data meant for someone else, and a device may never end), and the open does not
// follow a link swapped in after the check. False when nothing was read.
bool read_first_line(const char* logical, char* line) {
  struct stat st;
  if (lstat(logical, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = open(logical, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < kLineBytes - 1) {
      ssize_t n = read(fd, line + got, kLineBytes - 1 - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const bool line_ends = memchr(line + got, '\n', static_cast<size_t>(n)) != nullptr;
      got += static_cast<size_t>(n);
      if (line_ends) break;
    }
  }
  close(fd);
  if (got == 0) return false;
  const char* newline = static_cast<const char*>(memchr(line, '\n', got));
  line[newline != nullptr ? static_cast<size_t>(newline - line) + 1 : got] = '\0';
  return true;
}

}  // namespace

int vorna_physical_name(const char* logical, std::string& physical) {
  if (logical == nullptr) return ERR_NULL;
  physical = logical;
  char line[kLineBytes];
  if (read_first_line(logical, line)) extract_tag_text(line, kSoftLinkTag, physical);
  return 0;
}

int vorna_physical_name(const char* logical, char* physical, int size) {
  if (logical == nullptr || physical == nullptr || size <= 0) return ERR_NULL;
  if (physical != logical) bounded_copy(physical, logical, static_cast<size_t>(size));
  char line[kLineBytes];
  if (read_first_line(logical, line)) extract_tag_text(line, kSoftLinkTag, physical, size);
  return 0;
}
