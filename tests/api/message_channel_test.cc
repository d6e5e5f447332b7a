// Status messages byte for byte as the client reads them, and the heartbeat and control
// grammars as the client writes them.
#include "api/message_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/runtime_state.h"
#include "api/shm_area.h"

namespace {

// A connected runtime over an area in this process's memory.
class ChannelTest : public testing::Test {
 protected:
  // Order matters here: reset() puts every member of the global runtime back to its start value,
  // so the connection and the figures below must be set after it. The zeroed area means every slot
  // starts empty with an empty text. A fraction_done of -1 stands for "not known", which makes
  // send_progress_status leave that line out.
  ChannelTest() {
    memset(&area_, 0, sizeof area_);
    handle_.shm = &area_;
    runtime.reset();
    runtime.client_shm = &handle_;
    runtime.heartbeat_deadline_tick = 300;
    runtime.fraction_done = -1;
    runtime.init_data.fraction_done_end = 1;
  }
  // runtime is a global that outlives the fixture, while handle_ and area_ die with it; without
  // this, later tests in the process would start with a dangling pointer.
  ~ChannelTest() override { runtime.client_shm = nullptr; }

  // Returns a copy and leaves the slot's full flag alone, so looking at a message doesn't count as
  // the client taking it.
  std::string status_text() const { return area_.slot[STATUS_OUT].text; }
  bool status_full() const { return area_.slot[STATUS_OUT].full != 0; }

  SHM_AREA area_;
  CLIENT_SHM handle_;
};

TEST_F(ChannelTest, PostStatusWritesThreeLines) {
  EXPECT_EQ(0, vorna_post_status(12.5, 10, 0.25));
  EXPECT_TRUE(status_full());
  EXPECT_EQ(
      "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>2.500000e-01</fraction_done>\n",
      status_text());
}

// The client has not taken the first message: the second is dropped, the first stays whole.
TEST_F(ChannelTest, PostStatusIntoFullSlotIsDropped) {
  ASSERT_EQ(0, vorna_post_status(12.5, 10, 0.25));
  // The copy is made before the second post, so even a partial overwrite of the slot would show in
  // the comparison below.
  const std::string first = status_text();
  EXPECT_EQ(-103, vorna_post_status(99, 98, 0.5));
  EXPECT_EQ(first, status_text());
}

TEST_F(ChannelTest, PostStatusStandaloneTouchesNoArea) {
  // Standalone reports success with 0, unlike the -103 for a full slot. As the constructor zeroed
  // the area, an empty text and a clear flag afterwards show that nothing was written.
  runtime.client_shm = nullptr;
  runtime.standalone = true;
  EXPECT_EQ(0, vorna_post_status(1, 2, 0.5));
  EXPECT_FALSE(status_full());
  EXPECT_STREQ("", area_.slot[STATUS_OUT].text);
}

TEST_F(ChannelTest, PostStatusExAppendsPidAndByteCounts) {
  // The arguments are the pid, CPU time, checkpoint time, fraction, bytes sent and bytes received.
  // Times of 0 still get their lines, and byte counts are printed with %f rather than %e.
  EXPECT_EQ(0, vorna_post_status_ex(4242, 0, 0, 1, 1024, 0.5));
  EXPECT_EQ(
      "<current_cpu_time>0.000000e+00</current_cpu_time>\n"
      "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
      "<fraction_done>1.000000e+00</fraction_done>\n"
      "<other_pid>4242</other_pid>\n"
      "<bytes_sent>1024.000000</bytes_sent>\n"
      "<bytes_received>0.500000</bytes_received>\n",
      status_text());
}

// The same figures posted again (a sleeping task, every second) give the same text, from the
// last composition; any change, however small, gives the text of the new figures.
TEST_F(ChannelTest, RepeatedAndChangedStatusesGoOutAsComposedAfresh) {
  // The rows probe how a repeat is recognised. 0.0 and -0.0 compare equal but print differently,
  // so comparing with == would send stale text; NaN is unequal even to itself. The nextafter row
  // prints the same digits as 12.5, so its text must stay unchanged.
  const struct {
    int other_pid;
    double cpu, checkpoint, fraction, sent;
  } posts[] = {
      {0, 12.5, 10, 0.25, 0},
      {0, 12.5, 10, 0.25, 0},
      {0, 12.5, 10, 0.5, 0},
      {0, 12.5, 10, 0.5, 0},
      {7, 12.5, 10, 0.5, 0},
      {7, 12.5, 10, 0.5, 3},
      {0, 12.5, 10, 0.0, 0},
      {0, 12.5, 10, -0.0, 0},
      {0, std::nextafter(12.5, 13), 10, -0.0, 0},
      {0, 12.5, 10, std::nan(""), 0},
      {0, 12.5, 10, std::nan(""), 0},
  };
  for (const auto& p : posts) {
    SCOPED_TRACE(testing::Message() << p.other_pid << " " << p.cpu << " " << p.fraction << " " << p.sent);
    area_.slot[STATUS_OUT].full = 0;  // the client took the last one
    ASSERT_EQ(0, vorna_post_status_ex(p.other_pid, p.cpu, p.checkpoint, p.fraction, p.sent, 0));
    char expected[512];
    // n is the length written so far and the offset at which the optional lines are appended.
    int n = snprintf(expected, sizeof expected,
                     "<current_cpu_time>%e</current_cpu_time>\n"
                     "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
                     "<fraction_done>%e</fraction_done>\n",
                     p.cpu, p.checkpoint, p.fraction);
    // A pid or byte count of 0 means no line at all. Bytes received is always posted as 0 here, so
    // that line is never expected.
    if (p.other_pid != 0)
      n += snprintf(expected + n, sizeof expected - n, "<other_pid>%d</other_pid>\n", p.other_pid);
    if (p.sent != 0) snprintf(expected + n, sizeof expected - n, "<bytes_sent>%f</bytes_sent>\n", p.sent);
    EXPECT_EQ(expected, status_text());
  }
}

// A time that is NaN, infinite or negative (a damaged init data or checkpoint) goes out as 0 from
// both composers; every other value goes out as given.
TEST_F(ChannelTest, TimesThatAreNotCountsOfSecondsGoOutAsZero) {
  // Negative values count as bad however small, hence -1e-300, while 1e300 is finite and passes:
  // there is no upper limit.
  const struct {
    double in, out;
  } cases[] = {
      {std::nan(""), 0}, {-std::nan(""), 0}, {HUGE_VAL, 0}, {-HUGE_VAL, 0}, {-1, 0}, {-1e-300, 0}, {0, 0},
      {2.5, 2.5},        {1e300, 1e300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, reportable_seconds(c.in)) << c.in;
    char expected[128];
    snprintf(expected, sizeof expected,
             "<current_cpu_time>%e</current_cpu_time>\n"
             "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
             c.out, c.out);
    area_.slot[STATUS_OUT].full = 0;
    ASSERT_EQ(0, vorna_post_status(c.in, c.in, 0.5));
    EXPECT_EQ(std::string(expected) + "<fraction_done>5.000000e-01</fraction_done>\n", status_text()) << c.in;
    area_.slot[STATUS_OUT].full = 0;
    // The same expected text serves without a fraction line because the fixture leaves
    // runtime.fraction_done at -1, whereas vorna_post_status prints the 0.5 it is given.
    ASSERT_TRUE(send_progress_status(c.in, c.in));
    EXPECT_EQ(expected, status_text()) << c.in;
  }
}

// The timer's composer scales the fraction into the run's share of the job.
TEST_F(ChannelTest, ProgressStatusScalesFractionDone) {
  // The run covers 0.2 to 0.6 of the job, so half of it is 0.2 + 0.5 * (0.6 - 0.2) = 0.4.
  runtime.init_data.fraction_done_start = 0.2;
  runtime.init_data.fraction_done_end = 0.6;
  runtime.fraction_done = 0.5;
  runtime.want_network = 1;
  EXPECT_TRUE(send_progress_status(3, 1.5));
  EXPECT_EQ(
      "<current_cpu_time>3.000000e+00</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.500000e+00</checkpoint_cpu_time>\n"
      "<want_network>1</want_network>\n"
      "<fraction_done>4.000000e-01</fraction_done>\n",
      status_text());
}

TEST_F(ChannelTest, ProgressStatusOmitsUnknownFraction) {
  runtime.fraction_done = -1;
  runtime.bytes_sent = 2;
  EXPECT_TRUE(send_progress_status(3, 1.5));
  EXPECT_EQ(
      "<current_cpu_time>3.000000e+00</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.500000e+00</checkpoint_cpu_time>\n"
      "<bytes_sent>2.000000</bytes_sent>\n",
      status_text());
  // Nothing has emptied the slot since the first send, so this one is refused.
  EXPECT_FALSE(send_progress_status(4, 2)) << "slot still full";
  runtime.client_shm = nullptr;
  runtime.standalone = true;
  EXPECT_TRUE(send_progress_status(4, 2)) << "standalone counts as sent";
}

// Each row: a heartbeat text applied to a status with wss 7, max_wss 8, network suspended.
TEST_F(ChannelTest, HeartbeatGrammar) {
  // An element that is absent leaves wss and max_wss as they were, but an absent suspend_network
  // clears the flag: even "unrelated text" turns 1 into 0. The value is reduced to 0 or 1, and
  // 0x10 counts as nonzero, so hexadecimal is understood.
  struct Row {
    const char* text;
    double wss, max_wss;
    int network_suspended;
    bool deadline_moved;
  } rows[] = {
      {"<heartbeat/>", 7, 8, 0, true},
      {"<wss>2.5e9</wss>", 2.5e9, 8, 0, false},
      {"<wss>1e999</wss>", 7, 8, 0, false},  // overflow: errno set, old value kept
      {"<wss>nan</wss>", 7, 8, 0, false},    // not finite: old value kept
      {"<max_wss>4096</max_wss>", 7, 4096, 0, false},
      {"<heartbeat/><wss>1</wss><max_wss>2</max_wss>", 1, 2, 0, true},
      {"<suspend_network>0</suspend_network>", 7, 8, 0, false},
      {"<suspend_network>0x10</suspend_network>", 7, 8, 1, false},
      {"<suspend_network/>", 7, 8, 1, false},
      {"<suspend_network>junk", 7, 8, 0, false},
      {"unrelated text", 7, 8, 0, false},
  };
  for (const Row& row : rows) {
    // Seeded again for each row, so that no row sees what the one before it changed.
    runtime.status.wss = 7;
    runtime.status.max_wss = 8;
    runtime.status.network_suspended = 1;
    runtime.tick_count = 40;
    runtime.heartbeat_deadline_tick = 300;
    apply_heartbeat_message(row.text);
    EXPECT_EQ(row.wss, runtime.status.wss.load()) << row.text;
    EXPECT_EQ(row.max_wss, runtime.status.max_wss.load()) << row.text;
    EXPECT_EQ(row.network_suspended, runtime.status.network_suspended.load()) << row.text;
    // A heartbeat sets the deadline to 300 ticks after the current one: 40 + 300 = 340.
    EXPECT_EQ(row.deadline_moved ? 340 : 300, runtime.heartbeat_deadline_tick.load()) << row.text;
  }
}

TEST_F(ChannelTest, HeartbeatSlotIsTakenAndApplied) {
  runtime.tick_count = 55;
  ASSERT_TRUE(slot_send(&area_.slot[HEARTBEAT_IN], "<heartbeat/><wss>100</wss>"));
  read_heartbeat_slot();
  EXPECT_EQ(0, area_.slot[HEARTBEAT_IN].full);
  EXPECT_EQ(355, runtime.heartbeat_deadline_tick.load());
  EXPECT_EQ(100, runtime.status.wss.load());
  // Set to a value no heartbeat at tick 55 could give, so applying the old message a second time
  // would show as 355.
  runtime.heartbeat_deadline_tick = 0;
  read_heartbeat_slot();
  EXPECT_EQ(0, runtime.heartbeat_deadline_tick.load()) << "an empty slot changes nothing";
}

TEST(ControlGrammar, FindsEveryRequestInOneMessage) {
  // Only the exact empty-element form counts: "<suspend></suspend>" and "<quit />" are not
  // requests. Contradictory requests such as suspend and resume are both reported, so choosing
  // between them is left to the caller.
  struct Row {
    const char* text;
    bool suspend, resume, quit, abort, reread, network;
  } rows[] = {
      {"<suspend/>", true, false, false, false, false, false},
      {"<suspend/><quit/>", true, false, true, false, false, false},
      {"junk<resume/>junk\n<abort/>", false, true, false, true, false, false},
      {"<reread_app_info/><network_available/>", false, false, false, false, true, true},
      {"<suspend/><resume/><quit/><abort/><reread_app_info/><network_available/>", true, true, true, true,
       true, true},
      {"<suspend></suspend> <quit /> suspend", false, false, false, false, false, false},
      {"", false, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    CONTROL_REQUESTS r = parse_control_message(row.text);
    EXPECT_EQ(row.suspend, r.suspend) << row.text;
    EXPECT_EQ(row.resume, r.resume) << row.text;
    EXPECT_EQ(row.quit, r.quit) << row.text;
    EXPECT_EQ(row.abort, r.abort) << row.text;
    EXPECT_EQ(row.reread, r.reread_app_info) << row.text;
    EXPECT_EQ(row.network, r.network_available) << row.text;
  }
}

}  // namespace
