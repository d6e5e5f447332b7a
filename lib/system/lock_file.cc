// Lock file over fcntl record locks. Deleting the file on release lets a stale lock file be
// told apart from a held one, but opens a race: a process may lock a file that its holder is
// just deleting, and a third one then creates and locks a new file at the same path. So acquire
// checks, after locking, that its descriptor still names the file at the path, and release
// deletes the file while still holding the lock.
#include "lib/system/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/base/error_codes.h"
#include "lib/system/file_services.h"

namespace {

constexpr mode_t kLockFileMode = 0664;
// Each round needs another process to delete and recreate the file between our lock and our
// check; more rounds than this mean something is churning the file, and we report it as held.
constexpr int kMaxLockRounds = 8;

// lstat: a symbolic link put at the path in the meantime is not the file we hold.
bool names_file_at(int fd, const char* path) {
  struct stat open_st, path_st;
  if (fstat(fd, &open_st) != 0 || lstat(path, &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

// Opens (or creates) the lock file, never through a symbolic link and never anything but a
// regular file: a planted link would have us create or lock a file outside the slot, and a
// FIFO would block the open. -1 when refused or when the open fails.
int open_lock_file(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  int fd = open(path, O_CREAT | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kLockFileMode);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool try_lock(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fcntl(fd, F_SETLK, &fl) == 0;
}

}  // namespace

LOCK_FILE::~LOCK_FILE() {
  if (fd >= 0) close(fd);
}

int LOCK_FILE::acquire(const char* path) {
  for (int round = 0; round < kMaxLockRounds; ++round) {
    if (fd < 0) {
      fd = open_lock_file(path);
      if (fd < 0) return ERR_OPEN;
    }
    if (!try_lock(fd)) return ERR_FCNTL;
    if (names_file_at(fd, path)) {
      locked = true;
      return 0;
    }
    // A lock on a file nobody else will open again protects nothing; closing drops it.
    close(fd);
    fd = -1;
  }
  return ERR_FCNTL;
}

int LOCK_FILE::release(const char* path) {
  // Delete before closing: a waiting process that gets the lock once we close must find the
  // file gone, not lock a file that is deleted right after its check.
  if (locked) vorna_delete_file(path);
  if (fd >= 0) close(fd);
  fd = -1;
  locked = false;
  return 0;
}
