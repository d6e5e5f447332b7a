/*
 * Lends descriptor 2 to a memory file while a callback runs, then reads that file back; two
 * helpers count newlines and track credential nesting.
 */
#include "fuzz/support/log_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fuzz/support/check.h"

std::string fuzz_capture_stderr(const std::function<void()>& body) {
  static const int log_fd = memfd_create("fuzz_log", MFD_CLOEXEC);
  FUZZ_REQUIRE(log_fd >= 0);
  FUZZ_REQUIRE(ftruncate(log_fd, 0) == 0);
  std::fflush(stderr);
  const int saved = dup(2);
  FUZZ_REQUIRE(dup2(log_fd, 2) == 2);
  body();
  // Flushed before descriptor 2 is restored, or text still buffered in stderr would miss the
  // memory file.
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  } else {
    close(2);
  }
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    // Reads by explicit position, since the writes moved the shared file offset.
    ssize_t n = pread(log_fd, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

int fuzz_credential_depth(int depth, const char* tag) {
  const bool closing = tag[0] == '/';
  const char* name = closing ? tag + 1 : tag;
  const bool credential = std::strcmp(name, "authenticator") == 0 ||
                          std::strcmp(name, "http_user_passwd") == 0 ||
                          std::strcmp(name, "socks5_user_passwd") == 0;
  if (!credential) return depth;
  // A stray closing tag stays at 0; "authenticator/" matches no name, so depth is unchanged.
  if (closing) return depth > 0 ? depth - 1 : 0;
  return depth + 1;
}

size_t fuzz_count_lines(const std::string& text) {
  size_t n = 0;
  // An unterminated last line is not counted: "a\nb" gives 1.
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}
