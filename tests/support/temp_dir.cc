/*
 * Makes scratch directories that live as long as their TempDir, and fills and reads files in them.
 * write, read and exists resolve names through file(). ScopedCwd moves the whole process, so
 * nested ones must end in reverse order.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vorna_test {

namespace {

// Returns 0 even when a removal fails, since any other value would stop the nftw walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vorna-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// FTW_DEPTH visits contents before their directory, which must be empty to be removed; FTW_PHYS
// keeps the walk from following links out of the tree.
TempDir::~TempDir() { nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void TempDir::write(const std::string& name, const std::string& contents, int mode) const {
  std::string p = file(name);
  // open applies the umask, and ignores mode for an existing file, hence the fchmod at the end:
  // 0666 under umask 022 would otherwise give 0644.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + p);
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
}

std::string TempDir::read(const std::string& name) const { return read_file(file(name)); }

bool TempDir::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling one counts as existing.
  return ::lstat(file(name).c_str(), &st) == 0;
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  char buf[4096];
  // old_ stays empty when getcwd fails, and the destructor then changes nothing.
  if (getcwd(buf, sizeof buf)) old_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot enter " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) {
    // Nothing sensible to do in a destructor; the next test starts in its own process.
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

FILE* stream_with(const std::string& bytes) {
  FILE* f = tmpfile();
  if (f) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
  }
  return f;
}

}  // namespace vorna_test
