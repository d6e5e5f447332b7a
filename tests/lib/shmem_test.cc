// Attaching the client's area: real System V segments and mapped files, and the refusals that
// keep a short or foreign area away from the runtime.
#include "lib/system/shmem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/owned_segment.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kAreaBytes = 8192;
constexpr uid_t kStrangerUid = 54321;

// A segment made for one test under a fresh key, removed again at the end (an attached segment
// lives on until the test process ends).
class SegmentTest : public testing::Test {
 protected:
  ~SegmentTest() override {
    if (id_ >= 0) shmctl(id_, IPC_RMID, nullptr);
  }

  // Creates a segment of `bytes` under an unused key; false when the system refuses.
  bool make_segment(size_t bytes) {
    for (int attempt = 0; attempt < 100; attempt++) {
      key_ = static_cast<int>(0x56000000u | (static_cast<unsigned>(getpid()) << 8) |
                              static_cast<unsigned>(rand() & 0xff));
      id_ = shmget(key_, bytes, IPC_CREAT | IPC_EXCL | 0600);
      if (id_ >= 0) return true;
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int key_ = 0;
  int id_ = -1;
};

// What the runtime writes through its mapping must be what the client sees through its own.
TEST_F(SegmentTest, AttachesExistingSegmentReadWrite) {
  ASSERT_TRUE(make_segment(kAreaBytes));
  void* address = nullptr;
  ASSERT_EQ(0, attach_shmem(key_, &address, kAreaBytes, SHMEM_NO_PEER_UID));
  ASSERT_NE(nullptr, address);
  char* client = static_cast<char*>(shmat(id_, nullptr, 0));
  ASSERT_NE(reinterpret_cast<char*>(-1), client);
  static_cast<char*>(address)[kAreaBytes - 1] = 'x';
  client[5120] = 'y';
  EXPECT_EQ('x', client[kAreaBytes - 1]);
  EXPECT_EQ('y', static_cast<char*>(address)[5120]);
  shmdt(client);
}

TEST_F(SegmentTest, MissingKeyIsRefusedWithPerrorLine) {
  ASSERT_TRUE(make_segment(kAreaBytes));
  const int unused_key = key_;
  shmctl(id_, IPC_RMID, nullptr);
  id_ = -1;
  void* address = reinterpret_cast<void*>(0x1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-144, attach_shmem(unused_key, &address, kAreaBytes, SHMEM_NO_PEER_UID));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("shmget in attach_shmem")) << err;
  EXPECT_EQ(reinterpret_cast<void*>(0x1), address);
}

// The runtime writes all 8192 bytes; a shorter segment would be written past its end.
TEST_F(SegmentTest, ShortSegmentIsRefused) {
  ASSERT_TRUE(make_segment(4096));
  void* address = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-144, attach_shmem(key_, &address, kAreaBytes, SHMEM_NO_PEER_UID));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("attach_shmem"));
  EXPECT_EQ(nullptr, address);
}

// A segment that anyone but us and the client can write steers the job (their <abort/> ends
// it) and reads our status. The creator of a segment keeps full access whatever owner it sets,
// so creator and owner must both pass; and no one else may write it.
TEST(SegmentOwnership, AcceptedOnlyWhenCreatorOwnerAndModeAllPass) {
  const uid_t us = geteuid();
  const uid_t stranger = kStrangerUid;
  struct Case {
    const char* name;
    uid_t creator, owner;
    int mode;
    uid_t peer;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"ours", us, us, 0600, SHMEM_NO_PEER_UID, nullptr},
      {"ours, group may write", us, us, 0660, SHMEM_NO_PEER_UID, nullptr},
      {"ours, anyone may write", us, us, 0666, SHMEM_NO_PEER_UID, "can be written by any user (mode 666)"},
      {"ours, anyone may write only", us, us, 0602, SHMEM_NO_PEER_UID, "can be written by any user"},
      {"a stranger's, made over to us", stranger, us, 0600, SHMEM_NO_PEER_UID, "was made by uid 54321"},
      {"ours, made over to a stranger", us, stranger, 0600, SHMEM_NO_PEER_UID, "belongs to uid 54321"},
      {"a stranger's", stranger, stranger, 0600, SHMEM_NO_PEER_UID, "belongs to uid 54321"},
      {"the client's", stranger, stranger, 0600, stranger, nullptr},
      {"the client's, made over to us", stranger, us, 0600, stranger, nullptr},
      {"the client's, anyone may write", stranger, stranger, 0666, stranger, "can be written by any user"},
      {"a stranger's, made over to the client", 54322, stranger, 0600, stranger, "was made by uid 54322"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.creator != us || c.owner != us) && us != 0) continue;  // another user needs root
    vorna_test::OWNED_SEGMENT segment;
    ASSERT_TRUE(segment.make(c.creator, c.owner, kAreaBytes, c.mode));
    void* address = nullptr;
    testing::internal::CaptureStderr();
    int rc = attach_shmem(segment.key, &address, kAreaBytes, c.peer);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.refusal == nullptr) {
      EXPECT_EQ(0, rc) << err;
      EXPECT_NE(nullptr, address);
      EXPECT_EQ("", err);
      if (address != nullptr) shmdt(address);
    } else {
      EXPECT_EQ(-144, rc);
      EXPECT_EQ(nullptr, address);
      EXPECT_NE(std::string::npos, err.find(c.refusal)) << err;
    }
  }
  if (us != 0) GTEST_SKIP() << "the segments of other users need root; only ours were tried";
}

class MappedFileTest : public testing::Test {
 protected:
  std::string path() const { return dir_.file("vorna_mmap_file"); }
  void make_file(size_t bytes) { dir_.write("vorna_mmap_file", std::string(bytes, '\0'), 0600); }

  vorna_test::TempDir dir_;
};

TEST_F(MappedFileTest, MapsWholeFileShared) {
  make_file(kAreaBytes);
  void* address = nullptr;
  ASSERT_EQ(0, attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID));
  ASSERT_NE(nullptr, address);
  memcpy(static_cast<char*>(address) + 5121, "hello", 5);
  msync(address, kAreaBytes, MS_SYNC);
  EXPECT_EQ("hello", dir_.read("vorna_mmap_file").substr(5121, 5));
}

// Every refusal leaves the address null and reports -144; a short or non-regular file
// would be written past its end (or not be shared at all), a link followed out of the slot, a
// file others may write cut short under the mapping.
TEST_F(MappedFileTest, RefusesWhatCannotHoldTheArea) {
  struct Case {
    const char* name;
    void (*prepare)(const vorna_test::TempDir&);
  } cases[] = {
      {"missing", [](const vorna_test::TempDir&) {}},
      {"empty", [](const vorna_test::TempDir& d) { d.write("vorna_mmap_file", ""); }},
      {"short", [](const vorna_test::TempDir& d) { d.write("vorna_mmap_file", std::string(8191, 'a')); }},
      {"directory", [](const vorna_test::TempDir& d) { mkdir(d.file("vorna_mmap_file").c_str(), 0700); }},
      // Our status would go into whatever the link names, outside the slot.
      {"symbolic link to a whole area",
       [](const vorna_test::TempDir& d) {
         d.write("elsewhere", std::string(kAreaBytes, '\0'), 0600);
         symlink(d.file("elsewhere").c_str(), d.file("vorna_mmap_file").c_str());
       }},
      {"FIFO", [](const vorna_test::TempDir& d) { mkfifo(d.file("vorna_mmap_file").c_str(), 0600); }},
      {"device",
       [](const vorna_test::TempDir& d) { symlink("/dev/zero", d.file("vorna_mmap_file").c_str()); }},
      // Anyone who may write it may truncate it under the mapping: SIGBUS at the next access.
      {"others may write",
       [](const vorna_test::TempDir& d) {
         d.write("vorna_mmap_file", std::string(kAreaBytes, '\0'));
         chmod(d.file("vorna_mmap_file").c_str(), 0666);
       }},
      {"only others may write",
       [](const vorna_test::TempDir& d) {
         d.write("vorna_mmap_file", std::string(kAreaBytes, '\0'));
         chmod(d.file("vorna_mmap_file").c_str(), 0602);
       }},
  };
  for (const Case& c : cases) {
    vorna_test::TempDir dir;
    c.prepare(dir);
    void* address = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(-144, attach_mapped_file(dir.file("vorna_mmap_file").c_str(), &address, kAreaBytes,
                                       SHMEM_NO_PEER_UID))
        << c.name;
    EXPECT_EQ(nullptr, address) << c.name;
    if (dir.exists("elsewhere")) {
      EXPECT_EQ(std::string(kAreaBytes, '\0'), dir.read("elsewhere")) << c.name;
    }
  }
}

TEST_F(MappedFileTest, UnwritableFileIsRefused) {
  make_file(kAreaBytes);
  chmod(path().c_str(), 0444);
  void* address = reinterpret_cast<void*>(0x1);
  if (geteuid() != 0) {
    EXPECT_EQ(-144, attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID));
    EXPECT_EQ(nullptr, address);
    return;
  }
  // Root opens any file for writing: try it as another user, who may read but not write it.
  chmod(dir_.path().c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    if (setuid(kStrangerUid) != 0) _exit(2);
    int rc = attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID);
    _exit(rc == -144 && address == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MappedFileTest, ForeignFileIsRefusedUnlessItIsTheClients) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  make_file(kAreaBytes);
  ASSERT_EQ(0, chown(path().c_str(), kStrangerUid, static_cast<gid_t>(-1)));
  void* address = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-144, attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("belongs to uid"));
  EXPECT_EQ(nullptr, address);
  EXPECT_EQ(0, attach_mapped_file(path().c_str(), &address, kAreaBytes, kStrangerUid));
  EXPECT_NE(nullptr, address);
}

// No descriptor may stay open, refused or not: tasks started later must not inherit the area.
TEST_F(MappedFileTest, ClosesDescriptorOnEveryPath) {
  auto next_fd = [] {
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
  };
  const int before = next_fd();
  void* address = nullptr;
  dir_.write("vorna_mmap_file", "");
  attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID);
  EXPECT_EQ(before, next_fd());
  make_file(100);
  attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID);
  EXPECT_EQ(before, next_fd());
  make_file(kAreaBytes);
  ASSERT_EQ(0, attach_mapped_file(path().c_str(), &address, kAreaBytes, SHMEM_NO_PEER_UID));
  EXPECT_EQ(before, next_fd());
}

}  // namespace
