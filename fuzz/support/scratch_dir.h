// Per-process scratch space for the fuzz targets that touch files. Each process makes its own
// directory tree with mkdtemp under $TMPDIR (default /tmp), so parallel runs (libFuzzer -jobs, CI beside a
// developer) never share a path:
//   vorna-fuzz-XXXXXX/            the parent; holds only "guard" and whatever the target keeps
//     guard/inner/scratch/        where the code under test may write
// Files that appear beside "scratch" or "inner" tell of a write that escaped the scratch
// directory through ".." or a link.
#pragma once

#include <string>

struct FUZZ_SCRATCH {
  std::string parent;   // the mkdtemp directory
  std::string scratch;  // parent + "/guard/inner/scratch"
};

// Makes the tree on the first call and returns it; later calls return the same one. Aborts the
// process when the tree cannot be made. The tree is removed at process exit.
const FUZZ_SCRATCH& fuzz_scratch();

// Makes the scratch directory the working directory until fuzz_leave_scratch, which returns to
// the directory the process had before (libFuzzer resolves its relative corpus and artifact
// paths there). Aborts when either change fails.
void fuzz_enter_scratch();
void fuzz_leave_scratch();

// Removes everything inside dir (not dir itself), links not followed, whatever the modes.
// Aborts when something cannot be removed, so a leftover never leaks into the next input.
void fuzz_clear_dir(const std::string& dir);

// Aborts with a message naming the stray entry when the parent or the levels between it and the
// scratch directory hold anything but the tree itself and the names in allowed (entries directly
// in the parent, separated by '/').
void fuzz_check_no_escape(const std::string& allowed_in_parent);

// Writes size bytes to path (created or truncated, mode 0644). Aborts when that fails.
void fuzz_write_file(const std::string& path, const unsigned char* data, size_t size);
