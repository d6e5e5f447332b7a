// Creating, using and removing the message area on the client's side. The mailbox steps keep the
// protocol's order with release and acquire ordering on the `full` byte, which is all the
// synchronisation the two processes share.
#include "tools/emulator/client_area.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/base/error_codes.h"
#include "lib/base/slot_names.h"

namespace {

// A key nobody else is likely to use; positive, so it is neither IPC_PRIVATE (0) nor the -1 that
// selects the mapped file.
int random_key() {
  unsigned int r = 0;
  if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    r = static_cast<unsigned int>(getpid()) * 2654435761u ^ static_cast<unsigned int>(time(nullptr));
  }
  int key = static_cast<int>(r & 0x7fffffff);
  return key == 0 ? 1 : key;
}

}  // namespace

CLIENT_AREA::~CLIENT_AREA() { remove(); }

int CLIENT_AREA::create(AREA_KIND kind, const std::string& slot_dir, size_t size) {
  if (base_ || size < CLIENT_SLOT_SIZE) return ERR_INVALID_PARAM;
  kind_ = kind;
  size_ = size;
  if (kind == AREA_KIND::SYSTEM_V) {
    // IPC_EXCL: never share a segment that someone else made under the same key.
    for (int attempt = 0; attempt < 100 && segment_id_ < 0; ++attempt) {
      key_ = random_key();
      segment_id_ = shmget(key_, size, IPC_CREAT | IPC_EXCL | 0600);
      if (segment_id_ < 0 && errno != EEXIST) break;
    }
    if (segment_id_ < 0) {
      perror("vorna_emulator: shmget");
      return ERR_SHMGET;
    }
    void* p = shmat(segment_id_, nullptr, 0);
    if (p == reinterpret_cast<void*>(-1)) {
      perror("vorna_emulator: shmat");
      shmctl(segment_id_, IPC_RMID, nullptr);
      segment_id_ = -1;
      return ERR_SHMAT;
    }
    base_ = static_cast<unsigned char*>(p);
  } else {
    file_path_ = slot_dir + "/" + SLOT_MAPPED_FILE;
    // A fresh file, so no mode or owner of an earlier one survives.
    unlink(file_path_.c_str());
    int fd = open(file_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      perror("vorna_emulator: create vorna_mmap_file");
      file_path_.clear();
      return ERR_SHMGET;
    }
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      perror("vorna_emulator: size vorna_mmap_file");
      close(fd);
      unlink(file_path_.c_str());
      file_path_.clear();
      return ERR_SHMGET;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      perror("vorna_emulator: mmap vorna_mmap_file");
      unlink(file_path_.c_str());
      file_path_.clear();
      return ERR_SHMAT;
    }
    base_ = static_cast<unsigned char*>(p);
  }
  memset(base_, 0, size);
  return 0;
}

void CLIENT_AREA::remove() {
  if (kind_ == AREA_KIND::SYSTEM_V) {
    if (base_) shmdt(base_);
    if (segment_id_ >= 0) shmctl(segment_id_, IPC_RMID, nullptr);
    segment_id_ = -1;
  } else {
    if (base_) munmap(base_, size_);
    if (!file_path_.empty()) unlink(file_path_.c_str());
    file_path_.clear();
  }
  base_ = nullptr;
}

unsigned char* CLIENT_AREA::slot_base(CLIENT_SLOT slot) const {
  size_t offset = static_cast<size_t>(slot) * CLIENT_SLOT_SIZE;
  if (!base_ || offset + CLIENT_SLOT_SIZE > size_) return nullptr;
  return base_ + offset;
}

bool CLIENT_AREA::send(CLIENT_SLOT slot, const std::string& text) {
  unsigned char* s = slot_base(slot);
  if (!s || __atomic_load_n(s, __ATOMIC_ACQUIRE)) return false;
  size_t n = std::min(text.size(), CLIENT_MESSAGE_MAX);
  memcpy(s + 1, text.data(), n);
  s[1 + n] = 0;
  __atomic_store_n(s, 1, __ATOMIC_RELEASE);
  return true;
}

bool CLIENT_AREA::peek(CLIENT_SLOT slot, std::string& text) const {
  unsigned char* s = slot_base(slot);
  if (!s || !__atomic_load_n(s, __ATOMIC_ACQUIRE)) return false;
  // The wrapper may leave no NUL within the slot: stop at the last text byte ourselves.
  size_t n = strnlen(reinterpret_cast<const char*>(s + 1), CLIENT_MESSAGE_MAX);
  text.assign(reinterpret_cast<const char*>(s + 1), n);
  return true;
}

bool CLIENT_AREA::receive(CLIENT_SLOT slot, std::string& text) {
  if (!peek(slot, text)) return false;
  __atomic_store_n(slot_base(slot), 0, __ATOMIC_RELEASE);
  return true;
}

bool CLIENT_AREA::is_full(CLIENT_SLOT slot) const {
  unsigned char* s = slot_base(slot);
  return s && __atomic_load_n(s, __ATOMIC_ACQUIRE) != 0;
}

std::string describe_area(const CLIENT_AREA& area) {
  if (!area.created()) return "no message area";
  char text[128];
  if (area.kind() == AREA_KIND::SYSTEM_V) {
    snprintf(text, sizeof text, "System V segment key %d (id %d), %zu bytes", area.shm_key(),
             area.segment_id(), area.size());
    return text;
  }
  snprintf(text, sizeof text, ", %zu bytes", area.size());
  return area.file_path() + text;
}
