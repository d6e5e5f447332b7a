// Nothing of a job outlives it. A multi-process task starts four processes that leave its tree
// (a double fork, one in a session of its own, one that ignores SIGTERM, a busy loop in a
// session of its own); each case suspends and resumes the job (every escape must stop, the busy
// one must stop burning) and then ends it one way. When the wrapper has left, none of the
// task's processes may run. The cases run as separate tests, so ctest runs them side by side.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/process_family.h"

namespace {

using vorna_test::contains;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

enum class ENDING {
  FINISH,
  QUIT,
  ABORT,
  CLIENT_LOSS,
  TIME_LIMIT,
  TERM_SIGNAL,
  FATAL_SIGNAL,
  SIGKILL_RESTART
};

struct ENDING_CASE {
  const char* name;
  ENDING ending;
};

void PrintTo(const ENDING_CASE& c, std::ostream* os) { *os << c.name; }

const ENDING_CASE kEndings[] = {
    {"Finish", ENDING::FINISH},
    {"Quit", ENDING::QUIT},
    {"Abort", ENDING::ABORT},
    {"ClientLoss", ENDING::CLIENT_LOSS},
    {"TimeLimitWithADaemonThatMustSurvive", ENDING::TIME_LIMIT},
    {"SigtermToTheWrapper", ENDING::TERM_SIGNAL},
    {"FatalSignalToTheWrapper", ENDING::FATAL_SIGNAL},
    {"SigkillToTheWrapperThenARestart", ENDING::SIGKILL_RESTART},
};

const char* const kEscapes[] = {"dfork", "setsid", "ignore", "busy"};

// True when the process has ended. One that came back to the test (a subreaper) after the
// wrapper was killed is reaped here.
bool gone(pid_t pid) {
  if (vorna_test::proc_state(pid) == 'Z') waitpid(pid, nullptr, WNOHANG);
  return vorna_test::proc_state(pid) == '?';
}

// Waits up to wait_s for the process to have ended.
bool gone_within(pid_t pid, double wait_s) {
  for (int i = 0; i < static_cast<int>(wait_s / 0.02); ++i) {
    if (gone(pid)) return true;
    usleep(20000);
  }
  return gone(pid);
}

class JobProcessesTest : public ::testing::TestWithParam<ENDING_CASE> {
 protected:
  std::map<std::string, pid_t> read_escapes() {
    std::map<std::string, pid_t> pids;
    for (const char* e : kEscapes) pids[e] = std::atoi(slot.read(std::string(e) + ".pid").c_str());
    pids["task"] = std::atoi(slot.read("task.pid").c_str());
    return pids;
  }

  // Waits (serving the client) until every process is stopped, or none is.
  bool wait_all(const std::map<std::string, pid_t>& pids, bool stopped) {
    for (int i = 0; i < 250; ++i) {
      bool all = true;
      for (const auto& [name, pid] : pids) all = all && (vorna_test::proc_held_stopped(pid) == stopped);
      if (all) return true;
      slot.serve_for(0.02);
    }
    return false;
  }

  // Suspend stops every escape and the busy one burns nothing while stopped; resume continues
  // them all.
  void suspend_and_resume(const std::map<std::string, pid_t>& pids) {
    ASSERT_TRUE(slot.send_control("<suspend/>"));
    EXPECT_TRUE(wait_all(pids, true)) << "not all stopped";
    const double busy_before = vorna_test::proc_cpu_seconds(pids.at("busy"));
    slot.serve_for(1.5);
    EXPECT_EQ(busy_before, vorna_test::proc_cpu_seconds(pids.at("busy")))
        << "the busy escape ran while suspended";
    for (int i = 0; i < 100 && !slot.send_control("<resume/>"); ++i) slot.serve_for(0.02);
    EXPECT_TRUE(wait_all(pids, false)) << "not all continued";
  }

  void expect_all_gone(const std::map<std::string, pid_t>& pids, const std::string& when) {
    for (const auto& [name, pid] : pids) {
      EXPECT_TRUE(gone(pid)) << name << " " << pid << " outlived " << when;
      if (!gone(pid)) WRAPPER_SLOT::end_process(pid);
    }
  }

  WRAPPER_SLOT slot;
};

TEST_P(JobProcessesTest, NoEscapeOutlivesTheJob) {
  const ENDING ending = GetParam().ending;
  pid_t client = 0;
  if (ending == ENDING::CLIENT_LOSS) {
    client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    slot.connect_client("<client_pid>" + std::to_string(client) + "</client_pid>\n");
  } else {
    slot.connect_client();
  }
  std::string tasks;
  std::string extra = "<multi_process/>";
  if (ending == ENDING::TIME_LIMIT) {
    tasks += task_element(prog("sleeper.sh"), "600 " + slot.file("d.pid"), "<daemon/>");
    extra += "<time_limit>4</time_limit>";
  }
  tasks +=
      task_element(prog("escape_task.sh"), slot.path() + (ending == ENDING::FINISH ? " 4" : " 600"), extra);
  if (ending == ENDING::TIME_LIMIT) {
    std::string files = slot.file("d.pid");
    for (const char* e : kEscapes) files += " " + slot.file(std::string(e) + ".pid");
    tasks += task_element(prog("daemon_alive.sh"), files);
  }
  slot.write("job.xml", job_xml(tasks));

  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("task.pid", "", 30)) << slot.read("stderr.txt");
  std::map<std::string, pid_t> pids = read_escapes();
  suspend_and_resume(pids);

  switch (ending) {
    case ENDING::FINISH:
    case ENDING::TIME_LIMIT:
      break;
    case ENDING::QUIT:
      ASSERT_TRUE(slot.send_control("<quit/>"));
      break;
    case ENDING::ABORT:
      ASSERT_TRUE(slot.send_control("<abort/>"));
      break;
    case ENDING::CLIENT_LOSS:
      WRAPPER_SLOT::end_process(client);
      break;
    case ENDING::TERM_SIGNAL:
      kill(wrapper, SIGTERM);
      break;
    case ENDING::FATAL_SIGNAL:
      kill(wrapper, SIGSEGV);
      break;
    case ENDING::SIGKILL_RESTART: {
      kill(wrapper, SIGKILL);
      WRAPPER_RESULT killed = slot.wait(wrapper, 10);
      EXPECT_EQ(SIGKILL, killed.term_signal);
      // The task's first process died with the wrapper (its parent-death signal); the escapes
      // survived it (the test, a subreaper, has them now): the restart must end them before the
      // task runs again.
      EXPECT_TRUE(gone_within(pids.at("task"), 10)) << "the task outlived its wrapper";
      for (const auto& [name, pid] : pids) {
        if (name != "task") {
          EXPECT_FALSE(gone(pid)) << name;
        }
      }
      unlink(slot.file("task.pid").c_str());
      wrapper = slot.start();
      ASSERT_TRUE(slot.wait_for_file("task.pid", "", 40)) << slot.read("stderr.txt");
      expect_all_gone(pids, "the killed wrapper's restart");
      EXPECT_FALSE(slot.exists("overlap")) << slot.read("overlap");
      pids = read_escapes();
      ASSERT_TRUE(slot.send_control("<quit/>"));
      break;
    }
  }

  WRAPPER_RESULT r = slot.wait(wrapper, 60);
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  // After its report, a wrapper hit by a fatal signal kills the job's processes outright.
  EXPECT_EQ(ending == ENDING::FATAL_SIGNAL ? 193 : 0, r.exit_code) << r.stderr_txt;
  const bool finishes = ending == ENDING::FINISH || ending == ENDING::TIME_LIMIT;
  EXPECT_EQ(finishes, r.has_finish) << r.stderr_txt;
  expect_all_gone(pids, "the wrapper");
  if (ending == ENDING::TIME_LIMIT) {
    // The next task found the daemon running and the escapes gone; the job then ended it.
    EXPECT_EQ("0\n", r.finish) << r.stderr_txt;
    EXPECT_TRUE(gone(std::atoi(slot.read("d.pid").c_str())));
  }
  // The one SIGTERM-ignoring escape needed SIGKILL after the grace; its end is logged.
  EXPECT_EQ(ending != ENDING::FATAL_SIGNAL,
            (contains(r.stderr_txt, " processes still running 10 s after SIGTERM; sending SIGKILL\n") ||
             contains(r.stderr_txt, " 1 process still running 10 s after SIGTERM; sending SIGKILL\n")))
      << r.stderr_txt;
  const char* told = nullptr;
  switch (ending) {
    case ENDING::QUIT:
      told = " wrapper: quit requested; ending ";
      break;
    case ENDING::ABORT:
      told = " wrapper: abort requested; ending ";
      break;
    case ENDING::CLIENT_LOSS:
      told = " wrapper: client lost; ending ";
      break;
    case ENDING::TERM_SIGNAL:
      told = " wrapper: signal 15 received; ending ";
      break;
    case ENDING::SIGKILL_RESTART:
      told = " processes left by an earlier run\n";
      break;
    case ENDING::FATAL_SIGNAL:
      told = "SIGSEGV: segmentation violation\n";
      break;
    default:
      told = " wrapper: suspending ";
      break;
  }
  EXPECT_TRUE(contains(r.console + r.stderr_txt, told)) << r.console << r.stderr_txt;
  // The job ended by a request has no daemons, and its line names none.
  EXPECT_FALSE(contains(r.stderr_txt, " and the daemons")) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: suspending ")) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: resuming ")) << r.stderr_txt;
  EXPECT_FALSE(slot.exists("wrapper_job_processes"));
}

// A wrapper killed outright cannot end its job; each task's and daemon's first process ends with
// it all the same (SIGKILL at its parent's death), so a single-process task never runs on
// unsupervised, whether a next start comes or not.
TEST(FirstProcesses, EndWithAWrapperKilledOutright) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "600 " + slot.file("d.pid"), "<daemon/>") +
                                task_element(prog("sleeper.sh"), "600 " + slot.file("t.pid"))));
  const pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", "", 30)) << slot.read("stderr.txt");
  ASSERT_TRUE(slot.wait_for_file("d.pid", "", 30)) << slot.read("stderr.txt");
  const pid_t task = std::atoi(slot.read("t.pid").c_str());
  const pid_t daemon = std::atoi(slot.read("d.pid").c_str());
  ASSERT_GT(task, 0);
  ASSERT_GT(daemon, 0);
  ASSERT_FALSE(gone(task));
  kill(wrapper, SIGKILL);
  EXPECT_EQ(SIGKILL, slot.wait(wrapper, 10).term_signal);
  // The bound is generous: the signal comes with the wrapper's death, not after a poll.
  for (pid_t pid : {task, daemon}) {
    EXPECT_TRUE(gone_within(pid, 10)) << pid << " outlived its wrapper";
    if (!gone(pid)) WRAPPER_SLOT::end_process(pid);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, JobProcessesTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<ENDING_CASE>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
