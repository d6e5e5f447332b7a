// Tests of the runtime's start-up and ways out. Start-ups and exits run in forked children, each
// in a slot directory of its own; the parent checks the files the client would read afterwards.
#include "api/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/timer_thread.h"
#include "lib/base/time_util.h"
#include "tests/support/slot_process.h"
#include "tests/support/special_entries.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::fork_in_dir;
using vorna_test::lock_holder;
using vorna_test::publish_file;
using vorna_test::ScopedCwd;
using vorna_test::TempDir;
using vorna_test::wait_for_exit;
using vorna_test::wait_for_file;

// Upper limit in seconds for each wait on a child. The waits end as soon as the file or exit
// appears, so a passing run does not take this long.
constexpr double kDeadlineS = 30;

// What a child reports about its runtime right after start-up.
std::string start_report(int retval) {
  char buf[512];
  snprintf(buf, sizeof buf, "ret=%d standalone=%d shm=%d watch=%d countdown=%d fraction=%g", retval,
           runtime.standalone ? 1 : 0, runtime.client_shm != nullptr ? 1 : 0, runtime.options.watch_heartbeat,
           runtime.checkpoint_countdown.load(), runtime.fraction_done.load());
  return buf;
}

// A status of -1 is rejected before the macros look at it. A child killed by a signal fails
// WIFEXITED, so a crash never passes for an exit code.
bool exited_with(int wait_status, int code) {
  return wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// A standalone start-up holds the slot lock while the job runs; vorna_finish writes the finish
// file, gives the lock up (the file goes) and exits with the status.
TEST(RuntimeStart, StandaloneHoldsLockUntilFinish) {
  TempDir slot;
  pid_t pid = fork_in_dir(slot.path(), [] {
    int retval = vorna_runtime_start(recording_main_program_options());
    publish_file("ready", start_report(retval));
    wait_for_file("go", kDeadlineS);
    vorna_finish(0);
  });
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_file(slot.file("ready"), kDeadlineS));
  EXPECT_EQ(slot.read("ready"), "ret=0 standalone=1 shm=0 watch=0 countdown=300 fraction=-1");
  EXPECT_EQ(lock_holder(slot.file("vorna_lockfile")), pid);

  publish_file(slot.file("go"), "");
  int status = wait_for_exit(pid, kDeadlineS);
  EXPECT_TRUE(exited_with(status, 0)) << status;
  EXPECT_EQ(slot.read("vorna_finish_called"), "0\n");
  EXPECT_FALSE(slot.exists("vorna_lockfile"));
  EXPECT_FALSE(slot.exists("vorna_temporary_exit"));
  std::string log = slot.read("stderr.txt");
  EXPECT_TRUE(contains(log, " Can't open init data file - running in standalone mode\n")) << log;
  EXPECT_TRUE(contains(log, "(" + std::to_string(pid) + "): called vorna_finish(0)\n")) << log;
}

// One start-up with init data but no usable shared area. The init data text is written to the slot
// as it stands, and the report is compared whole.
struct StandaloneCase {
  const char* name;
  const char* init_data;
  bool make_empty_mapped_file;
  const char* expected_report;
};

// Init data that names no reachable shared area: the runtime runs standalone with the
// shared-memory message, and the init data still count.
TEST(RuntimeStart, InitDataWithoutReachableAreaRunsStandalone) {
  const StandaloneCase cases[] = {
      {"no shm_key: a System V key of 0 is tried",
       "<app_init_data>\n<checkpoint_period>59.9</checkpoint_period>\n</app_init_data>\n", false,
       "ret=0 standalone=1 shm=0 watch=0 countdown=59 fraction=-1"},
      {"shm_key -1 and no mapped file", "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n", false,
       "ret=0 standalone=1 shm=0 watch=0 countdown=300 fraction=-1"},
      {"shm_key -1 and an empty mapped file",
       "<app_init_data>\n<shm_key>-1</shm_key>\n<checkpoint_period>0</checkpoint_period>\n"
       "</app_init_data>\n",
       true, "ret=0 standalone=1 shm=0 watch=0 countdown=300 fraction=-1"},
  };
  for (const StandaloneCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    slot.write("init_data.xml", c.init_data);
    if (c.make_empty_mapped_file) slot.write("vorna_mmap_file", "");
    pid_t pid = fork_in_dir(slot.path(), [] {
      int retval = vorna_runtime_start(recording_main_program_options());
      publish_file("ready", start_report(retval));
      runtime_exit(0);
    });
    ASSERT_GT(pid, 0);
    int status = wait_for_exit(pid, kDeadlineS);
    EXPECT_TRUE(exited_with(status, 0)) << status;
    EXPECT_EQ(slot.read("ready"), c.expected_report);
    std::string log = slot.read("stderr.txt");
    EXPECT_TRUE(contains(log, " Can't set up shared mem: -1. Will run in standalone mode.\n")) << log;
    EXPECT_FALSE(contains(log, "init data file")) << log;
    EXPECT_FALSE(slot.exists("vorna_lockfile"));
  }
}

TEST(RuntimeStart, UnparsableInitDataRunsStandalone) {
  TempDir slot;
  slot.write("init_data.xml", "<app_init_data>\n<slot>1</slot>\n");
  pid_t pid = fork_in_dir(slot.path(), [] {
    int retval = vorna_runtime_start(recording_main_program_options());
    publish_file("ready", start_report(retval));
    runtime_exit(0);
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), 0));
  EXPECT_EQ(slot.read("ready"), "ret=0 standalone=1 shm=0 watch=0 countdown=300 fraction=-1");
  std::string log = slot.read("stderr.txt");
  EXPECT_TRUE(contains(log, " Can't parse init data file - running in standalone mode\n")) << log;
}

// Init data that is no regular file is not read: a FIFO at the name would hold the start for
// good (nobody writes it), a device might never end. The runtime runs standalone at once.
TEST(RuntimeStart, InitDataThatIsNoRegularFileIsNotRead) {
  for (const vorna_test::SPECIAL_ENTRY& c : vorna_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    c.plant(slot.file("init_data.xml"));
    pid_t pid = fork_in_dir(slot.path(), [] {
      int retval = vorna_runtime_start(recording_main_program_options());
      publish_file("ready", start_report(retval));
      runtime_exit(0);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exited_with(wait_for_exit(pid, 10), 0)) << "the start was held";
    EXPECT_EQ(slot.read("ready"), "ret=0 standalone=1 shm=0 watch=0 countdown=300 fraction=-1");
    std::string log = slot.read("stderr.txt");
    EXPECT_TRUE(contains(log, " Can't open init data file - running in standalone mode\n")) << log;
  }
}

// With a mapped area the runtime is connected: it keeps watching the heartbeat, hands the init
// data to the application, and the client's requests reach vorna_copy_status.
TEST(RuntimeStart, ConnectedThroughMappedFile) {
  TempDir slot;
  slot.write("init_data.xml",
             "<app_init_data>\n<shm_key>-1</shm_key>\n<project_dir>/projects/p1</project_dir>\n"
             "<wu_cpu_time>5.5</wu_cpu_time>\n<checkpoint_period>59.9</checkpoint_period>\n"
             "</app_init_data>\n");
  slot.write("vorna_mmap_file", std::string(sizeof(SHM_AREA), '\0'));
  pid_t pid = fork_in_dir(slot.path(), [] {
    int retval = vorna_runtime_start(recording_main_program_options());
    APP_INIT_DATA copy;
    vorna_copy_init_data(copy);
    char extra[512];
    snprintf(extra, sizeof extra, " project_dir=%s initial=%g checkpoint_cpu=%g", copy.project_dir,
             runtime.initial_cpu_time, runtime.checkpoint_cpu_time.load());
    publish_file("ready", start_report(retval) + extra);
    RUNTIME_STATUS status;
    for (int i = 0; i < 1000; i++) {
      vorna_copy_status(status);
      if (status.suspended) break;
      vorna_sleep_for(0.01);
    }
    publish_file("seen", "suspended=" + std::to_string(status.suspended));
    wait_for_file("go", kDeadlineS);
    runtime_exit(0);
  });
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_file(slot.file("ready"), kDeadlineS));
  EXPECT_EQ(slot.read("ready"),
            "ret=0 standalone=0 shm=1 watch=1 countdown=59 fraction=-1 project_dir=/projects/p1 "
            "initial=5.5 checkpoint_cpu=5.5");

  int fd = open(slot.file("vorna_mmap_file").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* mapped = mmap(nullptr, sizeof(SHM_AREA), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  SHM_AREA* area = static_cast<SHM_AREA*>(mapped);
  strcpy(area->slot[CONTROL_IN].text, "<suspend/>");
  __atomic_store_n(&area->slot[CONTROL_IN].full, 1, __ATOMIC_RELEASE);

  ASSERT_TRUE(wait_for_file(slot.file("seen"), kDeadlineS));
  EXPECT_EQ(slot.read("seen"), "suspended=1");
  EXPECT_EQ(__atomic_load_n(&area->slot[CONTROL_IN].full, __ATOMIC_ACQUIRE), 0);
  publish_file(slot.file("go"), "");
  EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), 0));
  munmap(mapped, sizeof(SHM_AREA));
  EXPECT_FALSE(slot.exists("vorna_lockfile"));
}

// The client's areas are accepted beside our own only when the client is who started us and
// also wrote the init data: the runtime runs here as another user, its parent (the test) stands
// for the client, and the area belongs to the parent's user. Whoever else wrote init_data.xml
// (or a link in its place) cannot make the parent's area ours.
TEST(RuntimeStart, ClientAreaNeedsParentAndInitDataOfOneUser) {
  if (geteuid() != 0) GTEST_SKIP() << "running the runtime as another user needs root";
  constexpr uid_t kRuntimeUid = 54321;
  constexpr gid_t kRuntimeGid = 54321;
  const std::string init_data = "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n";
  struct Case {
    const char* name;
    uid_t init_data_owner;
    bool init_data_is_link;
    const char* report;
  } cases[] = {
      {"parent wrote the init data", 0, false, "standalone=0 shm=1"},
      {"someone else wrote the init data", 54322, false, "standalone=1 shm=0"},
      {"the runtime's own user wrote the init data", kRuntimeUid, false, "standalone=1 shm=0"},
      {"init data is a link to the parent's file", 0, true, "standalone=1 shm=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    ASSERT_EQ(0, chmod(slot.path().c_str(), 0777));
    if (c.init_data_is_link) {
      slot.write("real_init_data.xml", init_data);
      ASSERT_EQ(0, symlink("real_init_data.xml", slot.file("init_data.xml").c_str()));
    } else {
      slot.write("init_data.xml", init_data);
      ASSERT_EQ(0, chown(slot.file("init_data.xml").c_str(), c.init_data_owner, 0));
    }
    // The parent's area, which the runtime's user may use through its group.
    slot.write("vorna_mmap_file", std::string(sizeof(SHM_AREA), '\0'), 0660);
    ASSERT_EQ(0, chown(slot.file("vorna_mmap_file").c_str(), 0, kRuntimeGid));
    pid_t pid = fork_in_dir(slot.path(), [] {
      if (setgid(kRuntimeGid) != 0 || setuid(kRuntimeUid) != 0) _exit(2);
      int retval = vorna_runtime_start(recording_main_program_options());
      char buf[128];
      snprintf(buf, sizeof buf, "standalone=%d shm=%d", runtime.standalone ? 1 : 0,
               runtime.client_shm != nullptr ? 1 : 0);
      publish_file("ready", retval == 0 ? buf : "start failed");
      runtime_exit(0);
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), 0));
    EXPECT_EQ(c.report, slot.read("ready")) << slot.read("stderr.txt");
    const bool refused =
        contains(slot.read("stderr.txt"), "vorna_mmap_file belongs to uid 0, not to us or the client");
    EXPECT_EQ(std::string(c.report) == "standalone=1 shm=0", refused) << slot.read("stderr.txt");
  }
}

enum class ExitCall { kFinish, kFinishWithMessage, kTemporaryExit };

// One way out of the runtime and what it must leave behind. The number is the exit status for the
// finish calls and the restart delay in seconds for a temporary exit, whose process status is 0.
struct ExitCase {
  const char* name;
  int is_main_program;
  ExitCall call;
  int status_or_delay;
  const char* text;  // message or reason, may be null
  bool is_notice;
  const char* file;
  const char* expected_contents;  // null: the file must not exist
  int expected_status;
};

// The exit files are read by the client after the process is gone: their lines are exact. The
// finish file always has a third line with a message; the temporary-exit file only for a notice.
TEST(RuntimeExit, ExitFilesAndStatuses) {
  const ExitCase cases[] = {
      {"finish 0", 1, ExitCall::kFinish, 0, nullptr, false, "vorna_finish_called", "0\n", 0},
      {"finish with message", 1, ExitCall::kFinishWithMessage, 3, "m", false, "vorna_finish_called",
       "3\nm\n\n", 3},
      {"finish with notice", 1, ExitCall::kFinishWithMessage, 195, "see the log", true, "vorna_finish_called",
       "195\nsee the log\nnotice\n", 195},
      {"finish, not the main program", 0, ExitCall::kFinish, 1, nullptr, false, "vorna_finish_called",
       nullptr, 1},
      {"temporary exit with notice", 1, ExitCall::kTemporaryExit, 60, "r", true, "vorna_temporary_exit",
       "60\nr\nnotice\n", 0},
      {"temporary exit with reason", 1, ExitCall::kTemporaryExit, 600, "busy", false, "vorna_temporary_exit",
       "600\nbusy\n", 0},
      {"temporary exit without reason", 1, ExitCall::kTemporaryExit, 5, nullptr, true, "vorna_temporary_exit",
       "5\n", 0},
  };
  // The children run side by side, so the finish pauses overlap.
  std::vector<std::unique_ptr<TempDir>> slots;
  std::vector<pid_t> pids;
  for (const ExitCase& c : cases) {
    slots.push_back(std::make_unique<TempDir>());
    pids.push_back(fork_in_dir(slots.back()->path(), [&c] {
      runtime.options.is_main_program = c.is_main_program;
      switch (c.call) {
        case ExitCall::kFinish:
          vorna_finish(c.status_or_delay);
        case ExitCall::kFinishWithMessage:
          vorna_finish_with_message(c.status_or_delay, c.text, c.is_notice);
        case ExitCall::kTemporaryExit:
          vorna_temporary_exit(c.status_or_delay, c.text, c.is_notice);
      }
    }));
  }
  for (size_t i = 0; i < pids.size(); i++) {
    const ExitCase& c = cases[i];
    SCOPED_TRACE(c.name);
    ASSERT_GT(pids[i], 0);
    int status = wait_for_exit(pids[i], kDeadlineS);
    EXPECT_TRUE(exited_with(status, c.expected_status)) << status;
    if (c.expected_contents) {
      EXPECT_EQ(slots[i]->read(c.file), c.expected_contents);
    } else {
      EXPECT_FALSE(slots[i]->exists(c.file));
    }
  }
}

// The worker's way out (runtime_exit) and the timer thread's (request_worker_exit) take the same
// steps: each releases the slot lock, deleting its file, ends every descendant and leaves with
// the status. The descendant holds the write end of a pipe until it ends, and would live 20 s
// on its own.
TEST(RuntimeExit, WorkerAndTimerThreadExitsTakeTheSameSteps) {
  struct {
    const char* name;
    void (*leave)(int);
  } const cases[] = {{"worker", runtime_exit}, {"timer thread", request_worker_exit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    pid_t pid = fork_in_dir(slot.path(), [&c, &ends] {
      runtime.options.is_main_program = 1;
      runtime.options.has_child_processes = 1;
      if (runtime.slot_lock.acquire("vorna_lockfile") != 0) _exit(90);
      if (fork() == 0) {
        close(ends[0]);
        alarm(20);
        for (;;) pause();
      }
      close(ends[1]);
      c.leave(5);
    });
    ASSERT_GT(pid, 0);
    close(ends[1]);
    EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), 5));
    EXPECT_FALSE(slot.exists("vorna_lockfile"));
    struct pollfd hang_up = {ends[0], POLLIN, 0};
    EXPECT_EQ(1, poll(&hang_up, 1, 10000)) << "the descendant still runs";
    char byte;
    EXPECT_EQ(0, read(ends[0], &byte, 1));
    close(ends[0]);
  }
}

TEST(RuntimeExit, FinishFileThatCannotBeCreatedIsIgnored) {
  TempDir slot;
  ASSERT_EQ(mkdir(slot.file("vorna_finish_called").c_str(), 0755), 0);
  pid_t pid = fork_in_dir(slot.path(), [] {
    runtime.options.is_main_program = 1;
    vorna_finish(7);
  });
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), 7));
}

// Unlike a finish, a temporary exit that cannot leave its file hands an error back, so the caller
// has to decide what to do next.
TEST(RuntimeExit, TemporaryExitFileThatCannotBeCreatedReturns) {
  TempDir slot;
  ASSERT_EQ(mkdir(slot.file("vorna_temporary_exit").c_str(), 0755), 0);
  // No fork is needed because the call is expected to return. The working directory is changed
  // since the runtime creates its files relative to it; an unexpected exit would end the whole
  // test program.
  ScopedCwd cwd(slot.path());
  EXPECT_EQ(vorna_temporary_exit(600, "reason", false), -108);
}

// A link planted at an exit file's name is not written through: it is replaced by the file
// itself, which the client reads, and the file it named outside the slot keeps its bytes (a
// missing one is not made).
TEST(RuntimeExit, PlantedLinksAtExitFilesAreReplaced) {
  for (const char* target : {"outside", "missing"}) {
    SCOPED_TRACE(target);
    TempDir slot;
    slot.write("outside", "keep");
    ASSERT_EQ(0, symlink(target, slot.file("vorna_finish_called").c_str()));
    ASSERT_EQ(0, symlink(target, slot.file("vorna_temporary_exit").c_str()));
    pid_t temporary = fork_in_dir(slot.path(), [] {
      runtime.options.is_main_program = 1;
      vorna_temporary_exit(60, "r", false);
    });
    pid_t finish = fork_in_dir(slot.path(), [] {
      runtime.options.is_main_program = 1;
      vorna_finish(7);
    });
    ASSERT_GT(temporary, 0);
    ASSERT_GT(finish, 0);
    EXPECT_TRUE(exited_with(wait_for_exit(temporary, kDeadlineS), 0));
    EXPECT_TRUE(exited_with(wait_for_exit(finish, kDeadlineS), 7));
    for (const char* name : {"vorna_finish_called", "vorna_temporary_exit"}) {
      struct stat st;
      ASSERT_EQ(0, lstat(slot.file(name).c_str(), &st)) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ("60\nr\n", slot.read("vorna_temporary_exit"));
    EXPECT_EQ("7\n", slot.read("vorna_finish_called"));
    EXPECT_EQ("keep", slot.read("outside"));
    EXPECT_FALSE(slot.exists("missing"));
  }
}

// The request is raised by a plain function run inside the child, so the flags it sets never reach
// the parent or the other cases.
struct DeferredCase {
  const char* name;
  void (*raise)();
  int expected_status;
};

// With direct action, requests that arrived inside a critical section end the process when the
// outermost section ends, not before.
TEST(CriticalSection, DeferredRequestsActOnOutermostLeave) {
  const DeferredCase cases[] = {
      {"client lost", [] { runtime.status.no_heartbeat = 1; }, 0},
      {"quit", [] { runtime.status.quit_request = 1; }, 0},
      {"abort", [] { runtime.status.abort_request = 1; }, 194},
  };
  for (const DeferredCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    pid_t pid = fork_in_dir(slot.path(), [&c] {
      runtime.options.act_directly = 1;
      vorna_enter_critical_section();
      vorna_enter_critical_section();
      c.raise();
      vorna_leave_critical_section();
      publish_file("inner_left", "");
      vorna_leave_critical_section();
    });
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(exited_with(wait_for_exit(pid, kDeadlineS), c.expected_status));
    EXPECT_TRUE(slot.exists("inner_left"));
  }
}

// The driver's options: leaving a section only counts, whatever the client asked for.
TEST(CriticalSection, WithoutDirectActionLeavingOnlyCounts) {
  runtime.reset();
  runtime.status.quit_request = 1;
  runtime.status.abort_request = 1;
  vorna_enter_critical_section();
  vorna_enter_critical_section();
  EXPECT_EQ(runtime.critical_section_depth, 2);
  vorna_leave_critical_section();
  vorna_leave_critical_section();
  vorna_leave_critical_section();
  EXPECT_EQ(runtime.critical_section_depth, 0);
  vorna_enter_critical_section();
  EXPECT_EQ(runtime.critical_section_depth, 1);
}

TEST(CriticalSection, NoteCheckpointRecordsCpuTimeAndRestartsInterval) {
  runtime.reset();
  runtime.init_data.wu_cpu_time = 10;
  runtime.init_data.checkpoint_period = 59.9;
  runtime.worker_usage.user_s = 1;
  runtime.worker_usage.user_us = 500000;
  runtime.worker_usage.system_s = 0;
  runtime.worker_usage.system_us = 250000;
  runtime.worker_alarm_running = true;  // the figures above stand for the alarm's last sample
  runtime.checkpoint_due = true;
  runtime.checkpoint_countdown = -3;
  vorna_enter_critical_section();
  EXPECT_EQ(vorna_note_checkpoint(), 0);
  EXPECT_EQ(worker_cpu_time(), 1.75);
  EXPECT_EQ(runtime.last_reported_cpu_time, 11.75);
  EXPECT_EQ(runtime.checkpoint_cpu_time, 11.75);
  EXPECT_EQ(runtime.checkpoint_countdown, 59);
  EXPECT_FALSE(runtime.checkpoint_due);
  EXPECT_EQ(runtime.critical_section_depth, 0);
}

// Without the interval timer (the driver's options) the usage is read when it is asked for.
TEST(CriticalSection, WorkerCpuTimeWithoutTheAlarmReadsTheUsageNow) {
  runtime.worker_alarm_running = false;
  runtime.worker_usage.user_s = 1000;
  struct rusage before;
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &before));
  volatile double x = 0;
  for (long i = 0; i < 30000000; ++i) x = x + 1.0 / static_cast<double>(i + 1);
  const double t = worker_cpu_time();
  struct rusage after;
  ASSERT_EQ(0, getrusage(RUSAGE_SELF, &after));
  auto seconds = [](const struct rusage& ru) {
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  };
  EXPECT_GE(t, seconds(before));
  EXPECT_LE(t, seconds(after));
  EXPECT_LT(t, 1000);
}

// Every member of a state, as text: two states that print alike start alike.
std::string describe(const RUNTIME_STATE& s) {
  std::ostringstream out;
  const RUNTIME_OPTIONS& o = s.options;
  out << "options " << o.reserved << o.is_main_program << o.watch_heartbeat << o.handle_control
      << o.send_status << o.act_directly << o.fork_worker << o.has_child_processes << "\n";
  char* init_data = nullptr;
  size_t init_data_len = 0;
  FILE* f = open_memstream(&init_data, &init_data_len);
  if (f != nullptr) {
    store_init_data_file(f, s.init_data);
    fclose(f);
    out << "init data " << init_data << "preferences "
        << (s.init_data.project_preferences.empty() ? "(none)" : s.init_data.project_preferences) << "\n";
    free(init_data);
  }
  out << "lock " << s.slot_lock.fd << " " << s.slot_lock.locked << " shm " << s.client_shm << " "
      << s.standalone << " " << s.initial_cpu_time << " " << s.app_checkpoint_minimum << "\n";
  out << "threads " << s.worker_thread_handle << " " << s.timer_thread_handle << "\n";
  const SHARED_RUNTIME_STATUS& st = s.status;
  out << "status " << st.no_heartbeat << st.suspended << st.quit_request << st.reread_app_info
      << st.abort_request << " " << st.wss << " " << st.max_wss << " " << st.network_suspended << " network "
      << s.network_available << "\n";
  out << "ticks " << s.tick_count << " " << s.running_tick_count << " " << s.heartbeat_deadline_tick
      << " callback " << (s.timer_callback.load() != nullptr) << "\n";
  out << "progress " << s.fraction_done << " " << s.last_reported_cpu_time << " " << s.checkpoint_cpu_time
      << " " << s.checkpoint_countdown << " " << s.checkpoint_due << "\n";
  out << "sections " << s.critical_section_depth << s.suspend_pending << s.finishing
      << s.timer_thread_disabled << s.worker_exit_requested << " " << s.worker_exit_status << "\n";
  const WORKER_USAGE& u = s.worker_usage;
  out << "usage " << u.user_s << " " << u.user_us << " " << u.system_s << " " << u.system_us << " "
      << s.worker_alarm_running << "\n";
  out << "offered " << s.want_network << " " << s.bytes_sent << " " << s.bytes_received << " ["
      << s.web_graphics_url << "] [" << s.remote_desktop_addr << "] " << s.send_web_graphics_url
      << s.send_remote_desktop_addr << "\n";
  out << "trickle " << s.have_new_trickle_up << s.have_new_upload_file << s.trickle_down_enabled
      << s.have_trickle_down << " uploads " << s.upload_file_statuses.size() << "\n";
  return out.str();
}

void no_callback() {}

// Gives every member of the runtime a value other than its first one.
void change_every_member(CLIENT_SHM* handle) {
  RUNTIME_OPTIONS& o = runtime.options;
  o.reserved = o.is_main_program = o.watch_heartbeat = o.handle_control = 1;
  o.send_status = o.act_directly = o.fork_worker = o.has_child_processes = 1;
  runtime.init_data.project_preferences = "<project_preferences/>";
  strcpy(runtime.init_data.project_dir, "/projects/p");
  runtime.init_data.client_pid = 7;
  runtime.init_data.checkpoint_period = 5;
  ASSERT_EQ(0, runtime.slot_lock.acquire("vorna_lockfile"));
  runtime.client_shm = handle;
  runtime.standalone = true;
  runtime.initial_cpu_time = 9;
  runtime.app_checkpoint_minimum = 60;
  runtime.worker_thread_handle = runtime.timer_thread_handle = pthread_self();
  SHARED_RUNTIME_STATUS& st = runtime.status;
  st.no_heartbeat = st.suspended = st.quit_request = st.reread_app_info = st.abort_request = 1;
  st.wss = st.max_wss = 5e9;
  st.network_suspended = 1;
  runtime.network_available = 0;
  runtime.tick_count = 123;
  runtime.running_tick_count = 45;
  runtime.heartbeat_deadline_tick = 6;
  runtime.timer_callback = no_callback;
  runtime.fraction_done = 0.5;
  runtime.last_reported_cpu_time = 2;
  runtime.checkpoint_cpu_time = 3;
  runtime.checkpoint_countdown = 4;
  runtime.checkpoint_due = true;
  runtime.critical_section_depth = 2;
  runtime.suspend_pending = runtime.finishing = runtime.timer_thread_disabled = true;
  runtime.worker_exit_requested = true;
  runtime.worker_exit_status = 194;
  WORKER_USAGE& u = runtime.worker_usage;
  u.user_s = u.user_us = u.system_s = u.system_us = 1;
  runtime.worker_alarm_running = true;
  runtime.want_network = 1;
  runtime.bytes_sent = runtime.bytes_received = 1;
  strcpy(runtime.web_graphics_url, "http://host/");
  strcpy(runtime.remote_desktop_addr, "host:5900");
  runtime.send_web_graphics_url = runtime.send_remote_desktop_addr = true;
  runtime.have_new_trickle_up = runtime.have_new_upload_file = true;
  runtime.trickle_down_enabled = true;
  runtime.have_trickle_down = false;
  runtime.upload_file_statuses.push_back({"out", 0});
}

// Ten seconds of a connected runtime as the driver starts it: the client suspends, resumes and
// sends no heartbeat. The figures it leaves, as text.
std::string ten_seconds_connected() {
  SHM_AREA area;
  memset(&area, 0, sizeof area);
  CLIENT_SHM handle;
  handle.shm = &area;
  runtime.client_shm = &handle;
  runtime.options.watch_heartbeat = runtime.options.handle_control = 1;
  runtime.options.send_status = 1;
  runtime.heartbeat_deadline_tick = runtime.tick_count + 50;
  runtime.worker_alarm_running = true;  // the usage figures stand for the alarm's samples
  slot_send(&area.slot[CONTROL_IN], "<suspend/>");
  char text[MESSAGE_TEXT_MAX + 1] = "";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; i++) {
    if (i == 30) slot_send(&area.slot[CONTROL_IN], "<resume/>");
    timer_tick();
    if (i == 69) slot_receive(&area.slot[STATUS_OUT], text);
  }
  testing::internal::GetCapturedStderr();
  runtime.client_shm = nullptr;
  std::ostringstream out;
  out << "ticks " << runtime.tick_count << " running " << runtime.running_tick_count << " lost "
      << runtime.status.no_heartbeat << " countdown " << runtime.checkpoint_countdown << " status [" << text
      << "] trickle " << slot_is_full(&area.slot[TRICKLE_UP_OUT]) << " graphics "
      << slot_is_full(&area.slot[GRAPHICS_OUT]);
  return out.str();
}

// reset() brings back every member as at program load, also one added later: the reset state
// prints as a newly made one, its slot lock descriptor is closed, and it runs as the first.
TEST(RuntimeState, ResetStartsAfreshAsTheFirstStart) {
  TempDir slot;
  ScopedCwd cwd(slot.path());
  runtime.reset();
  const std::string first_run = ten_seconds_connected();
  EXPECT_EQ(
      "ticks 100 running 70 lost 1 countdown -1 status [<current_cpu_time>0.000000e+00"
      "</current_cpu_time>\n<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
      "<fraction_done>0.000000e+00</fraction_done>\n] trickle 0 graphics 0",
      first_run);

  SHM_AREA area;
  CLIENT_SHM handle;
  handle.shm = &area;
  change_every_member(&handle);
  const std::unique_ptr<RUNTIME_STATE> fresh(new RUNTIME_STATE);
  ASSERT_NE(describe(*fresh), describe(runtime)) << "the changes show";
  const int lock_fd = runtime.slot_lock.fd;
  runtime.reset();
  EXPECT_EQ(describe(*fresh), describe(runtime));
  EXPECT_EQ(-1, fcntl(lock_fd, F_GETFD)) << "the lock's descriptor is closed";
  EXPECT_TRUE(slot.exists("vorna_lockfile")) << "the lock file stays";
  EXPECT_EQ(first_run, ten_seconds_connected());
}

TEST(RuntimeState, CheckpointIntervalSeconds) {
  struct {
    double period_s;
    int minimum_s;
    int expected_s;
  } const cases[] = {
      {0, 0, 300},         {59.9, 0, 59}, {59.9, 120, 120}, {600, 120, 600},
      {1e300, 0, INT_MAX}, {NAN, 0, 300}, {0.5, 0, 300},
  };
  for (const auto& c : cases) {
    runtime.init_data.checkpoint_period = c.period_s;
    runtime.app_checkpoint_minimum = c.minimum_s;
    EXPECT_EQ(checkpoint_interval_seconds(), c.expected_s)
        << "period " << c.period_s << " minimum " << c.minimum_s;
  }
  runtime.app_checkpoint_minimum = 0;
}

TEST(RuntimeState, CopyStatusCopiesEveryField) {
  runtime.status.no_heartbeat = 1;
  runtime.status.suspended = 1;
  runtime.status.quit_request = 0;
  runtime.status.reread_app_info = 1;
  runtime.status.abort_request = 1;
  runtime.status.wss = 2.5e9;
  runtime.status.max_wss = 4e9;
  runtime.status.network_suspended = 1;
  RUNTIME_STATUS out;
  out.quit_request = 1;
  EXPECT_EQ(vorna_copy_status(out), 0);
  EXPECT_EQ(out.no_heartbeat, 1);
  EXPECT_EQ(out.suspended, 1);
  EXPECT_EQ(out.quit_request, 0);
  EXPECT_EQ(out.reread_app_info, 1);
  EXPECT_EQ(out.abort_request, 1);
  EXPECT_EQ(out.wss, 2.5e9);
  EXPECT_EQ(out.max_wss, 4e9);
  EXPECT_EQ(out.network_suspended, 1);
}

TEST(RuntimeState, CopyInitDataIsDeep) {
  runtime.init_data.project_preferences = "<project_preferences>\n</project_preferences>\n";
  strcpy(runtime.init_data.project_dir, "/projects/p2");
  runtime.init_data.gpu_device_num = 2;
  APP_INIT_DATA copy;
  EXPECT_EQ(vorna_copy_init_data(copy), 0);
  EXPECT_STREQ(copy.project_dir, "/projects/p2");
  EXPECT_EQ(copy.gpu_device_num, 2);
  ASSERT_NE(copy.project_preferences, "");
  EXPECT_NE(copy.project_preferences.data(), runtime.init_data.project_preferences.data());
  EXPECT_EQ(copy.project_preferences, runtime.init_data.project_preferences);
}

}  // namespace
