// Landlock rulesets: what the kernel offers is asked for, and nothing more.
#include "lib/system/confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

// The header of the build machine may be older than the kernel that runs the program: what
// later ABIs added is spelt out here, with the values the kernel's interface fixes.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
// Network rights count from bit 0 again because they go into their own field, handled_access_net.
// Or-ing them into the file-system mask would select unrelated file rights.
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

// struct landlock_ruleset_attr as of ABI 6; older kernels are given the prefix they know.
struct RULESET_ATTR {
  // A right set here is denied everywhere once the ruleset is enforced, except where a rule grants
  // it back.
  uint64_t handled_access_fs;
  uint64_t handled_access_net;  // ABI 4
  uint64_t scoped;              // ABI 6
};
// The size passed along tells the kernel how many fields are filled in: 8 bytes for files alone,
// 16 with the network field, 24 for the whole struct.
constexpr size_t kRulesetSizeAbi1 = sizeof(uint64_t);
constexpr size_t kRulesetSizeAbi4 = 2 * sizeof(uint64_t);

// Every right that changes the file system, as far as the ABI knows them.
uint64_t write_rights(int abi) {
  uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                    LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                    LANDLOCK_ACCESS_FS_MAKE_SYM;
  // Each later right is added only from the ABI that introduced it, since a kernel refuses a
  // ruleset holding bits it does not know.
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

// The rights a rule on a file that is no directory may hold.
uint64_t file_rights(int abi) {
  // The kernel rejects directory-only rights, such as making or removing entries, in a rule on a
  // plain file. The result must also stay a subset of write_rights for the same ABI, because a
  // rule may only grant handled rights.
  uint64_t rights = LANDLOCK_ACCESS_FS_WRITE_FILE;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

long system_create_ruleset(const void* attr, size_t size, uint32_t flags) {
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}
long system_add_rule(int ruleset_fd, int rule_type, const void* rule_attr, uint32_t flags) {
  return syscall(SYS_landlock_add_rule, ruleset_fd, rule_type, rule_attr, flags);
}
long system_restrict_self(int ruleset_fd, uint32_t flags) {
  return syscall(SYS_landlock_restrict_self, ruleset_fd, flags);
}

// Every Landlock call below goes through this table, so an entry changed through landlock_calls()
// takes effect from the next call on.
LANDLOCK_CALLS calls_in_use = landlock_system_calls();

// Adds a path-beneath rule for path with rights; "" or the reason it could not.
std::string allow_beneath(int ruleset_fd, const std::string& path, bool directory, uint64_t rights) {
  // O_PATH yields a handle that only names the file: no read or write permission on it is needed,
  // and a FIFO does not block.
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  std::string reason;
  if (fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (directory && !S_ISDIR(st.st_mode)) {
    reason = "not a directory";
  } else {
    struct landlock_path_beneath_attr rule = {};
    rule.allowed_access = rights;
    rule.parent_fd = fd;
    if (calls_in_use.add_rule(ruleset_fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0) {
      reason = std::strerror(errno);
    }
  }
  // The descriptor is needed only while the rule is added. The error text was taken before this
  // close, which could change errno.
  close(fd);
  return reason;
}

void append_item(std::string& list, const char* item) {
  if (!list.empty()) list += ", ";
  list += item;
}

}  // namespace

LANDLOCK_CALLS& landlock_calls() { return calls_in_use; }

LANDLOCK_CALLS landlock_system_calls() {
  return {system_create_ruleset, system_add_rule, system_restrict_self};
}

int landlock_abi() {
  // With a null attribute, size 0 and this flag the call creates nothing and returns the ABI
  // version. A negative result, as from a kernel without Landlock, becomes 0.
  long abi = calls_in_use.create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

CONFINEMENT::~CONFINEMENT() {
  if (ruleset_fd >= 0) close(ruleset_fd);
}

void CONFINEMENT::prepare(const CONFINE_REQUEST& request) {
  // A repeated call drops the earlier ruleset and its results first, so nothing stale survives an
  // early return.
  if (ruleset_fd >= 0) close(ruleset_fd);
  ruleset_fd = -1;
  files = truncation = network = signals = false;
  allow_network = request.allow_network;
  missing.clear();
  failure.clear();
  abi = landlock_abi();
  if (abi == 0) return;

  RULESET_ATTR attr = {};
  attr.handled_access_fs = write_rights(abi);
  size_t size = kRulesetSizeAbi1;
  // With ABI 4 and the network denied the size becomes 16; with the network allowed it stays 8 and
  // TCP is left unhandled. From ABI 6 the size is 24 either way, with the network field zero when
  // allowed.
  if (abi >= 4 && !request.allow_network) {
    attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size = kRulesetSizeAbi4;
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size = sizeof attr;
  }
  long fd = calls_in_use.create_ruleset(&attr, size, 0);
  if (fd < 0) {
    failure = std::string("landlock_create_ruleset: ") + std::strerror(errno);
    return;
  }
  int rules = static_cast<int>(fd);
  // The kernel makes a ruleset descriptor close-on-exec; said again in case of an older one.
  fcntl(rules, F_SETFD, FD_CLOEXEC);
  for (const std::string& dir : request.write_dirs) {
    std::string reason = allow_beneath(rules, dir, true, attr.handled_access_fs);
    // A path that gets no rule does not stop the set-up: it is recorded, and writing there stays
    // denied unless another rule covers it.
    if (!reason.empty()) missing.push_back(dir + ": " + reason);
  }
  for (const std::string& file : request.write_files) {
    std::string reason = allow_beneath(rules, file, false, file_rights(abi));
    if (!reason.empty()) missing.push_back(file + ": " + reason);
  }
  // The object now owns the descriptor, which the destructor or the next prepare closes.
  ruleset_fd = rules;
  files = true;
  truncation = abi >= 3;
  network = attr.handled_access_net != 0;
  signals = attr.scoped != 0;
}

// For ABI 3 with the network not allowed, the text is "confined: files; not confined: network,
// signals (this kernel has Landlock ABI 3)".
std::string CONFINEMENT::summary() const {
  if (abi == 0) return "confine: this kernel has no Landlock; the job runs unconfined";
  if (!active()) return "confine: " + failure + "; the job runs unconfined";
  std::string confined, open_by_job, open_by_kernel;
  append_item(confined, "files");
  if (network) append_item(confined, "network");
  if (signals) append_item(confined, "signals");
  if (allow_network) append_item(open_by_job, "network (allowed by the job)");
  if (!truncation) append_item(open_by_kernel, "truncation");
  if (!network && !allow_network) append_item(open_by_kernel, "network");
  if (!signals) append_item(open_by_kernel, "signals");
  std::string line = "confined: " + confined;
  if (open_by_job.empty() && open_by_kernel.empty()) return line;
  line += "; not confined: " + open_by_job;
  if (!open_by_kernel.empty()) {
    if (!open_by_job.empty()) line += ", ";
    line += open_by_kernel + " (this kernel has Landlock ABI " + std::to_string(abi) + ")";
  }
  return line;
}

int CONFINEMENT::apply_in_child() const {
  // Without a ruleset this reports success and the process goes on unconfined.
  if (ruleset_fd < 0) return 0;
  // Must come before restrict_self, which the kernel otherwise refuses to a process without
  // CAP_SYS_ADMIN. Neither step can be undone, and both carry over to later children and across
  // exec. A failure is returned as the errno value.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (calls_in_use.restrict_self(ruleset_fd, 0) != 0) return errno;
  return 0;
}
