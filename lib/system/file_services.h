// File services of the slot directory: opening with retries, existence and type tests, size,
// copy, move, deletion and renaming with timed retries, directory creation and the
// working-directory path. Every int result is 0 or a negative code of lib/base/error_codes.h.
// Nothing here writes to standard error. Any thread may call these functions.
#pragma once

#include <cstdio>

// Path of the last file that vorna_delete_file gave up on (at most 4095 bytes, terminated);
// empty until then. Exported unmangled so that it can be found in the linked program by name.
// Written without a lock: with several failing deletions the last writer wins.
extern "C" char vorna_failed_file[4096];

// fopen with retries. Returns null at once, without trying, when the mode reads ("r" anywhere
// in it) and the path does not exist. A failed fopen costs one random pause of up to 1 s; an
// open interrupted by a signal is retried up to five times. On null, errno is that of the last
// fopen. The returned stream is close-on-exec, so tasks started later do not inherit it.
FILE* vorna_open_file(const char* path, const char* mode);

// The wrapper's own files in the slot (its log, checkpoint, exit files, status files, lists).
// Whoever can write the slot could plant a symbolic link, a FIFO, a device or a hard link under
// one of these names, so they are opened only as regular files of their own, and never through
// a symbolic link: a planted link would otherwise send the wrapper's writes to a file outside
// the slot, and a FIFO would block it. None of these opens blocks or retries.

// A descriptor for writing the regular file at path (created with mode 0666 less the umask when
// missing), close-on-exec: appended to with `append`, else emptied. -1 with errno ELOOP when
// path is a symbolic link, EINVAL when it is anything but a regular file or has more than one
// name (a hard link), else the errno of the failed call. Nothing is emptied before the checks.
int vorna_open_own_fd(const char* path, bool append);

// The same as a stream: mode "w" or "wb" empties the file, "a" or "ab" appends; any other mode
// gives null with errno EINVAL.
FILE* vorna_open_own_file(const char* path, const char* mode);

// A temporary of the slot made afresh: a stale entry at path (a file or a link of any kind, not
// a directory) is removed, then path is created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) and
// opened for writing. Null when the stale entry cannot be removed or the creation fails (also
// when someone made the name again in between).
FILE* vorna_create_own_file(const char* path);

// Opens path for reading (links followed) only when it is a regular file; never blocks: a FIFO,
// device, socket or directory gives null with errno EINVAL. The stream is close-on-exec.
FILE* vorna_open_regular_file(const char* path);

// stat succeeds (links are followed: a dangling link does not exist).
bool vorna_path_exists(const char* path);
// lstat succeeds and names a directory (a link to a directory is not one).
bool vorna_path_is_dir(const char* path);
// lstat succeeds and names a symbolic link.
bool vorna_path_is_link(const char* path);
// Sets size to the file's size in bytes (links followed). 0; -161 when stat fails (size unchanged).
int vorna_path_size(const char* path, double& size);

// Creates the directory with mode 0771 whatever the umask. 0 also when a directory (not a link
// to one) is already there; -192 when mkdir fails.
int vorna_make_dir(const char* path);

// Removes the directory and everything below it, never following a link (a link is removed as
// the entry it is, whatever it names), and never leaving the tree through one. 0 when the path is
// gone (at once when nothing, or no directory, was there: a link or file at path is left alone);
// -227 when something below could not be removed (what could be is gone).
int vorna_remove_tree(const char* path);

// Copies the source's bytes over the destination (created or truncated) and, when the
// destination is a regular file, gives it the source's owner, group and mode bits (best effort).
// 0; -108 when either file does not open; -104 when reading the source fails; -105 when writing
// the destination fails (including the last buffered write, seen at close).
int vorna_copy_file(const char* source, const char* destination);

// One move: rename, or when that fails (another file system), "/bin/mv" run directly with the
// two paths after "--", so that neither can act as an option. Only that child is waited for.
// 0; -109 when both fail.
int vorna_move_file(const char* old_path, const char* new_path);

// Deletes the file. 0 when it is gone, at once when it did not exist; otherwise retries after
// random pauses of up to 2 s for 5 s (monotonic clock), then records the path in
// vorna_failed_file and returns -110.
int vorna_delete_file(const char* path);

// vorna_move_file with retries: 0; -163 at once when the old path does not exist; otherwise
// retries after random pauses of up to 2 s for 5 s (monotonic clock) and then returns -109.
int vorna_rename(const char* old_path, const char* new_path);

// Writes the working directory, then "/" and name when name is not empty, into path (4096 bytes,
// truncated and terminated). The empty text when the working directory cannot be read.
void vorna_absolute_path(const char* name, char* path);
