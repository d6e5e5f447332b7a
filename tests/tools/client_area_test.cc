// The client's message area: created private to this user, laid out as the wrapper's side
// expects, mailbox steps in the protocol's order, and removed without a trace.
#include "tools/emulator/client_area.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/system/shmem.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::TempDir;

// The wrapper's view of the area: attached the way the wrapper attaches it, through lib/.
unsigned char* attach_as_wrapper(const CLIENT_AREA& area, size_t min_size = CLIENT_AREA_SIZE) {
  void* p = nullptr;
  int r = area.kind() == AREA_KIND::SYSTEM_V
              ? attach_shmem(area.shm_key(), &p, min_size, SHMEM_NO_PEER_UID)
              : attach_mapped_file(area.file_path().c_str(), &p, min_size, SHMEM_NO_PEER_UID);
  return r == 0 ? static_cast<unsigned char*>(p) : nullptr;
}

void detach(const CLIENT_AREA& area, unsigned char* p) {
  if (area.kind() == AREA_KIND::SYSTEM_V)
    shmdt(p);
  else
    munmap(p, area.size());
}

class ClientAreaTest : public ::testing::TestWithParam<AREA_KIND> {
 protected:
  TempDir dir_;
  CLIENT_AREA area_;
};

// The area must be the client's alone: another user who could write it would steer the job.
TEST_P(ClientAreaTest, IsCreatedZeroedWithModeOwnerOnly) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path()));
  EXPECT_EQ(CLIENT_AREA_SIZE, area_.size());
  if (GetParam() == AREA_KIND::SYSTEM_V) {
    struct shmid_ds info;
    ASSERT_EQ(0, shmctl(area_.segment_id(), IPC_STAT, &info));
    EXPECT_EQ(0600u, info.shm_perm.mode & 0777);
    EXPECT_EQ(CLIENT_AREA_SIZE, info.shm_segsz);
    EXPECT_GT(area_.shm_key(), 0);
  } else {
    struct stat st;
    ASSERT_EQ(0, lstat(dir_.file("vorna_mmap_file").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(static_cast<off_t>(CLIENT_AREA_SIZE), st.st_size);
    EXPECT_EQ(-1, area_.shm_key());
  }
  unsigned char* w = attach_as_wrapper(area_);
  ASSERT_NE(nullptr, w);
  for (size_t i = 0; i < CLIENT_AREA_SIZE; ++i) ASSERT_EQ(0, w[i]) << "byte " << i;
  detach(area_, w);
}

// A control message lands at the slot's offset: text from byte 1, NUL after it, then full.
TEST_P(ClientAreaTest, SendPutsTextAtTheSlotOffsetThenRaisesFull) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path()));
  unsigned char* w = attach_as_wrapper(area_);
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(area_.send(SLOT_CONTROL_IN, "<suspend/>"));
  ASSERT_TRUE(area_.send(SLOT_HEARTBEAT_IN, "<heartbeat/>"));
  EXPECT_EQ(1, w[0]);
  EXPECT_STREQ("<suspend/>", reinterpret_cast<char*>(w + 1));
  EXPECT_EQ(1, w[4096]);
  EXPECT_STREQ("<heartbeat/>", reinterpret_cast<char*>(w + 4097));
  // Still full: the second message is refused and the first stays as it was.
  EXPECT_TRUE(area_.is_full(SLOT_CONTROL_IN));
  EXPECT_FALSE(area_.send(SLOT_CONTROL_IN, "<quit/>"));
  EXPECT_STREQ("<suspend/>", reinterpret_cast<char*>(w + 1));
  // Once the wrapper has taken it, the next one goes in.
  w[0] = 0;
  EXPECT_TRUE(area_.send(SLOT_CONTROL_IN, "<quit/>"));
  EXPECT_STREQ("<quit/>", reinterpret_cast<char*>(w + 1));
  detach(area_, w);
}

TEST_P(ClientAreaTest, ReceiveTakesTheWrappersMessageAndEmptiesTheSlot) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path()));
  unsigned char* w = attach_as_wrapper(area_);
  ASSERT_NE(nullptr, w);
  std::string text = "unchanged";
  EXPECT_FALSE(area_.receive(SLOT_STATUS_OUT, text));
  EXPECT_EQ("unchanged", text);
  const char status[] = "<fraction_done>2.500000e-01</fraction_done>\n";
  memcpy(w + 5120 + 1, status, sizeof status);
  w[5120] = 1;
  ASSERT_TRUE(area_.peek(SLOT_STATUS_OUT, text));
  EXPECT_EQ(status, text);
  EXPECT_EQ(1, w[5120]);  // peeking leaves it
  text.clear();
  ASSERT_TRUE(area_.receive(SLOT_STATUS_OUT, text));
  EXPECT_EQ(status, text);
  EXPECT_EQ(0, w[5120]);
  EXPECT_FALSE(area_.receive(SLOT_STATUS_OUT, text));
  detach(area_, w);
}

// A peer that leaves no NUL in the slot must not make the client read into the next slot.
TEST_P(ClientAreaTest, MessagesAreBoundedTo1022Characters) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path()));
  unsigned char* w = attach_as_wrapper(area_);
  ASSERT_NE(nullptr, w);
  memset(w + 6144 + 1, 'x', 1023);
  memset(w + 7168, 'y', 1024);
  w[6144] = 1;
  std::string text;
  ASSERT_TRUE(area_.receive(SLOT_TRICKLE_UP_OUT, text));
  EXPECT_EQ(std::string(1022, 'x'), text);
  ASSERT_TRUE(area_.send(SLOT_CONTROL_IN, std::string(2000, 'c')));
  EXPECT_EQ(1022u, strlen(reinterpret_cast<char*>(w + 1)));
  detach(area_, w);
}

TEST_P(ClientAreaTest, RemoveLeavesNoSegmentOrFile) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path()));
  int key = area_.shm_key();
  area_.remove();
  EXPECT_FALSE(area_.created());
  if (GetParam() == AREA_KIND::SYSTEM_V) {
    EXPECT_EQ(-1, shmget(key, 0, 0));
    EXPECT_EQ(ENOENT, errno);
  } else {
    EXPECT_FALSE(dir_.exists("vorna_mmap_file"));
  }
  area_.remove();  // a second time is harmless
}

// The wrapper refuses an area shorter than 8192 bytes; the emulator can make one to show that.
TEST_P(ClientAreaTest, ShortAreaIsRefusedByTheWrappersAttach) {
  ASSERT_EQ(0, area_.create(GetParam(), dir_.path(), 4096));
  EXPECT_EQ(nullptr, attach_as_wrapper(area_));
  EXPECT_FALSE(area_.send(SLOT_HEARTBEAT_IN, "<heartbeat/>"));  // beyond the area
  EXPECT_TRUE(area_.send(SLOT_CONTROL_IN, "<quit/>"));
}

// A file planted under the mapped file's name is replaced, not reused with its mode.
TEST(ClientAreaFile, ReplacesAnEarlierFileAndItsMode) {
  TempDir dir;
  dir.write("vorna_mmap_file", std::string(100, 'z'), 0666);
  CLIENT_AREA area;
  ASSERT_EQ(0, area.create(AREA_KIND::MAPPED_FILE, dir.path()));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("vorna_mmap_file").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(std::string(CLIENT_AREA_SIZE, '\0'), dir.read("vorna_mmap_file"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientAreaTest,
                         ::testing::Values(AREA_KIND::SYSTEM_V, AREA_KIND::MAPPED_FILE),
                         [](const ::testing::TestParamInfo<AREA_KIND>& info) {
                           return info.param == AREA_KIND::SYSTEM_V ? "SystemV" : "MappedFile";
                         });

}  // namespace
