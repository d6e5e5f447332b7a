// System V and mapped-file attachment of the client's area. Both paths check the size and the
// owner before the address is handed out, because the runtime writes into the whole area and
// obeys whatever arrives in it.
#include "lib/system/shmem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"

namespace {

bool owner_allowed(uid_t uid, uid_t peer_uid) {
  return uid == geteuid() || (peer_uid != SHMEM_NO_PEER_UID && uid == peer_uid);
}

}  // namespace

int attach_shmem(int key, void** address, size_t min_size, uid_t peer_uid) {
  // Size 0 and no flags: find only a segment the client has already made, whatever its size.
  int id = shmget(static_cast<key_t>(key), 0, 0);
  if (id < 0) {
    perror("shmget in attach_shmem");
    return ERR_SHMGET;
  }
  struct shmid_ds info;
  if (shmctl(id, IPC_STAT, &info) != 0) {
    perror("shmctl in attach_shmem");
    return ERR_SHMGET;
  }
  if (info.shm_segsz < min_size) {
    log_line("attach_shmem: segment %d holds %lu bytes, needs %lu\n", key,
             static_cast<unsigned long>(info.shm_segsz), static_cast<unsigned long>(min_size));
    return ERR_SHMGET;
  }
  // The owner field is the creator's to set (IPC_SET), and the creator keeps full access
  // whatever it says: both must be us or the client.
  if (!owner_allowed(info.shm_perm.uid, peer_uid)) {
    log_line("attach_shmem: segment %d belongs to uid %d, not to us or the client\n", key,
             static_cast<int>(info.shm_perm.uid));
    return ERR_SHMGET;
  }
  if (!owner_allowed(info.shm_perm.cuid, peer_uid)) {
    log_line("attach_shmem: segment %d was made by uid %d, not by us or the client\n", key,
             static_cast<int>(info.shm_perm.cuid));
    return ERR_SHMGET;
  }
  if (info.shm_perm.mode & S_IWOTH) {
    log_line("attach_shmem: segment %d can be written by any user (mode %03o)\n", key,
             static_cast<unsigned>(info.shm_perm.mode & 0777));
    return ERR_SHMGET;
  }
  void* p = shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    perror("shmat");
    return ERR_SHMAT;
  }
  *address = p;
  return 0;
}

int attach_mapped_file(const char* path, void** address, size_t min_size, uid_t peer_uid) {
  *address = nullptr;
  // A symbolic link would have our status written into whatever it names, and a device or FIFO
  // is no area at all: neither is opened.
  struct stat entry;
  if (lstat(path, &entry) != 0) return ERR_SHMGET;
  if (!S_ISREG(entry.st_mode)) {
    log_line("attach_mapped_file: %s is not a regular file of at least %lu bytes\n", path,
             static_cast<unsigned long>(min_size));
    return ERR_SHMGET;
  }
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ERR_SHMGET;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size == 0) {
    close(fd);
    return ERR_SHMGET;
  }
  if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) < min_size) {
    log_line("attach_mapped_file: %s is not a regular file of at least %lu bytes\n", path,
             static_cast<unsigned long>(min_size));
    close(fd);
    return ERR_SHMGET;
  }
  if (!owner_allowed(st.st_uid, peer_uid)) {
    log_line("attach_mapped_file: %s belongs to uid %d, not to us or the client\n", path,
             static_cast<int>(st.st_uid));
    close(fd);
    return ERR_SHMGET;
  }
  // Whoever may write the file may also truncate it under the mapping, and the next access to
  // a page past the new end kills the process with SIGBUS.
  if (st.st_mode & S_IWOTH) {
    log_line("attach_mapped_file: %s can be written by any user (mode %03o)\n", path,
             static_cast<unsigned>(st.st_mode & 0777));
    close(fd);
    return ERR_SHMGET;
  }
  void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping keeps the file's pages; the descriptor is no longer needed.
  close(fd);
  if (p == MAP_FAILED) return ERR_SHMGET;
  *address = p;
  return 0;
}
