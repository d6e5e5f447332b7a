// Confinement of a job's programs with Landlock: a process restricts itself and everything it
// starts afterwards, for good, without privileges (root is restricted the same way). The rules
// are built once in the parent (CONFINEMENT::prepare, which opens the paths and makes the
// ruleset), and each launch child applies them between fork and exec
// (CONFINEMENT::apply_in_child: two system calls, async-signal-safe), so the wrapper itself
// stays free.
//
// What is restricted depends on the kernel's Landlock ABI, and only what it offers is asked for:
//   ABI 1  writing, creating, removing and renaming below any directory but the allowed ones
//          (renaming or linking into another directory is refused altogether);
//   ABI 2  renaming and linking between allowed directories;
//   ABI 3  truncating files outside them;
//   ABI 4  TCP bind and connect (unless the network is allowed);
//   ABI 6  signals to processes outside the confined program's own processes, and abstract
//          UNIX sockets made outside them.
// Reading and executing stay allowed everywhere (programs need their libraries).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// What the job asks for.
struct CONFINE_REQUEST {
  // Directories below which writing, creating, removing, renaming and truncating stay allowed
  // (the slot, the job's allow_write paths, /dev/shm); absolute or relative to the working
  // directory.
  std::vector<std::string> write_dirs;
  // Single files that may be written and truncated (/dev/null).
  std::vector<std::string> write_files;
  bool allow_network = false;
};

// The kernel's three Landlock system calls, as syscall(2) gives them: a result of -1 with errno
// set on failure. Replaceable for tests (landlock_calls()), so a kernel without Landlock can be
// stood in for.
struct LANDLOCK_CALLS {
  long (*create_ruleset)(const void* attr, size_t size, uint32_t flags);
  long (*add_rule)(int ruleset_fd, int rule_type, const void* rule_attr, uint32_t flags);
  long (*restrict_self)(int ruleset_fd, uint32_t flags);
};
// The calls in use; the system's by default.
LANDLOCK_CALLS& landlock_calls();
// The system's calls, for a test to put back.
LANDLOCK_CALLS landlock_system_calls();

// The Landlock ABI version the running kernel offers: 1 and up, or 0 when it has none (the
// system call is missing, ENOSYS, or Landlock is not enabled, EOPNOTSUPP).
int landlock_abi();

struct CONFINEMENT {
  int ruleset_fd = -1;  // the prepared ruleset (close-on-exec); -1: nothing to apply
  int abi = 0;          // the kernel's Landlock ABI; 0: none
  // What the ruleset restricts.
  bool files = false;          // writing outside the allowed places
  bool truncation = false;     // truncating outside them (ABI 3 and later)
  bool network = false;        // TCP bind and connect (ABI 4 and later, without allow_network)
  bool signals = false;        // signals and abstract UNIX sockets (ABI 6 and later)
  bool allow_network = false;  // as asked
  // The allowed paths that could not be opened (missing, or not a directory where one was
  // needed), each "path: reason"; writing below them stays refused.
  std::vector<std::string> missing;
  std::string failure;  // when the ruleset could not be made although the kernel has Landlock

  CONFINEMENT() = default;
  ~CONFINEMENT();
  CONFINEMENT(const CONFINEMENT&) = delete;
  CONFINEMENT& operator=(const CONFINEMENT&) = delete;

  // Builds the ruleset for request with what the kernel offers, replacing any earlier one.
  // Never fails the caller: without Landlock, or when the ruleset cannot be made, ruleset_fd
  // stays -1 (and `failure` says why in the second case); a path that cannot be opened goes to
  // `missing` and the rest is still confined.
  void prepare(const CONFINE_REQUEST& request);

  // True when apply_in_child restricts anything.
  bool active() const { return ruleset_fd >= 0; }

  // The one line that says what is confined, without its line end: "confined: files, network,
  // signals" when everything is; what the kernel or the job leaves open follows "; not
  // confined: " ("confined: files; not confined: truncation, network, signals (Landlock ABI
  // 2)"); "confine: this kernel has no Landlock; the job runs unconfined" without Landlock.
  std::string summary() const;

  // In a forked child, before exec: sets no_new_privs (which restrict_self needs without
  // privileges) and restricts the process to the ruleset. Only system calls:
  // async-signal-safe. 0 (also when nothing is prepared), or the errno of the call that failed,
  // the process then unrestricted by this ruleset.
  int apply_in_child() const;
};
