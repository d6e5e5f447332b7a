// Trickle-up file and notice, and upload statuses, in a fresh slot directory per test.
#include "api/trickle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "tests/support/temp_dir.h"

namespace {

class TrickleTest : public testing::Test {
 protected:
  TrickleTest() : cwd_(dir_.path()) {
    memset(&area_, 0, sizeof area_);
    handle_.shm = &area_;
    runtime.reset();
    runtime.client_shm = &handle_;
  }
  ~TrickleTest() override { runtime.client_shm = nullptr; }

  // What the client finds in TRICKLE_UP_OUT, taking it out; "" when nothing waits.
  std::string take_notice() {
    char text[1023];
    return slot_receive(&area_.slot[TRICKLE_UP_OUT], text) ? text : "";
  }

  vorna_test::TempDir dir_;
  vorna_test::ScopedCwd cwd_;
  SHM_AREA area_;
  CLIENT_SHM handle_;
};

TEST_F(TrickleTest, PostWritesVarietyLineAndTextThenNoticeFollows) {
  EXPECT_EQ(0, vorna_post_trickle("cpu_time", "<cpu_time>12.000000</cpu_time>"));
  EXPECT_EQ("<variety>cpu_time</variety>\n<cpu_time>12.000000</cpu_time>", dir_.read("trickle_up.xml"));
  EXPECT_TRUE(send_trickle_notice());
  EXPECT_EQ("<have_new_trickle_up/>\n", take_notice());
  EXPECT_FALSE(runtime.have_new_trickle_up);
  EXPECT_FALSE(send_trickle_notice()) << "one notice per message";
  EXPECT_EQ("", take_notice());
}

TEST_F(TrickleTest, EmptyTextWritesOnlyVarietyLine) {
  EXPECT_EQ(0, vorna_post_trickle("empty", ""));
  EXPECT_EQ("<variety>empty</variety>\n", dir_.read("trickle_up.xml"));
  EXPECT_TRUE(runtime.have_new_trickle_up);
}

// Messages are not queued: the file holds the last one and one notice covers both.
TEST_F(TrickleTest, SecondPostReplacesFirst) {
  // The longer text goes first, so that any tail left behind by the second write would show in the
  // comparison.
  ASSERT_EQ(0, vorna_post_trickle("a", "first message, longer than the second"));
  ASSERT_EQ(0, vorna_post_trickle("b", "second"));
  EXPECT_EQ("<variety>b</variety>\nsecond", dir_.read("trickle_up.xml"));
  EXPECT_TRUE(send_trickle_notice());
  EXPECT_FALSE(send_trickle_notice());
}

TEST_F(TrickleTest, StandaloneWritesFileButSendsNoNotice) {
  runtime.client_shm = nullptr;
  runtime.standalone = true;
  EXPECT_EQ(0, vorna_post_trickle("cpu_time", "x"));
  EXPECT_TRUE(dir_.exists("trickle_up.xml"));
  EXPECT_FALSE(send_trickle_notice());
  EXPECT_TRUE(runtime.have_new_trickle_up) << "the flag waits, as there is no client to tell";
}

// The client has not yet taken the last notice: both flags must survive for the next try.
TEST_F(TrickleTest, FullSlotKeepsBothFlags) {
  ASSERT_TRUE(slot_send(&area_.slot[TRICKLE_UP_OUT], "earlier notice"));
  runtime.have_new_trickle_up = true;
  runtime.have_new_upload_file = true;
  EXPECT_FALSE(send_trickle_notice());
  EXPECT_TRUE(runtime.have_new_trickle_up);
  EXPECT_TRUE(runtime.have_new_upload_file);
  EXPECT_EQ("earlier notice", take_notice());
  EXPECT_TRUE(send_trickle_notice());
  EXPECT_EQ("<have_new_trickle_up/>\n<have_new_upload_file/>\n", take_notice());
}

TEST_F(TrickleTest, UnopenableFileGives108) {
  ASSERT_EQ(0, mkdir("trickle_up.xml", 0700));
  EXPECT_EQ(-108, vorna_post_trickle("v", "t"));
  EXPECT_FALSE(runtime.have_new_trickle_up);
}

// A full disk shows only when the stream is flushed at close; that is a short write too.
// (A file-size limit of 4 bytes stands for the full disk, in a child of its own.)
TEST_F(TrickleTest, WriteFailureSeenAtCloseGives103) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4, 4};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    int rc = vorna_post_trickle("v", "text");
    _exit(rc == -103 && !runtime.have_new_trickle_up ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A reader that has the file open while the next message is posted (the client taking one as
// the next poll trickles) reads the whole message it opened, and the next reader the new one:
// the file is replaced, never emptied and rewritten in place.
TEST_F(TrickleTest, ReaderOfTheLastMessageIsNeverCutShort) {
  ASSERT_EQ(0, vorna_post_trickle("a", "first message"));
  FILE* reader = fopen("trickle_up.xml", "rb");
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(0, vorna_post_trickle("b", "second"));
  char buf[128] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, reader);
  fclose(reader);
  EXPECT_EQ("<variety>a</variety>\nfirst message", std::string(buf, n));
  EXPECT_EQ("<variety>b</variety>\nsecond", dir_.read("trickle_up.xml"));
  EXPECT_FALSE(dir_.exists("trickle_up.xml.tmp"));
}

// Whatever stands at the temporary's name (a link out of the slot left by someone, a stale file
// of a killed run) is removed, never written through.
TEST_F(TrickleTest, StaleTemporaryIsReplacedNotFollowed) {
  dir_.write("outside", "keep");
  ASSERT_EQ(0, symlink("outside", "trickle_up.xml.tmp"));
  EXPECT_EQ(0, vorna_post_trickle("v", "text"));
  EXPECT_EQ("keep", dir_.read("outside"));
  EXPECT_EQ("<variety>v</variety>\ntext", dir_.read("trickle_up.xml"));
  EXPECT_FALSE(dir_.exists("trickle_up.xml.tmp"));
}

// A link planted at the name must not carry the message out of the slot, nor into a device.
TEST_F(TrickleTest, PlantedLinkIsNotFollowed) {
  dir_.write("outside", "keep");
  for (const char* target : {"outside", "/dev/full", "missing"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(0, symlink(target, "trickle_up.xml"));
    EXPECT_EQ(-108, vorna_post_trickle("v", "text"));
    EXPECT_FALSE(runtime.have_new_trickle_up);
    EXPECT_EQ("keep", dir_.read("outside"));
    EXPECT_FALSE(dir_.exists("missing"));
    ASSERT_EQ(0, unlink("trickle_up.xml"));
  }
}

TEST_F(TrickleTest, TrickleDownNoticeSetsFlag) {
  runtime.have_trickle_down = false;
  handle_trickle_down_message("xx<have_trickle_down/>xx");
  EXPECT_TRUE(runtime.have_trickle_down);
}

TEST_F(TrickleTest, UploadStatusesAreReadFromStatusFiles) {
  dir_.write("vorna_ufs_result.zip", "<status>0</status>\n");
  dir_.write("vorna_ufs_log.txt", "<status>-161</status>\nignored second line\n");
  dir_.write("vorna_ufs_hex", "<status>0x10</status>\n");
  dir_.write("vorna_ufs_garbled", "no status here\n");
  dir_.write("vorna_ufs_empty", "");
  dir_.write("vorna_ufr_request", "");
  dir_.write("unrelated", "<status>5</status>\n");
  testing::internal::CaptureStderr();
  handle_trickle_down_message("<upload_file_status/>");
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<std::pair<std::string, int>> got;
  for (const UPLOAD_STATUS_ENTRY& e : runtime.upload_file_statuses) got.emplace_back(e.name, e.status);
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<std::string, int>> want = {{"hex", 16}, {"log.txt", -161}, {"result.zip", 0}};
  EXPECT_EQ(want, got);
  EXPECT_NE(std::string::npos, err.find(" handle_upload_file_status: can't parse no status here\n")) << err;
  EXPECT_NE(std::string::npos, err.find(" handle_upload_file_status: can't parse vorna_ufs_empty\n")) << err;

  // The files stay, so a later notice appends the same statuses again.
  testing::internal::CaptureStderr();
  read_upload_statuses(dir_.path().c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(6u, runtime.upload_file_statuses.size());
}

// Only regular files are read: a FIFO would hold the timer thread until someone wrote to it.
TEST_F(TrickleTest, UnopenableStatusFileIsReported) {
  ASSERT_EQ(0, symlink("/nonexistent/status", "vorna_ufs_gone"));
  ASSERT_EQ(0, mkfifo("vorna_ufs_fifo", 0600));
  ASSERT_EQ(0, symlink("/dev/zero", "vorna_ufs_device"));
  testing::internal::CaptureStderr();
  read_upload_statuses(dir_.path().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  for (const char* name : {"vorna_ufs_gone", "vorna_ufs_fifo", "vorna_ufs_device"}) {
    EXPECT_NE(std::string::npos,
              err.find(std::string(" handle_file_upload_status: can't open ") + name + "\n"))
        << err;
  }
  EXPECT_TRUE(runtime.upload_file_statuses.empty());
}

}  // namespace
