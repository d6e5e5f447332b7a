/*
 * Creates a System V segment in a short-lived child, so that setuid never changes the test
 * process's own ids, and learns the outcome from the child's exit status. The parent then looks
 * the segment up by key, and the destructor removes it by id.
 */
#include "tests/support/owned_segment.h"

#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorna_test {

OWNED_SEGMENT::~OWNED_SEGMENT() {
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

bool OWNED_SEGMENT::make(uid_t creator, uid_t owner, size_t bytes, int mode, const std::string& contents) {
  if (contents.size() > bytes) return false;
  for (int attempt = 0; attempt < 100; attempt++) {
    // The pid and a random byte spread the keys: pid 0x1234 with byte 0x56 gives 0x57123456.
    key = static_cast<int>(0x57000000u | (static_cast<unsigned>(getpid()) << 8) |
                           static_cast<unsigned>(rand() & 0xff));
    pid_t child = fork();
    if (child == 0) {
      if (creator != geteuid() && setuid(creator) != 0) _exit(2);
      int made = shmget(key, bytes, IPC_CREAT | IPC_EXCL | mode);
      if (made < 0) _exit(1);
      if (!contents.empty()) {
        void* p = shmat(made, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) _exit(3);
        std::memcpy(p, contents.data(), contents.size());
        shmdt(p);
      }
      if (owner != creator) {
        struct shmid_ds info;
        if (shmctl(made, IPC_STAT, &info) != 0) _exit(3);
        info.shm_perm.uid = owner;
        if (shmctl(made, IPC_SET, &info) != 0) _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      id = shmget(key, 0, 0);
      return id >= 0;
    }
    // Status 1, a failed shmget such as one on a key already taken, is the only one that leads to
    // another attempt.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) return false;
  }
  return false;
}

std::string OWNED_SEGMENT::read(size_t n) const {
  void* p = shmat(id, nullptr, SHM_RDONLY);
  if (p == reinterpret_cast<void*>(-1)) return "";
  std::string copy(static_cast<const char*>(p), n);
  shmdt(p);
  return copy;
}

}  // namespace vorna_test
