/*
 * Points descriptor 2 at an unnamed temporary file while a callback runs, then restores it and
 * reads the file back from the start.
 */
#include "tools/jobcheck/stderr_capture.h"

#include <unistd.h>

#include <cstdio>

std::string capture_stderr(const std::function<void()>& body) {
  // Text buffered earlier must reach the old target before the switch.
  std::fflush(stderr);
  FILE* sink = std::tmpfile();
  int saved = sink ? dup(STDERR_FILENO) : -1;
  if (saved < 0 || dup2(fileno(sink), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (sink) std::fclose(sink);
    body();
    return "";
  }
  body();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) text.append(buf, n);
  std::fclose(sink);
  return text;
}
