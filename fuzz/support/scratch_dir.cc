// Scratch directories for the fuzz targets: made once per process, emptied after every input,
// removed at exit. Failures here are the harness's own and end the run at once (abort), so they
// are never mistaken for an input that passed.
#include "fuzz/support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "fuzz/support/check.h"
#include "lib/system/file_writes.h"

namespace {

[[noreturn]] void harness_failure(const char* what, const std::string& path) {
  fuzz_report("fuzz harness: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::abort();
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) harness_failure("cannot make", path);
}

// Removes the contents of the directory open as dir_fd; closes it.
void clear_fd(int dir_fd, const std::string& shown) {
  DIR* d = fdopendir(dir_fd);
  if (d == nullptr) {
    close(dir_fd);
    harness_failure("cannot list", shown);
  }
  // Names first, removal after: unlinking while readdir walks the same stream may skip entries.
  std::set<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.insert(e->d_name);
    }
  }
  for (const std::string& name : names) {
    const std::string path = shown + "/" + name;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      harness_failure("cannot stat", path);
    }
    if (S_ISDIR(st.st_mode)) {
      // Extracted directories may carry modes that forbid listing them; the tree is ours.
      fchmodat(dirfd(d), name.c_str(), 0700, 0);
      int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub < 0) harness_failure("cannot open", path);
      clear_fd(sub, path);
      if (unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR) != 0) harness_failure("cannot remove", path);
    } else if (unlinkat(dirfd(d), name.c_str(), 0) != 0) {
      harness_failure("cannot remove", path);
    }
  }
  closedir(d);
}

std::set<std::string> list_dir(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) harness_failure("cannot list", dir);
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.insert(e->d_name);
    }
  }
  closedir(d);
  return names;
}

void check_level(const std::string& dir, std::set<std::string> allowed) {
  for (const std::string& name : list_dir(dir)) {
    if (allowed.count(name) == 0) {
      fuzz_report("fuzz harness: '%s/%s' appeared outside the scratch directory\n", dir.c_str(),
                  name.c_str());
      std::abort();
    }
  }
}

FUZZ_SCRATCH* the_scratch = nullptr;
int home_fd = -1;  // the working directory to return to

void remove_tree_at_exit() {
  if (the_scratch == nullptr) return;
  int fd = open(the_scratch->parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    clear_fd(fd, the_scratch->parent);
    rmdir(the_scratch->parent.c_str());
  }
}

}  // namespace

const FUZZ_SCRATCH& fuzz_scratch() {
  if (the_scratch != nullptr) return *the_scratch;
  // The harness, unlike the system, takes TMPDIR: scripts/fuzz.sh points it into build-fuzz/, so
  // the tree of a run that crashed (no exit handlers then) is removed with the next run.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp") + "/vorna-fuzz-XXXXXX";
  if (mkdtemp(&tmpl[0]) == nullptr) harness_failure("cannot make", tmpl);
  the_scratch = new FUZZ_SCRATCH;
  the_scratch->parent = tmpl;
  make_dir(the_scratch->parent + "/guard");
  make_dir(the_scratch->parent + "/guard/inner");
  the_scratch->scratch = the_scratch->parent + "/guard/inner/scratch";
  make_dir(the_scratch->scratch);
  std::atexit(remove_tree_at_exit);
  return *the_scratch;
}

void fuzz_enter_scratch() {
  const FUZZ_SCRATCH& s = fuzz_scratch();
  if (home_fd < 0) {
    home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_fd < 0) harness_failure("cannot open", ".");
  }
  if (chdir(s.scratch.c_str()) != 0) harness_failure("cannot enter", s.scratch);
}

void fuzz_leave_scratch() {
  if (home_fd < 0 || fchdir(home_fd) != 0) harness_failure("cannot return to", "the first directory");
}

void fuzz_clear_dir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) harness_failure("cannot open", dir);
  clear_fd(fd, dir);
}

void fuzz_check_no_escape(const std::string& allowed_in_parent) {
  const FUZZ_SCRATCH& s = fuzz_scratch();
  std::set<std::string> allowed = {"guard"};
  std::stringstream names(allowed_in_parent);
  for (std::string name; std::getline(names, name, '/');) {
    if (!name.empty()) allowed.insert(name);
  }
  check_level(s.parent, allowed);
  check_level(s.parent + "/guard", {"inner"});
  check_level(s.parent + "/guard/inner", {"scratch"});
}

void fuzz_write_file(const std::string& path, const unsigned char* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (fd < 0) harness_failure("cannot create", path);
  if (!vorna_write_all(fd, data, size)) harness_failure("cannot write", path);
  if (close(fd) != 0) harness_failure("cannot close", path);
}
