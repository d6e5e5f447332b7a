/*
 * Replaces a file by filling a temporary and renaming it over the target. vorna_replace_file
 * passes its own filler to vorna_replace_file_by, which clears the temporary's name, runs the
 * filler and hands over to rename_into_place. For a durable replacement the order matters: the
 * file is synced before the rename, its directory after.
 */
#include "lib/system/file_writes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "lib/base/error_codes.h"
#include "lib/system/file_services.h"

bool vorna_write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so the caller would otherwise read a stale one.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    // After 3 of 10 bytes, p stands 3 further on and 7 remain for the next round.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// The directory entry of a rename is on disk only once its directory is synced.
void sync_directory_of(const char* path) {
  std::string dir = path;
  size_t slash = dir.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int rename_into_place(const char* path, const char* temp, const REPLACE_OPTIONS& options) {
  int result = 0;
  if (options.retry_rename) {
    result = vorna_rename(temp, path);
  } else if (std::rename(temp, path) != 0) {
    result = ERR_RENAME;
  }
  if (result != 0) {
    unlink(temp);
    return result;
  }
  if (options.durable) sync_directory_of(path);
  return 0;
}

}  // namespace

int vorna_replace_file(const char* path, const char* temp, const std::string& contents,
                       const REPLACE_OPTIONS& options) {
  return vorna_replace_file_by(path, temp, options, [&](const char* name) {
    // Starting at 0600 keeps other users out until fchmod, which ignores the umask, sets the final
    // bits.
    const mode_t create_mode = options.exact_mode ? 0600 : options.mode;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    if (fd < 0) return ERR_FOPEN;
    bool ok = vorna_write_all(fd, contents.data(), contents.size());
    if (ok && options.exact_mode) ok = fchmod(fd, options.mode) == 0;
    if (ok && options.durable) ok = fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) return 0;
    // The exclusive open succeeded, so this entry is ours to remove.
    unlink(name);
    return ERR_WRITE;
  });
}

int vorna_replace_file_by(const char* path, const char* temp, const REPLACE_OPTIONS& options,
                          const std::function<int(const char* temp)>& fill) {
  // unlink removes a link itself, never what it names, and never a directory: the exclusive
  // creation then fails on whatever is left.
  unlink(temp);
  int result = fill(temp);
  if (result != 0) return result;
  return rename_into_place(path, temp, options);
}
