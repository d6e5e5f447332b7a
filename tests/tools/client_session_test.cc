// The emulator's run loop against a stand-in wrapper: results collected, requests and
// heartbeats delivered through their mailboxes, the deadline enforced, and nothing of the run
// (processes, area, stand-in client) left behind.
#include "tools/emulator/client_session.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::TempDir;

// Signal 0 sends nothing and only asks whether the process exists. ESRCH means it does not; EPERM
// would mean it exists under another user, so that does not count as gone. A process that has
// ended but was not reaped still exists for kill(), so a true result also shows that it was
// reaped.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

class ClientSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the job folder is made here. The slot and project directories are just named, and the
    // tests find files in the slot after start().
    ASSERT_EQ(0, mkdir(root_.file("job").c_str(), 0755));
    root_.write("job/job.xml", "<job_desc/>\n");
    options_.slot.job_dir = root_.file("job");
    options_.slot.slot_dir = root_.file("slot");
    options_.slot.project_dir = root_.file("project");
    // The script's first argument picks what it does: finish (with a status), temporary, hang or
    // leave.
    options_.wrapper = vorna_test::source_path("tests/progs/proto_fake_wrapper.sh");
    // With a mapped file a test can look for slot/vorna_mmap_file by name; the System V test
    // overrides this.
    options_.area_kind = AREA_KIND::MAPPED_FILE;
    options_.deadline_s = 30;
  }

  // The fixture's options with the slot and the project directory in `dir` instead.
  SESSION_OPTIONS options_in(const TempDir& dir) const {
    SESSION_OPTIONS o = options_;
    o.slot.slot_dir = dir.file("slot");
    o.slot.project_dir = dir.file("project");
    return o;
  }

  pid_t read_pid(const std::string& name) {
    return static_cast<pid_t>(atoi(root_.read("slot/" + name).c_str()));
  }

  TempDir root_;
  SESSION_OPTIONS options_;
  std::string error_;
};

TEST_F(ClientSessionTest, CollectsExitStatusFinishFileAndConsole) {
  options_.wrapper_args = {"finish", "3"};
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(3, r.exit_code);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.has_finish);
  EXPECT_EQ("3\n", r.finish);
  EXPECT_FALSE(r.has_temporary_exit);
  EXPECT_EQ("fake wrapper in " + root_.file("slot") + "\n", r.console);
  EXPECT_FALSE(root_.exists("slot/vorna_mmap_file"));  // the area is gone
}

TEST_F(ClientSessionTest, CollectsTheTemporaryExitFile) {
  options_.wrapper_args = {"temporary"};
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  const SESSION_RESULT& r = session.finish();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_TRUE(r.has_temporary_exit);
  EXPECT_EQ("600\nWaiting.\n", r.temporary_exit);
}

// A job that never ends must not hold the emulator (or a test) for ever, nor outlive it.
TEST_F(ClientSessionTest, DeadlineKillsTheWrapperAndItsTasks) {
  options_.wrapper_args = {"hang"};
  options_.deadline_s = 1;
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  pid_t wrapper = session.wrapper_pid();
  // The child file shows that the hanging wrapper has started its task, whose pid has to be known
  // before the deadline ends both.
  ASSERT_TRUE(session.run_until([&] { return root_.exists("slot/child"); }, 10));
  pid_t child = read_pid("child");
  ASSERT_GT(child, 0);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(SIGKILL, r.term_signal);
  EXPECT_TRUE(process_gone(wrapper));
  EXPECT_TRUE(process_gone(child));
}

TEST_F(ClientSessionTest, JobProcessesLeftByTheWrapperAreEnded) {
  options_.wrapper_args = {"leave"};
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  const SESSION_RESULT& r = session.finish();
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ(1, r.leftover_processes);
  pid_t child = read_pid("child");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_gone(child));
}

TEST_F(ClientSessionTest, HeartbeatGoesOutEverySecondUnlessSwitchedOff) {
  // Each round has its own slot and project directory, so nothing the first run left in its slot
  // can show up in the second.
  for (bool heartbeat : {true, false}) {
    TempDir root;
    SESSION_OPTIONS o = options_;
    o.slot.slot_dir = root.file("slot");
    o.slot.project_dir = root.file("project");
    o.wrapper_args = {"hang"};
    o.heartbeat = heartbeat;
    CLIENT_SESSION session(o);
    ASSERT_EQ(0, session.start(error_)) << error_;
    CLIENT_AREA& area = session.area();
    std::string text;
    // With heartbeats on, up to 5 s are allowed for the first. With them off, 1.5 s is longer than
    // the one-second period, so a heartbeat sent by mistake would be seen.
    bool first = session.run_until([&] { return area.is_full(SLOT_HEARTBEAT_IN); }, heartbeat ? 5 : 1.5);
    EXPECT_EQ(heartbeat, first);
    if (heartbeat) {
      ASSERT_TRUE(area.receive(SLOT_HEARTBEAT_IN, text));  // as the wrapper takes it
      EXPECT_EQ("<heartbeat/>", text);
      // The receive above emptied the slot, so a full slot now proves that a second heartbeat was
      // sent.
      EXPECT_TRUE(session.run_until([&] { return area.is_full(SLOT_HEARTBEAT_IN); }, 5));
    }
    // The hanging wrapper does not end by itself; finish() would wait for the 30 s deadline.
    session.kill_job();
  }
}

// A request that finds the control mailbox full waits for it instead of being lost or
// overwriting the one the wrapper has not read yet.
TEST_F(ClientSessionTest, RequestsGoOutInOrderAsTheMailboxEmpties) {
  options_.wrapper_args = {"hang"};
  options_.script = {{0.3, CLIENT_REQUEST::SUSPEND}};
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  CLIENT_AREA& area = session.area();
  ASSERT_TRUE(session.run_until([&] { return area.is_full(SLOT_CONTROL_IN); }, 10));
  EXPECT_TRUE(session.suspended());
  session.request(CLIENT_REQUEST::RESUME);
  session.request(CLIENT_REQUEST::QUIT);
  session.step(0.05);
  std::string text;
  ASSERT_TRUE(area.receive(SLOT_CONTROL_IN, text));
  EXPECT_EQ("<suspend/>", text);
  ASSERT_TRUE(session.run_until([&] { return area.is_full(SLOT_CONTROL_IN); }, 5));
  ASSERT_TRUE(area.receive(SLOT_CONTROL_IN, text));
  EXPECT_EQ("<resume/>", text);
  EXPECT_FALSE(session.suspended());
  ASSERT_TRUE(session.run_until([&] { return area.is_full(SLOT_CONTROL_IN); }, 5));
  ASSERT_TRUE(area.receive(SLOT_CONTROL_IN, text));
  EXPECT_EQ("<quit/>", text);
  session.kill_job();
  const std::vector<REQUEST_RECORD>& sent = session.result().requests;
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(CLIENT_REQUEST::SUSPEND, sent[0].request);
  EXPECT_EQ(CLIENT_REQUEST::RESUME, sent[1].request);
  EXPECT_EQ(CLIENT_REQUEST::QUIT, sent[2].request);
  EXPECT_GE(sent[0].at_s, 0.3);
  EXPECT_LE(sent[0].at_s, sent[1].at_s);
  EXPECT_LE(sent[1].at_s, sent[2].at_s);
}

// The picture's files are there before the wrapper looks at the slot, so a wrapper that packs
// output files counts them among the files the job found; the run is in them at the end.
TEST_F(ClientSessionTest, TimelineFilesComeBeforeTheWrapperAndHoldTheRun) {
  options_.wrapper_args = {"listing"};
  options_.timeline = true;
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  const SESSION_RESULT& r = session.finish();
  const std::string listing = root_.read("slot/listing");
  EXPECT_NE(std::string::npos, listing.find(std::string(TIMELINE_DATA_FILE) + "\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find(std::string(TIMELINE_PICTURE_FILE) + "\n")) << listing;
  EXPECT_EQ(root_.file("slot/") + TIMELINE_PICTURE_FILE, r.picture);
  EXPECT_EQ(1u, r.timeline_runs);
  std::vector<TIMELINE_RUN> runs = parse_timeline_data(root_.read(std::string("slot/") + TIMELINE_DATA_FILE));
  ASSERT_EQ(1u, runs.size());
  EXPECT_TRUE(runs[0].ended);
  EXPECT_EQ("exit 0", runs[0].outcome);
  EXPECT_FALSE(runs[0].finished);
  EXPECT_NEAR(r.ended_at_s, runs[0].length_s, 0.002);
  EXPECT_NE(std::string::npos,
            root_.read(std::string("slot/") + TIMELINE_PICTURE_FILE).find("class=\"mark exit\""));

  // Without the option nothing of the kind is written.
  TempDir other;
  SESSION_OPTIONS o = options_in(other);
  o.timeline = false;
  CLIENT_SESSION plain(o);
  ASSERT_EQ(0, plain.start(error_)) << error_;
  EXPECT_TRUE(plain.finish().picture.empty());
  EXPECT_FALSE(other.exists(std::string("slot/") + TIMELINE_DATA_FILE));
}

// What the stand-in wrapper's shell says it and its waited-for child used (`times`: two lines of
// "<m>m<s>s <m>m<s>s", its own user and system time, then its children's), parsed from `text`.
struct SHELL_TIMES {
  bool read = false;
  double self_s = 0;
  double children_s = 0;
};

SHELL_TIMES read_shell_times(const std::string& text) {
  SHELL_TIMES t;
  double v[4];
  for (int i = 0, pos = 0; i < 4; i++) {
    int minutes = 0, used = 0;
    if (sscanf(text.c_str() + pos, " %dm%lfs%n", &minutes, &v[i], &used) != 2) return t;
    v[i] += 60.0 * minutes;
    pos += used;
  }
  t.read = true;
  t.self_s = v[0] + v[1];
  t.children_s = v[2] + v[3];
  return t;
}

// The shell's figures are whole clock ticks, cut down, four of them; its exit after `times`
// costs microseconds. So the kernel's account lies between what the shell says and that plus a
// few ticks, whatever the machine's speed or load.
double shell_times_slack_s() { return 4.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) + 0.05; }

// The wrapper and the process it waited for both count, as much as they say they used.
TEST_F(ClientSessionTest, KernelAccountCoversTheWrapperAndItsChildren) {
  options_.wrapper_args = {"busy", "300000"};
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  const SESSION_RESULT& r = session.finish();
  ASSERT_TRUE(r.has_kernel_cpu);
  const SHELL_TIMES said = read_shell_times(root_.read("slot/times"));
  ASSERT_TRUE(said.read) << root_.read("slot/times");
  ASSERT_GT(said.children_s, 0) << "the child's count is to take at least a clock tick";
  const double kernel_s = r.kernel_user_s + r.kernel_system_s;
  EXPECT_GE(kernel_s + 1e-6, said.self_s + said.children_s);
  EXPECT_LE(kernel_s, said.self_s + said.children_s + shell_times_slack_s());

  // A second run counts only its own processes, not the first run's.
  TempDir other;
  SESSION_OPTIONS o = options_in(other);
  o.wrapper_args = {"busy", "0"};
  CLIENT_SESSION quick(o);
  ASSERT_EQ(0, quick.start(error_)) << error_;
  const SESSION_RESULT& q = quick.finish();
  const SHELL_TIMES quick_said = read_shell_times(other.read("slot/times"));
  ASSERT_TRUE(quick_said.read) << other.read("slot/times");
  const double quick_s = q.kernel_user_s + q.kernel_system_s;
  EXPECT_LE(quick_s, quick_said.self_s + quick_said.children_s + shell_times_slack_s());
  EXPECT_LT(quick_s, kernel_s);
}

// Starting a slot whose job has finished runs nothing and changes nothing.
TEST_F(ClientSessionTest, FinishedSlotIsNotRunAgain) {
  options_.wrapper_args = {"finish", "0"};
  {
    CLIENT_SESSION first(options_);
    ASSERT_EQ(0, first.start(error_)) << error_;
    EXPECT_FALSE(first.result().restart);
    EXPECT_EQ(0, first.finish().exit_code);
  }
  root_.write("slot/marker", "x");
  SESSION_OPTIONS o = options_;
  o.wrapper_args = {"leave"};
  CLIENT_SESSION again(o);
  ASSERT_EQ(0, again.start(error_)) << error_;
  EXPECT_TRUE(again.result().already_finished);
  EXPECT_TRUE(again.result().restart);
  EXPECT_EQ("0\n", again.result().finish);
  EXPECT_FALSE(again.running());
  EXPECT_EQ(0, again.wrapper_pid());
  EXPECT_FALSE(again.area().created());
  again.finish();
  EXPECT_FALSE(root_.exists("slot/child"));  // the wrapper never ran
  EXPECT_EQ("0\n", root_.read("slot/vorna_finish_called"));
}

TEST_F(ClientSessionTest, StandInClientIsNamedInTheInitDataAndCanBeKilled) {
  options_.wrapper_args = {"hang"};
  options_.stand_in_client = true;
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  pid_t client = session.client_pid();
  ASSERT_GT(client, 0);
  EXPECT_NE(std::string::npos,
            root_.read("slot/init_data.xml").find("<client_pid>" + std::to_string(client) + "</client_pid>"));
  EXPECT_TRUE(session.client_alive());
  session.request(CLIENT_REQUEST::KILL_CLIENT);
  EXPECT_FALSE(session.client_alive());
  EXPECT_TRUE(process_gone(client));
  session.kill_job();
}

TEST_F(ClientSessionTest, SystemVSegmentIsRemovedAtTheEnd) {
  options_.wrapper_args = {"finish", "0"};
  options_.area_kind = AREA_KIND::SYSTEM_V;
  CLIENT_SESSION session(options_);
  ASSERT_EQ(0, session.start(error_)) << error_;
  // Taken before finish(), which removes the segment.
  int key = session.area().shm_key();
  EXPECT_NE(std::string::npos,
            root_.read("slot/init_data.xml").find("<shm_key>" + std::to_string(key) + "</shm_key>"));
  session.finish();
  // Without IPC_CREAT this only looks the key up, so -1 means that no segment has it.
  EXPECT_EQ(-1, shmget(key, 0, 0));
}

// Only the program given is run; anything else is refused before a process or area exists.
TEST_F(ClientSessionTest, NonExecutableWrapperIsRefusedAndNothingIsLeft) {
  root_.write("not_a_program", "#!/bin/sh\n", 0644);
  // A file without execute permission, a path that does not exist, and a directory. Directories
  // normally carry execute bits, so testing for those alone would let the last one through.
  for (const std::string& wrapper : {root_.file("not_a_program"), root_.file("missing"), root_.path()}) {
    SESSION_OPTIONS o = options_;
    o.wrapper = wrapper;
    CLIENT_SESSION session(o);
    EXPECT_EQ(-178, session.start(error_)) << wrapper;
    EXPECT_FALSE(session.running());
    EXPECT_FALSE(session.area().created());
    EXPECT_FALSE(root_.exists("slot/vorna_mmap_file"));
  }
}

// A slot the caller wrote by hand is run as it stands: no job file copied in, its own init data
// and earlier files kept; with the area switched off the slot's "vorna_mmap_file" is the
// caller's too, before, during and after the run.
TEST_F(ClientSessionTest, SlotAsIsKeepsWhatTheCallerWrote) {
  for (bool area : {false, true}) {
    SCOPED_TRACE(area ? "with a message area" : "without a message area");
    TempDir root;
    ASSERT_EQ(0, mkdir(root.file("slot").c_str(), 0755));
    root.write("slot/init_data.xml", "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n");
    root.write("slot/vorna_finish_called", "7\n");
    if (!area) root.write("slot/vorna_mmap_file", "the caller's");
    SESSION_OPTIONS o = options_;
    o.slot.slot_dir = root.file("slot");
    o.slot.project_dir = root.file("project");
    o.slot_as_is = true;
    o.message_area = area;
    o.wrapper_args = {"listing"};
    CLIENT_SESSION session(o);
    ASSERT_EQ(0, session.start(error_)) << error_;
    EXPECT_EQ(area, session.area().created());
    const SESSION_RESULT& r = session.finish();
    EXPECT_EQ(0, r.exit_code);
    EXPECT_FALSE(r.restart);
    EXPECT_FALSE(r.already_finished);
    EXPECT_TRUE(r.has_finish);  // the earlier one, left in place
    EXPECT_EQ("7\n", r.finish);
    const std::string listing = root.read("slot/listing");
    EXPECT_EQ(std::string::npos, listing.find("job.xml")) << listing;
    EXPECT_NE(std::string::npos, listing.find("vorna_mmap_file\n")) << listing;
    EXPECT_EQ("<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n", root.read("slot/init_data.xml"));
    EXPECT_FALSE(root.exists("project"));
    EXPECT_EQ(!area, root.exists("slot/vorna_mmap_file"));
    if (!area) {
      EXPECT_EQ("the caller's", root.read("slot/vorna_mmap_file"));
    }
  }
}

// With leave_leftovers only the wrapper is killed, at the deadline as after its own end: the
// process it left in its group is still there for the caller, who ends it by its pid.
TEST_F(ClientSessionTest, LeftoversCanBeLeftToTheCaller) {
  const struct {
    const char* behaviour;
    double deadline_s;
  } cases[] = {{"leave", 30}, {"hang", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    TempDir root;
    SESSION_OPTIONS o = options_;
    o.slot.slot_dir = root.file("slot");
    o.slot.project_dir = root.file("project");
    o.wrapper_args = {c.behaviour};
    o.deadline_s = c.deadline_s;
    o.leave_leftovers = true;
    pid_t wrapper = 0, child = 0;
    {
      CLIENT_SESSION session(o);
      ASSERT_EQ(0, session.start(error_)) << error_;
      wrapper = session.wrapper_pid();
      ASSERT_TRUE(session.run_until([&] { return root.exists("slot/child"); }, 10) ||
                  root.exists("slot/child"));
      const SESSION_RESULT& r = session.finish();
      EXPECT_EQ(c.deadline_s < 30, r.timed_out);
      EXPECT_EQ(0, r.leftover_processes);
      child = static_cast<pid_t>(atoi(root.read("slot/child").c_str()));
      ASSERT_GT(child, 0);
      EXPECT_TRUE(process_gone(wrapper));
    }
    EXPECT_FALSE(process_gone(child)) << "the session killed what it was to leave";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

}  // namespace
