// The lock file with which one process at a time holds a directory (the runtime's slot lock).
// The lock is an advisory fcntl record lock, held while the descriptor is open and freed by
// the kernel when the process ends; nothing is ever written to the file.
#pragma once

struct LOCK_FILE {
  int fd = -1;          // the open lock file, -1 when none is open
  bool locked = false;  // true from a successful acquire until release

  LOCK_FILE() = default;
  // Closes an open descriptor (which frees the lock) and leaves the file in place.
  ~LOCK_FILE();
  LOCK_FILE(const LOCK_FILE&) = delete;
  LOCK_FILE& operator=(const LOCK_FILE&) = delete;

  // Opens the file (created with mode 0664, close-on-exec; never through a symbolic link, and
  // only a regular file: anything else at path gives -121) unless already open, and takes a
  // write lock over all of it without waiting. When the locked file is no longer the one at
  // path (its holder deleted it on release, perhaps another process made a new one), the file
  // at path is opened and locked instead. 0; -121 when the file does not open (fd stays -1);
  // -154 when another process holds the lock (fd stays open: a later acquire retries on it).
  int acquire(const char* path);

  // When locked, deletes the file at path and then closes the descriptor; otherwise just
  // closes it. Clears locked. Always 0.
  int release(const char* path);
};
