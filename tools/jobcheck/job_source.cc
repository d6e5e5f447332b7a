// Offsets to lines, and the scanner's rules for what lies between two items (white space, and
// comments from "<!--" to "-->"), repeated here only to find where an item starts.
#include "tools/jobcheck/job_source.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// The scanner's white space: ASCII only; bytes of 128 and above are ordinary characters.
bool is_space(unsigned char c) { return c < 128 && std::isspace(c); }

}  // namespace

int JOB_SOURCE::read(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -108;
  bytes.clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return -108;
  line_starts.assign(1, 0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') line_starts.push_back(static_cast<long>(i) + 1);
  }
  return 0;
}

int JOB_SOURCE::line_at(long offset) const {
  auto it = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  return static_cast<int>(it - line_starts.begin());
}

long JOB_SOURCE::item_start(long offset) const {
  const long size = static_cast<long>(bytes.size());
  long p = std::max(0L, offset);
  for (;;) {
    while (p < size && is_space(static_cast<unsigned char>(bytes[p]))) ++p;
    if (bytes.compare(p, 4, "<!--") != 0) return std::min(p, size);
    size_t end = bytes.find("-->", p + 4);
    if (end == std::string::npos) return size;
    p = static_cast<long>(end) + 3;
  }
}

bool JOB_SOURCE::only_blank_after(long offset) const {
  return item_start(offset) >= static_cast<long>(bytes.size());
}

std::string JOB_SOURCE::slice(long from, long to) const {
  const long size = static_cast<long>(bytes.size());
  from = std::clamp(from, 0L, size);
  to = std::clamp(to, from, size);
  return bytes.substr(from, to - from);
}

std::string quoted(const std::string& text, size_t max) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (out.size() > max) out = out.substr(0, max) + "...";
  return "\"" + out + "\"";
}
