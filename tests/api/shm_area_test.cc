// Mailbox rules shared with the client: one message per slot, text before flag, bounded copies.
#include "api/shm_area.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The client finds each mailbox at these offsets.
static_assert(offsetof(SHM_AREA, slot[CONTROL_IN]) == 0, "");
static_assert(offsetof(SHM_AREA, slot[GRAPHICS_OUT]) == 3072, "");
static_assert(offsetof(SHM_AREA, slot[HEARTBEAT_IN]) == 4096, "");
static_assert(offsetof(SHM_AREA, slot[STATUS_OUT]) == 5120, "");
static_assert(offsetof(SHM_AREA, slot[TRICKLE_UP_OUT]) == 6144, "");
static_assert(offsetof(SHM_AREA, slot[TRICKLE_DOWN_IN]) == 7168, "");

class SlotTest : public testing::Test {
 protected:
  SlotTest() { memset(&slot_, 0, sizeof slot_); }
  MESSAGE_SLOT slot_;
};

TEST_F(SlotTest, SendFillsEmptySlot) {
  EXPECT_TRUE(slot_send(&slot_, "<heartbeat/>"));
  EXPECT_EQ(1, slot_.full);
  EXPECT_STREQ("<heartbeat/>", slot_.text);
  EXPECT_TRUE(slot_is_full(&slot_));
}

// A message that finds the slot full is refused, and the one waiting there stays intact.
TEST_F(SlotTest, SendRefusesFullSlot) {
  ASSERT_TRUE(slot_send(&slot_, "first"));
  EXPECT_FALSE(slot_send(&slot_, "second"));
  EXPECT_EQ(1, slot_.full);
  EXPECT_STREQ("first", slot_.text);
}

TEST_F(SlotTest, ReceiveEmptiesSlot) {
  ASSERT_TRUE(slot_send(&slot_, "<suspend/>"));
  char buffer[1023];
  EXPECT_TRUE(slot_receive(&slot_, buffer));
  EXPECT_STREQ("<suspend/>", buffer);
  EXPECT_EQ(0, slot_.full);
  EXPECT_FALSE(slot_is_full(&slot_));
  EXPECT_TRUE(slot_send(&slot_, "next")) << "an emptied slot takes the next message";
}

TEST_F(SlotTest, ReceiveFromEmptySlotChangesNothing) {
  strcpy(slot_.text, "stale");
  char buffer[1023] = "untouched";
  EXPECT_FALSE(slot_receive(&slot_, buffer));
  EXPECT_STREQ("untouched", buffer);
  EXPECT_EQ(0, slot_.full);
}

TEST_F(SlotTest, ForceOverwritesFullSlot) {
  ASSERT_TRUE(slot_send(&slot_, "old message"));
  slot_force(&slot_, "new");
  EXPECT_EQ(1, slot_.full);
  EXPECT_STREQ("new", slot_.text);
}

TEST_F(SlotTest, LongMessageIsCutTo1022Characters) {
  const std::string long_text(2000, 'a');
  ASSERT_TRUE(slot_send(&slot_, long_text.c_str()));
  EXPECT_EQ(std::string(1022, 'a'), std::string(slot_.text));
  char buffer[1023];
  ASSERT_TRUE(slot_receive(&slot_, buffer));
  EXPECT_EQ(1022u, strlen(buffer));
}

// A client that fills the whole text without a terminator must not make us read past the slot:
// the copy stops at 1022 characters and ends with our own NUL.
TEST(SlotAreaTest, UnterminatedClientTextIsCopiedBounded) {
  SHM_AREA area;
  memset(&area, 'z', sizeof area);
  area.slot[CONTROL_IN].full = 1;
  char buffer[1100];
  memset(buffer, '#', sizeof buffer);
  ASSERT_TRUE(slot_receive(&area.slot[CONTROL_IN], buffer));
  EXPECT_EQ(std::string(1022, 'z'), std::string(buffer));
  EXPECT_EQ('#', buffer[1023]) << "nothing is written past the 1023-byte buffer";
  EXPECT_EQ(0, area.slot[CONTROL_IN].full);
  EXPECT_EQ('z', area.slot[1].full) << "the next slot is left alone";
}

}  // namespace
