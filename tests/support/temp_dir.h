// Scratch directories for tests: a fresh directory per test, removed with everything in it.
#pragma once

#include <cstdio>
#include <string>

namespace vorna_test {

// A fresh directory from mkdtemp below $TMPDIR (or /tmp); removed recursively on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const;
  // Writes (replaces) a file below the directory with the given contents and mode.
  void write(const std::string& name, const std::string& contents, int mode = 0644) const;
  // The whole contents of a file below the directory; "" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// A temporary stream (tmpfile) holding `bytes`, positioned at the start; null when none could be
// made. The caller closes it.
FILE* stream_with(const std::string& bytes);

// Enters a directory for the lifetime of the object and goes back on destruction.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string old_;
};

// Reads a whole file; "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace vorna_test
