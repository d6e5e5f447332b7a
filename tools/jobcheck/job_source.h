// The bytes of a job file as the checker holds them beside the wrapper's scanner: the scanner
// reads the file through its own stream, and these bytes turn the stream's offsets into line
// numbers and let a finding quote what was written.
#pragma once

#include <string>
#include <vector>

struct JOB_SOURCE {
  std::string bytes;
  std::vector<long> line_starts;  // offset of the first byte of each line

  // Reads the whole file. 0; -108 when it cannot be opened or read.
  int read(const std::string& path);

  // 1-based line of the byte at offset (offsets past the end give the last line).
  int line_at(long offset) const;
  // Where the scanner's next item begins when it resumes at offset: after ASCII white space and
  // comments, which it drops. The size of the file when only those remain (or a comment is open).
  long item_start(long offset) const;
  // True when offset is the end of the file, or only white space and comments follow it.
  bool only_blank_after(long offset) const;
  // bytes[from, to), clamped to the file.
  std::string slice(long from, long to) const;
};

// text cut to at most max bytes, with "..." when it was cut, and line breaks shown as blanks, for
// quoting in a one-line finding.
std::string quoted(const std::string& text, size_t max = 60);
