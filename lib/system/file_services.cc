// File services over POSIX calls. Failed opens, deletions and renames are retried after random
// pauses drawn from the process's rand() sequence, because the client or a virus scanner may hold
// a file for a moment. Retry windows run on the monotonic clock, so setting the host's clock
// neither stalls nor cuts them.
#include "lib/system/file_services.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/base/time_util.h"

extern "C" char** environ;

char vorna_failed_file[4096] = "";

namespace {

constexpr int kOpenRetries = 5;
constexpr double kRetryWindowS = 5.0;
constexpr size_t kCopyBufferBytes = 65536;
constexpr size_t kPathBytes = 4096;
constexpr mode_t kDirMode = 0771;
constexpr char kMvPath[] = "/bin/mv";

// A uniform draw from [0, 1] out of the shared rand() sequence.
double random_fraction() { return static_cast<double>(rand()) / 2147483647.0; }

double monotonic_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The mode with glibc's 'e' added, so the descriptor is close-on-exec from the moment it exists:
// the main thread may fork a task while the timer thread is opening a file. A mode that does not
// fit, or that carries a ",ccs=" suffix, is used as it is (the fcntl after the open still runs).
const char* cloexec_mode(const char* mode, char* buf, size_t size) {
  size_t len = strlen(mode);
  if (len + 2 > size || strchr(mode, ',') != nullptr) return mode;
  memcpy(buf, mode, len);
  buf[len] = 'e';
  buf[len + 1] = '\0';
  return buf;
}

// Runs "/bin/mv -- old new" with its standard streams on /dev/null (this module never writes to
// standard error, and mv's complaints would land in the job's log) and waits for that child
// alone: a wait for any child could reap a task whose status the job runner is waiting for.
bool run_mv(const char* old_path, const char* new_path) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  pid_t pid = -1;
  if (ok) {
    char* const argv[] = {const_cast<char*>("mv"), const_cast<char*>("--"), const_cast<char*>(old_path),
                          const_cast<char*>(new_path), nullptr};
    ok = posix_spawn(&pid, kMvPath, &actions, nullptr, argv, environ) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the whole of in into out. 0 at the end of the input; -104 when a read fails, -105 when a
// write is short, -101 when the buffer cannot be had.
int copy_stream(FILE* in, FILE* out) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyBufferBytes]);
  if (!buf) return ERR_MALLOC;
  for (;;) {
    size_t n = fread(buf.get(), 1, kCopyBufferBytes, in);
    if (n == 0) return ferror(in) ? ERR_FREAD : 0;
    if (fwrite(buf.get(), 1, n, out) != n) return ERR_FWRITE;
  }
}

// Gives a regular destination file the owner, group and mode bits of the file that was read.
// Best effort: an unprivileged process cannot give a file away, and that is no failure. A device
// or pipe given as destination keeps its own attributes.
void copy_attributes(FILE* in, FILE* out) {
  struct stat from, to;
  if (fstat(fileno(in), &from) != 0 || fstat(fileno(out), &to) != 0) return;
  if (!S_ISREG(to.st_mode)) return;
  // chown first: it may clear set-id bits, which fchmod then sets as the source has them.
  if (fchown(fileno(out), from.st_uid, from.st_gid) != 0) {
  }
  if (fchmod(fileno(out), from.st_mode & 07777) != 0) {
  }
}

}  // namespace

FILE* vorna_open_file(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (strchr(mode, 'r') != nullptr && !vorna_path_exists(path)) return nullptr;

  char mode_buf[16];
  const char* open_mode = cloexec_mode(mode, mode_buf, sizeof mode_buf);
  FILE* f = fopen(path, open_mode);
  for (int retry = 0; f == nullptr && retry < kOpenRetries; ++retry) {
    // Only an interrupted open is worth another try; any other failure is reported after the
    // one pause, with the open's errno (the pause must not replace it).
    int open_errno = errno;
    vorna_sleep_for(random_fraction());
    errno = open_errno;
    if (open_errno != EINTR) return nullptr;
    f = fopen(path, open_mode);
  }
  if (f == nullptr) return nullptr;
  fcntl(fileno(f), F_SETFD, FD_CLOEXEC);
  return f;
}

namespace {

// The descriptor's file status flags without O_NONBLOCK: it was there only so that the open
// itself could not wait on a FIFO, and a regular file is read and written the same without it.
void clear_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Closes fd and returns -1 with errno set to error.
int refuse_fd(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

int vorna_open_own_fd(const char* path, bool append) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Judged before the open too, so that no device or FIFO is ever opened; the check after the
  // open catches an entry swapped in between.
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return -1;
    }
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  int fd = open(path, flags, 0666);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0) return refuse_fd(fd, errno);
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return refuse_fd(fd, EINVAL);
  clear_nonblocking(fd);
  // Emptied only now: O_TRUNC would have emptied whatever the name led to before the checks.
  if (!append && ftruncate(fd, 0) != 0) return refuse_fd(fd, errno);
  return fd;
}

FILE* vorna_open_own_file(const char* path, const char* mode) {
  if (mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string m = mode;
  bool append;
  if (m == "w" || m == "wb") {
    append = false;
  } else if (m == "a" || m == "ab") {
    append = true;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  int fd = vorna_open_own_fd(path, append);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, append ? "a" : "w");
  if (f == nullptr) close(fd);
  return f;
}

FILE* vorna_create_own_file(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return nullptr;
    }
    // unlink removes a symbolic link itself, never what it names.
    if (unlink(path) != 0 && errno != ENOENT) return nullptr;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) close(fd);
  return f;
}

FILE* vorna_open_regular_file(const char* path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    if (path == nullptr) errno = EINVAL;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refuse_fd(fd, EINVAL);
    return nullptr;
  }
  clear_nonblocking(fd);
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) close(fd);
  return f;
}

bool vorna_path_exists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

bool vorna_path_is_dir(const char* path) {
  struct stat st;
  return path != nullptr && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool vorna_path_is_link(const char* path) {
  struct stat st;
  return path != nullptr && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int vorna_path_size(const char* path, double& size) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) return ERR_NOT_FOUND;
  size = static_cast<double>(st.st_size);
  return 0;
}

int vorna_make_dir(const char* path) {
  if (vorna_path_is_dir(path)) return 0;
  if (path == nullptr || mkdir(path, kDirMode) != 0) return ERR_MKDIR;
  // Set the mode on the new directory itself instead of clearing the umask: the umask belongs to
  // the whole process, and the timer thread may be creating files meanwhile.
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, kDirMode);
    close(fd);
  }
  return 0;
}

namespace {

// Empties the directory open at dir_fd (which it closes) entry by entry; false when something
// stayed.
bool empty_directory(int dir_fd) {
  DIR* dir = fdopendir(dir_fd);
  if (dir == nullptr) {
    close(dir_fd);
    return false;
  }
  bool emptied = true;
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (unlinkat(dirfd(dir), name, 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      emptied = false;
      continue;
    }
    // O_NOFOLLOW: what is opened is the directory entry itself, never a link's target.
    int child = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !empty_directory(child) || unlinkat(dirfd(dir), name, AT_REMOVEDIR) != 0)
      emptied = false;
  }
  closedir(dir);
  return emptied;
}

}  // namespace

int vorna_remove_tree(const char* path) {
  if (!vorna_path_is_dir(path)) return 0;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return vorna_path_is_dir(path) ? ERR_RMDIR : 0;
  bool emptied = empty_directory(fd);
  if (!emptied || rmdir(path) != 0) return ERR_RMDIR;
  return 0;
}

int vorna_copy_file(const char* source, const char* destination) {
  FILE* in = vorna_open_file(source, "r");
  if (in == nullptr) return ERR_FOPEN;
  FILE* out = vorna_open_file(destination, "w");
  if (out == nullptr) {
    fclose(in);
    return ERR_FOPEN;
  }
  int result = copy_stream(in, out);
  copy_attributes(in, out);
  fclose(in);
  // The last buffered block is written by fclose; a failure there is a lost tail, not success.
  if (fclose(out) != 0 && result == 0) result = ERR_FWRITE;
  return result;
}

int vorna_move_file(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return ERR_RENAME;
  if (rename(old_path, new_path) == 0) return 0;
  return run_mv(old_path, new_path) ? 0 : ERR_RENAME;
}

int vorna_delete_file(const char* path) {
  if (!vorna_path_exists(path)) return 0;
  // ENOENT means someone else removed it in the meantime: the caller's aim is reached.
  if (unlink(path) == 0 || errno == ENOENT) return 0;
  const double start_s = monotonic_s();
  for (;;) {
    vorna_sleep_for(2 * random_fraction());
    if (unlink(path) == 0 || errno == ENOENT) return 0;
    if (monotonic_s() >= start_s + kRetryWindowS) {
      bounded_copy(vorna_failed_file, path, sizeof vorna_failed_file);
      return ERR_UNLINK;
    }
  }
}

int vorna_rename(const char* old_path, const char* new_path) {
  int result = vorna_move_file(old_path, new_path);
  if (result == 0) return 0;
  if (!vorna_path_exists(old_path)) return ERR_FILE_MISSING;
  const double start_s = monotonic_s();
  for (;;) {
    vorna_sleep_for(2 * random_fraction());
    result = vorna_move_file(old_path, new_path);
    if (result == 0) return 0;
    if (monotonic_s() >= start_s + kRetryWindowS) return result;
  }
}

void vorna_absolute_path(const char* name, char* path) {
  if (getcwd(path, kPathBytes) == nullptr) {
    path[0] = '\0';
    return;
  }
  if (name != nullptr && name[0] != '\0') {
    bounded_append(path, "/", kPathBytes);
    bounded_append(path, name, kPathBytes);
  }
}
