// The timer thread's tick, driven one tick at a time over an area in this process's memory:
// what the client's messages change, when the client counts as lost, the once-a-second duties,
// and the direct-action exits (each in a forked child that must end with the right status).
#include "api/timer_thread.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "api/message_channel.h"
#include "api/runtime.h"
#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/trickle.h"
#include "lib/base/slot_names.h"
#include "lib/system/lock_file.h"
#include "tests/support/process_family.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::steady_clock;

template <typename Condition>
bool wait_for(Condition condition, double limit_s = 10) {
  const auto deadline = steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (!condition()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A child that only waits to be killed; killed and reaped by the fixture.
pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

class TimerTickTest : public testing::Test {
 protected:
  TimerTickTest() : cwd_(dir_.path()) {
    memset(&area_, 0, sizeof area_);
    handle_.shm = &area_;
    runtime.reset();
    runtime.client_shm = &handle_;
    runtime.options.is_main_program = 1;
    runtime.options.watch_heartbeat = 1;
    runtime.options.handle_control = 1;
    runtime.init_data.fraction_done_end = 1;
    // As start-up leaves them.
    runtime.heartbeat_deadline_tick = 300;
    runtime.checkpoint_countdown = 300;
    runtime.fraction_done = -1;
    // The usage figures (all 0) stand for the alarm's samples.
    runtime.worker_alarm_running = true;
  }
  ~TimerTickTest() override {
    runtime.client_shm = nullptr;
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  void run_ticks(int n) {
    for (int i = 0; i < n; i++) timer_tick();
  }
  void control(const char* text) { ASSERT_TRUE(slot_send(&area_.slot[CONTROL_IN], text)); }
  // Direct action, the worker inside a critical section, and the client's suspend taken in.
  void suspend_inside_a_section() {
    runtime.options.act_directly = 1;
    runtime.critical_section_depth = 1;
    control("<suspend/>");
    run_ticks(1);
  }
  std::string take(int slot) {
    char text[1023];
    return slot_receive(&area_.slot[slot], text) ? text : "";
  }

  vorna_test::TempDir dir_;
  vorna_test::ScopedCwd cwd_;
  SHM_AREA area_;
  CLIENT_SHM handle_;
  pid_t child_ = -1;
};

// With the driver's options the runtime only records; the process goes on after a quit.
TEST_F(TimerTickTest, ControlMessagesOnlyRecordRequests) {
  control("<suspend/>");
  run_ticks(1);
  EXPECT_EQ(0, area_.slot[CONTROL_IN].full) << "the message is taken within a tick";
  EXPECT_EQ(1, runtime.status.suspended.load());
  EXPECT_EQ(1, runtime.running_tick_count.load()) << "a tick counts before its messages are read";
  run_ticks(5);
  EXPECT_EQ(6, runtime.tick_count.load());
  EXPECT_EQ(1, runtime.running_tick_count.load()) << "run time stops while suspended";
  control("<resume/>");
  run_ticks(2);
  EXPECT_EQ(0, runtime.status.suspended.load());
  EXPECT_EQ(2, runtime.running_tick_count.load());
  control("<quit/><reread_app_info/>");
  run_ticks(1);
  EXPECT_EQ(1, runtime.status.quit_request.load());
  EXPECT_EQ(1, runtime.status.reread_app_info.load());
  EXPECT_EQ(0, runtime.status.abort_request.load());
}

TEST_F(TimerTickTest, SeveralRequestsInOneMessageAreAllRecorded) {
  runtime.network_available = 0;
  control("<suspend/> and <abort/> <network_available/>");
  run_ticks(1);
  EXPECT_EQ(1, runtime.status.suspended.load());
  EXPECT_EQ(1, runtime.status.abort_request.load());
  EXPECT_EQ(1, runtime.network_available.load());
}

// A worker sleeping between its polls is woken by each message that changes what it must do,
// and by the loss of the client; other messages leave it asleep.
TEST_F(TimerTickTest, RequestsWakeTheSleepingWorker) {
  ASSERT_EQ(0, runtime.request_wake.open());
  const struct {
    const char* message;  // nullptr: no heartbeat until the client counts as lost
    bool wakes;
  } cases[] = {
      {"<suspend/>", true},
      {"<resume/>", true},
      {"<quit/>", true},
      {"<abort/>", true},
      {"<reread_app_info/>", false},
      {"<network_available/>", false},
      {"<heartbeat/>", false},
      {nullptr, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.message ? c.message : "client lost";
    if (c.message) {
      control(c.message);
      run_ticks(1);
    } else {
      testing::internal::CaptureStderr();
      run_ticks(310);
      testing::internal::GetCapturedStderr();
    }
    int woken = 0;
    runtime.request_wake.sleep_for(0, [&] { ++woken; });
    EXPECT_EQ(c.wakes ? 1 : 0, woken) << name;
  }
}

TEST_F(TimerTickTest, MissingHeartbeatLosesClientAtTick310) {
  testing::internal::CaptureStderr();
  run_ticks(309);
  EXPECT_EQ(0, runtime.status.no_heartbeat.load());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  run_ticks(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, runtime.status.no_heartbeat.load());
  const size_t heartbeat_line = err.find(" No heartbeat from client for 30 sec - exiting\n");
  const size_t dead_line = err.find(" timer handler: client dead, exiting\n");
  ASSERT_NE(std::string::npos, heartbeat_line) << err;
  ASSERT_NE(std::string::npos, dead_line) << err;
  EXPECT_LT(heartbeat_line, dead_line);
}

TEST_F(TimerTickTest, RegularHeartbeatsKeepClient) {
  for (int second = 0; second < 200; second++) {
    if (second % 5 == 0) {
      ASSERT_TRUE(slot_send(&area_.slot[HEARTBEAT_IN], "<heartbeat/>"));
    }
    run_ticks(10);
  }
  EXPECT_EQ(0, runtime.status.no_heartbeat.load());
}

// A named client process is probed instead of the heartbeat, every hundredth tick.
TEST_F(TimerTickTest, ClientProcessIsProbedEvery100Ticks) {
  child_ = start_sleeper();
  ASSERT_GT(child_, 0);
  runtime.init_data.client_pid = child_;
  run_ticks(400);
  EXPECT_EQ(0, runtime.status.no_heartbeat.load()) << "no heartbeat needed while it lives";
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
  testing::internal::CaptureStderr();
  run_ticks(99);
  EXPECT_EQ(0, runtime.status.no_heartbeat.load());
  run_ticks(1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, runtime.status.no_heartbeat.load());
  EXPECT_NE(std::string::npos, err.find(" VORNA client no longer exists - exiting\n")) << err;
}

// Process 1 always exists (and for an ordinary user the probe fails with EPERM): alive.
TEST_F(TimerTickTest, ProcessThatCannotBeSignalledCountsAsAlive) {
  runtime.init_data.client_pid = 1;
  run_ticks(1000);
  EXPECT_EQ(0, runtime.status.no_heartbeat.load());
}

// An id of 0 or -1 would probe a process group or every process and always find one.
TEST_F(TimerTickTest, ClientPidNotAboveZeroFallsBackToHeartbeat) {
  for (int pid : {0, -1, -4242}) {
    runtime.init_data.client_pid = pid;
    runtime.tick_count = 0;
    runtime.status.no_heartbeat = 0;
    testing::internal::CaptureStderr();
    run_ticks(310);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, runtime.status.no_heartbeat.load()) << pid;
  }
}

TEST_F(TimerTickTest, StandaloneCountsTicksAndCheckpointOnly) {
  runtime.client_shm = nullptr;
  runtime.standalone = true;
  runtime.options.watch_heartbeat = 0;
  runtime.checkpoint_countdown = 2;
  runtime.have_new_trickle_up = true;
  run_ticks(10);
  EXPECT_EQ(1, runtime.checkpoint_countdown.load());
  EXPECT_FALSE(runtime.checkpoint_due);
  run_ticks(10);
  EXPECT_TRUE(runtime.checkpoint_due);
  run_ticks(500);
  EXPECT_EQ(0, runtime.checkpoint_countdown.load()) << "a due checkpoint stops the countdown";
  EXPECT_EQ(520, runtime.tick_count.load());
  EXPECT_EQ(0, runtime.status.no_heartbeat.load());
  EXPECT_TRUE(runtime.have_new_trickle_up) << "no notice without a client";
}

// Standalone is the one test of every mailbox path, whatever client_shm holds: an area left
// attached is neither read nor written, by the tick, the status messages or the trickle notice.
TEST_F(TimerTickTest, StandaloneTouchesNoAreaEvenWithOneAttached) {
  runtime.standalone = true;
  runtime.options.watch_heartbeat = 0;
  runtime.options.send_status = 1;
  runtime.have_new_trickle_up = true;
  strcpy(runtime.web_graphics_url, "http://host/graphics");
  runtime.send_web_graphics_url = true;
  control("<suspend/>");
  ASSERT_TRUE(slot_send(&area_.slot[HEARTBEAT_IN], "<heartbeat/>"));
  run_ticks(10);
  read_heartbeat_slot();
  EXPECT_EQ(0, vorna_post_status(1, 2, 0.5));
  EXPECT_TRUE(send_progress_status(1, 2));
  EXPECT_FALSE(send_trickle_notice());
  EXPECT_EQ(0, runtime.status.suspended.load());
  EXPECT_EQ(1, area_.slot[CONTROL_IN].full);
  EXPECT_EQ(1, area_.slot[HEARTBEAT_IN].full);
  for (int slot : {STATUS_OUT, TRICKLE_UP_OUT, GRAPHICS_OUT}) EXPECT_EQ("", take(slot)) << slot;
  EXPECT_TRUE(runtime.have_new_trickle_up);
  EXPECT_TRUE(runtime.send_web_graphics_url);
}

TEST_F(TimerTickTest, FinishingWithoutSendStatusStopsAtOnce) {
  run_ticks(3);
  runtime.finishing = true;
  run_ticks(1);
  EXPECT_TRUE(runtime.timer_thread_disabled);
  run_ticks(20);
  EXPECT_EQ(3, runtime.tick_count.load());
  EXPECT_EQ(0, area_.slot[STATUS_OUT].full);
}

TEST_F(TimerTickTest, FinishingWithSendStatusSendsOneLastStatus) {
  runtime.options.send_status = 1;
  runtime.initial_cpu_time = 100;
  runtime.checkpoint_cpu_time = 50;
  runtime.fraction_done = 1;
  runtime.finishing = true;
  run_ticks(1);
  EXPECT_TRUE(runtime.timer_thread_disabled);
  EXPECT_EQ(
      "<current_cpu_time>1.000000e+02</current_cpu_time>\n"
      "<checkpoint_cpu_time>5.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>1.000000e+00</fraction_done>\n",
      take(STATUS_OUT));
  run_ticks(20);
  EXPECT_EQ("", take(STATUS_OUT));
}

TEST_F(TimerTickTest, SendStatusOncePerSecondUnlessSuspended) {
  runtime.options.send_status = 1;
  runtime.initial_cpu_time = 100;
  run_ticks(9);
  EXPECT_EQ("", take(STATUS_OUT));
  run_ticks(1);
  EXPECT_EQ(
      "<current_cpu_time>1.000000e+02</current_cpu_time>\n"
      "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n",
      take(STATUS_OUT));
  runtime.status.suspended = 1;
  run_ticks(10);
  EXPECT_EQ("", take(STATUS_OUT));
}

TEST_F(TimerTickTest, TrickleNoticeOnTheSecond) {
  runtime.have_new_trickle_up = true;
  run_ticks(9);
  EXPECT_EQ("", take(TRICKLE_UP_OUT));
  run_ticks(1);
  EXPECT_EQ("<have_new_trickle_up/>\n", take(TRICKLE_UP_OUT));
  EXPECT_FALSE(runtime.have_new_trickle_up);
}

// One address per message, each only into an empty slot.
TEST_F(TimerTickTest, GraphicsAddressesWaitForEmptySlot) {
  strcpy(runtime.web_graphics_url, "http://host/graphics");
  strcpy(runtime.remote_desktop_addr, "host:5900");
  runtime.send_web_graphics_url = true;
  runtime.send_remote_desktop_addr = true;
  run_ticks(10);
  EXPECT_EQ("<web_graphics_url>http://host/graphics</web_graphics_url>", take(GRAPHICS_OUT));
  EXPECT_TRUE(runtime.send_remote_desktop_addr);
  run_ticks(10);
  EXPECT_EQ("<remote_desktop_addr>host:5900</remote_desktop_addr>", take(GRAPHICS_OUT));
  EXPECT_FALSE(runtime.send_web_graphics_url);
  EXPECT_FALSE(runtime.send_remote_desktop_addr);
}

TEST_F(TimerTickTest, TrickleDownSlotIsReadOnlyOnceEnabled) {
  runtime.have_trickle_down = false;
  ASSERT_TRUE(slot_send(&area_.slot[TRICKLE_DOWN_IN], "<have_trickle_down/>"));
  run_ticks(1);
  EXPECT_EQ(1, area_.slot[TRICKLE_DOWN_IN].full);
  runtime.trickle_down_enabled = true;
  run_ticks(1);
  EXPECT_EQ(0, area_.slot[TRICKLE_DOWN_IN].full);
  EXPECT_TRUE(runtime.have_trickle_down);
  runtime.trickle_down_enabled = false;
}

// Direct action: the process ends from the tick that sees the request, with the slot lock gone.
TEST_F(TimerTickTest, DirectAbortOutsideCriticalSectionExits194) {
  runtime.options.act_directly = 1;
  ASSERT_EQ(0, runtime.slot_lock.acquire("vorna_lockfile"));
  control("<abort/>");
  EXPECT_EXIT(run_ticks(1), testing::ExitedWithCode(194), "");
  EXPECT_FALSE(dir_.exists("vorna_lockfile")) << "the exit released the slot lock";
}

TEST_F(TimerTickTest, DirectQuitIsDeferredByCriticalSection) {
  runtime.options.act_directly = 1;
  runtime.critical_section_depth = 1;
  control("<quit/>");
  run_ticks(1);
  EXPECT_EQ(1, runtime.status.quit_request.load());
  // Once the section has ended, the next control message carries out the deferred quit.
  runtime.critical_section_depth = 0;
  control("<reread_app_info/>");
  EXPECT_EXIT(run_ticks(1), testing::ExitedWithCode(0), "");
}

TEST_F(TimerTickTest, DirectClientLossExits0) {
  runtime.options.act_directly = 1;
  EXPECT_EXIT(run_ticks(310), testing::ExitedWithCode(0), "client dead, exiting");
}

TEST_F(TimerTickTest, DirectSuspendStopsAndResumeContinuesDescendants) {
  runtime.options.act_directly = 1;
  runtime.options.has_child_processes = 1;
  child_ = start_sleeper();
  ASSERT_GT(child_, 0);
  ASSERT_TRUE(wait_for([&] { return vorna_test::proc_state(child_) == 'S'; }));
  control("<suspend/>");
  run_ticks(1);
  EXPECT_EQ(1, runtime.status.suspended.load());
  EXPECT_TRUE(wait_for([&] { return vorna_test::proc_state(child_) == 'T'; }));
  control("<resume/>");
  run_ticks(1);
  EXPECT_EQ(0, runtime.status.suspended.load());
  EXPECT_TRUE(wait_for([&] { return vorna_test::proc_state(child_) != 'T'; }));
}

TEST_F(TimerTickTest, DirectSuspendInCriticalSectionIsPending) {
  suspend_inside_a_section();
  EXPECT_TRUE(runtime.suspend_pending);
  EXPECT_EQ(0, runtime.status.suspended.load());
  control("<resume/>");
  run_ticks(1);
  EXPECT_FALSE(runtime.suspend_pending);
  EXPECT_EQ(0, runtime.status.suspended.load());
}

// Every cell of the request table, driven through the tick: a control message (or, for the
// client's loss, the heartbeat's deadline passing), in each state of the runtime, and what it
// leaves in runtime.status, or the status the process ends with.
TEST_F(TimerTickTest, EveryRequestInEveryStateDoesWhatItsCellSays) {
  using A = REQUEST_ACTION;
  using R = RUNTIME_REQUEST;
  using S = REQUEST_STATE;
  struct CASE {
    R request;
    S state;
    A action;
    int suspended_before;
    bool pending_before;
    int suspended, pending, quit, abort, lost;  // after; unused when the process exits
    int exit_status;                            // -1: the process goes on
  };
  const CASE cases[] = {
      {R::SUSPEND, S::RECORDING, A::RECORD, 0, false, 1, 0, 0, 0, 0, -1},
      {R::SUSPEND, S::HELD, A::HOLD, 0, false, 0, 1, 0, 0, 0, -1},
      {R::SUSPEND, S::FREE, A::SUSPEND, 0, true, 1, 0, 0, 0, 0, -1},
      {R::RESUME, S::RECORDING, A::RECORD, 1, false, 0, 0, 0, 0, 0, -1},
      {R::RESUME, S::HELD, A::RESUME, 0, true, 0, 0, 0, 0, 0, -1},
      {R::RESUME, S::FREE, A::RESUME, 1, false, 0, 0, 0, 0, 0, -1},
      {R::QUIT, S::RECORDING, A::RECORD, 0, false, 0, 0, 1, 0, 0, -1},
      {R::QUIT, S::HELD, A::RECORD, 0, false, 0, 0, 1, 0, 0, -1},
      {R::QUIT, S::FREE, A::EXIT, 0, false, 0, 0, 0, 0, 0, 0},
      {R::ABORT, S::RECORDING, A::RECORD, 0, false, 0, 0, 0, 1, 0, -1},
      {R::ABORT, S::HELD, A::RECORD, 0, false, 0, 0, 0, 1, 0, -1},
      {R::ABORT, S::FREE, A::EXIT, 0, false, 0, 0, 0, 0, 0, ABORT_EXIT_STATUS},
      {R::CLIENT_LOST, S::RECORDING, A::RECORD, 0, false, 0, 0, 0, 0, 1, -1},
      {R::CLIENT_LOST, S::HELD, A::RECORD, 0, false, 0, 0, 0, 0, 1, -1},
      {R::CLIENT_LOST, S::FREE, A::EXIT, 0, false, 0, 0, 0, 0, 0, 0},
  };
  const char* const messages[] = {"<suspend/>", "<resume/>", "<quit/>", "<abort/>", nullptr};
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << "request " << static_cast<int>(c.request) << ", state "
                                    << static_cast<int>(c.state));
    runtime.reset();
    runtime.client_shm = &handle_;
    runtime.options.is_main_program = 1;
    runtime.options.watch_heartbeat = 1;
    runtime.options.handle_control = 1;
    runtime.heartbeat_deadline_tick = 300;
    runtime.options.act_directly = c.state != S::RECORDING;
    runtime.critical_section_depth = c.state == S::HELD ? 1 : 0;
    runtime.status.suspended = c.suspended_before;
    runtime.suspend_pending = c.pending_before;
    ASSERT_EQ(c.state, request_state());
    EXPECT_EQ(c.action, request_action(c.request, c.state));
    const char* message = messages[static_cast<int>(c.request)];
    auto deliver = [&] {
      if (message) {
        slot_send(&area_.slot[CONTROL_IN], message);
        run_ticks(1);
      } else {
        run_ticks(310);  // the heartbeat's deadline passes
      }
    };
    if (c.exit_status >= 0) {
      EXPECT_EXIT(deliver(), testing::ExitedWithCode(c.exit_status), "");
      continue;
    }
    testing::internal::CaptureStderr();  // the client's loss is logged
    deliver();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.suspended, runtime.status.suspended.load());
    EXPECT_EQ(c.pending != 0, runtime.suspend_pending.load());
    EXPECT_EQ(c.quit, runtime.status.quit_request.load());
    EXPECT_EQ(c.abort, runtime.status.abort_request.load());
    EXPECT_EQ(c.lost, runtime.status.no_heartbeat.load());
  }
}

// The worker's side: a suspend that a critical section held back takes effect when the last
// section ends, and holds the worker there until the client resumes it.
TEST_F(TimerTickTest, PendingSuspendHoldsTheWorkerAtTheEndOfItsSection) {
  suspend_inside_a_section();
  ASSERT_TRUE(runtime.suspend_pending);
  std::atomic<bool> left{false};
  std::thread worker([&] {
    vorna_leave_critical_section();
    left = true;
  });
  EXPECT_TRUE(wait_for([] { return runtime.status.suspended == 1; }));
  EXPECT_FALSE(runtime.suspend_pending);
  EXPECT_FALSE(left) << "the worker went on while suspended";
  control("<resume/>");
  run_ticks(1);
  EXPECT_TRUE(wait_for([&] { return left.load(); }));
  worker.join();
  EXPECT_EQ(0, runtime.status.suspended.load());
}

// The blocked-signal mask of every thread of this process but the main one.
std::vector<unsigned long long> other_threads_blocked_masks() {
  std::vector<unsigned long long> masks;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return masks;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.' || atoi(entry->d_name) == getpid()) continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 7, "SigBlk:") == 0) masks.push_back(std::stoull(line.substr(7), nullptr, 16));
    }
  }
  closedir(tasks);
  return masks;
}

// No alarm handler is installed here, so only the timer thread itself can end the process.
TEST_F(TimerTickTest, TimerThreadCarriesOutDirectAbortItself) {
  runtime.options.act_directly = 1;
  EXPECT_EXIT(
      {
        if (start_timer_thread() != 0) _exit(2);
        slot_send(&area_.slot[CONTROL_IN], "<abort/>");
        wait_for([] { return false; }, 10);
        _exit(1);
      },
      testing::ExitedWithCode(194), "");
}

// The real thread: it ticks on its own, with SIGALRM blocked so the interval timer reaches the
// worker, on a stack no smaller than 256 KiB.
TEST_F(TimerTickTest, TimerThreadTicksWithAlarmBlocked) {
  runtime.client_shm = nullptr;
  runtime.standalone = true;
  runtime.options.watch_heartbeat = 0;
  ASSERT_EQ(0, start_timer_thread());
  EXPECT_TRUE(wait_for([] { return runtime.tick_count >= 3; }));
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_getattr_np(runtime.timer_thread_handle, &attr));
  size_t stack_bytes = 0;
  pthread_attr_getstacksize(&attr, &stack_bytes);
  pthread_attr_destroy(&attr);
  EXPECT_GE(stack_bytes, 256u * 1024);
  const std::vector<unsigned long long> masks = other_threads_blocked_masks();
  ASSERT_EQ(1u, masks.size());
  EXPECT_NE(0u, masks[0] & (1ull << (SIGALRM - 1)));
  EXPECT_TRUE(pthread_equal(runtime.worker_thread_handle, pthread_self()));
  runtime.timer_thread_disabled = true;
}

class WorkerAlarmTest : public testing::Test {
 protected:
  WorkerAlarmTest() { runtime.reset(); }
};

TEST_F(WorkerAlarmTest, SamplesProcessUsage) {
  volatile double sink = 0;
  EXPECT_TRUE(wait_for([&] {
    for (int i = 0; i < 1000000; i++) sink = sink + i;
    on_worker_alarm(SIGALRM);
    return worker_cpu_time() > 0;
  }));
}

// The handler never exits the process: a requested exit is the timer thread's job.
TEST_F(WorkerAlarmTest, RequestedExitIsNotTakenInSignalContext) {
  runtime.options.act_directly = 1;
  runtime.worker_exit_requested = true;
  runtime.worker_exit_status = 3;
  on_worker_alarm(SIGALRM);
  SUCCEED() << "still running";
}

// With direct action the worker is held while suspended; the helper thread records when it
// lets go, so a handler that returned early is caught.
TEST_F(WorkerAlarmTest, HoldsWorkerWhileSuspended) {
  runtime.options.act_directly = 1;
  runtime.status.suspended = 1;
  std::atomic<bool> released{false};
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
    runtime.status.suspended = 0;
  });
  on_worker_alarm(SIGALRM);
  EXPECT_TRUE(released);
  resumer.join();
}

// Without direct action, or inside a critical section, the handler returns at once; the
// watchdog resumes after 20 s only so that a faulty handler cannot hang the test.
TEST_F(WorkerAlarmTest, DoesNotHoldWithoutDirectActionOrInCriticalSection) {
  for (int depth : {0, 1}) {
    runtime.options.act_directly = depth;
    runtime.critical_section_depth = depth;
    runtime.status.suspended = 1;
    std::atomic<bool> done{false}, watchdog_fired{false};
    std::thread watchdog([&] {
      if (!wait_for([&] { return done.load(); }, 20)) {
        watchdog_fired = true;
        runtime.status.suspended = 0;
      }
    });
    on_worker_alarm(SIGALRM);
    done = true;
    watchdog.join();
    EXPECT_FALSE(watchdog_fired) << "depth " << depth;
  }
}

// The threads of this process, as the kernel lists them.
int thread_count() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (struct dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// The way out stops the timer thread and waits for it, so exit() runs with one thread; a forked
// child, which has no timer thread, does not wait for its parent's.
TEST(StopTimerThread, EndsTheThreadAndLeavesOnlyTheCaller) {
  runtime.reset();
  runtime.timer_thread_disabled = true;  // its ticks do nothing
  const int before = thread_count();
  ASSERT_EQ(0, start_timer_thread());
  EXPECT_EQ(before + 1, thread_count());
  EXPECT_EXIT(
      {
        stop_timer_thread();
        std::exit(thread_count() == 1 ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
  stop_timer_thread();
  EXPECT_EQ(before, thread_count());
  stop_timer_thread();  // no thread: nothing
  runtime.reset();
}

}  // namespace
