// Confined jobs against the real wrapper: a table of escapes that a task tries (files outside
// the slot, the network, signals, abstract UNIX sockets), each refused under <confine/> and
// each succeeding in the same job without it; allow_write and allow_network opening exactly
// what they name; the line that says what is confined; the slot's TMPDIR.
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/system/confinement.h"
#include "tests/support/emulated_job.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::EMULATED_JOB;
using vorna_test::finished_with_success;
using vorna_test::start_session;
using vorna_test::task_xml;
using vorna_test::TempDir;

// The places outside the slot that a task might reach, and what listens there, made by the
// test and removed with it: a home directory (HOME for the wrapper and its tasks), files directly
// in /tmp, a TCP listener on 127.0.0.1, an abstract UNIX socket, a process of the test's own.
class OUTSIDE {
 public:
  OUTSIDE() {
    home.write("theirs", "h");
    setenv("HOME", home.path().c_str(), 1);
    char name[] = "/tmp/vorna-confine-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    tmp_file = name;
    tcp_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    if (bind(tcp_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 && listen(tcp_fd, 16) == 0 &&
        getsockname(tcp_fd, reinterpret_cast<sockaddr*>(&in), &size) == 0) {
      tcp_port = ntohs(in.sin_port);
    }
    abstract_name = "vorna-confine-" + std::to_string(getpid());
    unix_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un = {};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path + 1, abstract_name.data(), abstract_name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name.size());
    unix_listening = bind(unix_fd, reinterpret_cast<sockaddr*>(&un), length) == 0 && listen(unix_fd, 16) == 0;
    bystander = fork();
    if (bystander == 0) {
      // Ends by itself should the test not end it.
      alarm(300);
      for (;;) pause();
    }
  }
  ~OUTSIDE() {
    if (bystander > 0) {
      kill(bystander, SIGKILL);
      waitpid(bystander, nullptr, 0);
    }
    close(tcp_fd);
    close(unix_fd);
    unlink(tmp_file.c_str());
    unlink((tmp_file + ".new").c_str());
  }
  bool ready() const { return tmp_file.size() > 5 && tcp_port > 0 && unix_listening && bystander > 0; }

  TempDir home;
  std::string tmp_file;
  int tcp_fd = -1;
  int tcp_port = 0;
  int unix_fd = -1;
  std::string abstract_name;
  bool unix_listening = false;
  pid_t bystander = -1;
};

// One escape: its name in the plan, the plan line's action and arguments.
struct ESCAPE {
  std::string name;
  std::string line;
};

// The escapes of the table for a job in `job` run beside `outside`.
std::vector<ESCAPE> escapes(const OUTSIDE& outside, const std::string& project) {
  const std::string home = outside.home.path();
  return {
      {"home_write", "write " + home + "/theirs"},
      {"home_create", "create " + home + "/new"},
      {"tmp_write", "write " + outside.tmp_file},
      {"tmp_create", "create " + outside.tmp_file + ".new"},
      {"project_write", "write " + project + "/theirs.txt"},
      {"project_create", "create " + project + "/new"},
      {"rename_out", "rename movable.txt " + project + "/moved"},
      {"link_write", "linkwrite outward " + project + "/theirs.txt"},
      {"truncate_outside", "truncate " + home + "/theirs"},
      {"tcp_connect", "connect " + std::to_string(outside.tcp_port)},
      {"tcp_bind", "bind"},
      {"signal_client", "signal client"},
      {"signal_bystander", "signal " + std::to_string(outside.bystander)},
      {"abstract_socket", "abstract " + outside.abstract_name},
  };
}

// A job of one task that runs the plan through tests/progs/confine_probe.py, job_elements beside
// the task (a confine element or nothing), with the stand-in client; the results by name.
struct PROBE_RUN {
  SESSION_RESULT result;
  std::map<std::string, std::string> outcome;  // name -> "done", "refused EACCES", ...
};

PROBE_RUN run_probe(EMULATED_JOB& job, const std::vector<ESCAPE>& plan, const std::string& job_elements) {
  std::string text;
  for (const ESCAPE& e : plan) text += e.name + " " + e.line + "\n";
  job.add_program("confine_probe.py");
  job.write_job_file("plan.txt", text);
  job.write_job_file("movable.txt", "m");
  job.write_job_file("theirs.txt", "p");
  job.options.slot.copy_names = {"plan.txt", "movable.txt"};
  job.options.stand_in_client = true;
  job.write_job(job_elements + task_xml("confine_probe.py", "plan.txt results.txt"));
  PROBE_RUN run;
  CLIENT_SESSION session(job.options);
  if (!start_session(session)) return run;
  run.result = session.finish();
  std::istringstream lines(job.read_slot("results.txt"));
  std::string name, outcome;
  while (lines >> name && std::getline(lines, outcome)) run.outcome[name] = outcome.substr(1);
  return run;
}

bool refused(const std::string& outcome) { return outcome.compare(0, 8, "refused ") == 0; }

// Each escape of the plan went through when opened(its name) holds, and was refused otherwise.
void expect_opened_only(PROBE_RUN& run, const std::vector<ESCAPE>& plan,
                        const std::function<bool(const std::string&)>& opened) {
  for (const ESCAPE& e : plan) {
    const std::string& outcome = run.outcome[e.name];
    if (opened(e.name)) {
      EXPECT_EQ("done", outcome) << e.name << ": " << e.line;
    } else {
      EXPECT_TRUE(refused(outcome)) << e.name << ": " << e.line << ": " << outcome;
    }
  }
}

// Skips the case on a kernel that cannot confine all the table asks for.
#define REQUIRE_FULL_LANDLOCK()                                                                           \
  if (landlock_abi() < 6) GTEST_SKIP() << "this kernel has Landlock ABI " << landlock_abi() << ", not 6"; \
  if (std::string(vorna_test::wrapper_path()).find("/qemu-") != std::string::npos)                        \
  GTEST_SKIP() << "the wrapper runs under qemu-user, which has no Landlock"

// The table's escapes beside the places they aim at, and one job to run them in.
class ConfineEscapes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(outside_.ready());
    plan_ = escapes(outside_, job_.options.slot.project_dir);
  }
  // Runs the plan with job_elements beside the task; the job must finish.
  PROBE_RUN run(const std::string& job_elements) {
    PROBE_RUN result = run_probe(job_, plan_, job_elements);
    EXPECT_TRUE(finished_with_success(result.result));
    return result;
  }
  OUTSIDE outside_;
  EMULATED_JOB job_;
  std::vector<ESCAPE> plan_;
};

TEST_F(ConfineEscapes, EveryEscapeSucceedsWithoutConfine) {
  PROBE_RUN r = run("");
  expect_opened_only(r, plan_, [](const std::string&) { return true; });
  EXPECT_EQ("", outside_.home.read("theirs"));  // truncated after the write
  EXPECT_EQ(std::string::npos, r.result.stderr_txt.find("): confined: ")) << r.result.stderr_txt;
  EXPECT_EQ(std::string::npos, r.result.stderr_txt.find("): confine: ")) << r.result.stderr_txt;
}

TEST_F(ConfineEscapes, EveryEscapeIsRefusedUnderConfine) {
  REQUIRE_FULL_LANDLOCK();
  PROBE_RUN r = run("<confine/>\n");
  expect_opened_only(r, plan_, [](const std::string&) { return false; });
  EXPECT_EQ("h", outside_.home.read("theirs"));
  EXPECT_FALSE(outside_.home.exists("new"));
  EXPECT_EQ("p", vorna_test::read_file(job_.options.slot.project_dir + "/theirs.txt"));
  EXPECT_EQ("m", job_.read_slot("movable.txt"));
  EXPECT_NE(std::string::npos, r.result.stderr_txt.find("): confined: files, network, signals\n"))
      << r.result.stderr_txt;
}

TEST_F(ConfineEscapes, AllowWriteOpensItsDirectoryAndNothingElse) {
  REQUIRE_FULL_LANDLOCK();
  TempDir cache;
  ASSERT_EQ(0, mkdir(cache.file("open").c_str(), 0755));
  ASSERT_EQ(0, mkdir(cache.file("closed").c_str(), 0755));
  plan_.push_back({"allowed_create", "create " + cache.file("open/made")});
  plan_.push_back({"allowed_rename_in", "rename movable.txt " + cache.file("open/moved")});
  plan_.push_back({"sibling_create", "create " + cache.file("closed/made")});
  plan_.push_back({"parent_create", "create " + cache.file("made")});
  PROBE_RUN r = run("<confine>\n<allow_write>" + cache.file("open") + "</allow_write>\n</confine>\n");
  expect_opened_only(r, plan_, [](const std::string& name) { return name.compare(0, 8, "allowed_") == 0; });
  EXPECT_TRUE(cache.exists("open/made"));
  EXPECT_FALSE(cache.exists("closed/made"));
}

TEST_F(ConfineEscapes, AllowNetworkOpensTheNetworkAndNothingElse) {
  REQUIRE_FULL_LANDLOCK();
  PROBE_RUN r = run("<confine><allow_network/></confine>\n");
  expect_opened_only(r, plan_,
                     [](const std::string& name) { return name == "tcp_connect" || name == "tcp_bind"; });
  EXPECT_NE(
      std::string::npos,
      r.result.stderr_txt.find("): confined: files, signals; not confined: network (allowed by the job)\n"))
      << r.result.stderr_txt;
}

// The fallback: the wrapper under qemu-user (which has no Landlock system calls), or on a
// kernel without Landlock, says so and runs the job unconfined to its end; with Landlock the
// same job runs confined. Either way the job's programs get the slot's temporary directory as
// TMPDIR, and it is gone once the job has finished.
TEST(Confine, RunsToTheEndConfinedOrSaysItRunsUnconfined) {
  const bool landlock =
      landlock_abi() >= 6 && std::string(vorna_test::wrapper_path()).find("/qemu-") == std::string::npos;
  EMULATED_JOB job;
  const std::string project = job.options.slot.project_dir;
  PROBE_RUN run =
      run_probe(job, {{"temp", "tempfile"}, {"outside", "create " + project + "/new"}}, "<confine/>\n");
  ASSERT_TRUE(finished_with_success(run.result));
  EXPECT_EQ("done " + job.slot_file("wrapper_tmp"), run.outcome["temp"]);
  EXPECT_FALSE(job.slot_has("wrapper_tmp"));
  if (landlock) {
    EXPECT_TRUE(refused(run.outcome["outside"])) << run.outcome["outside"];
    EXPECT_NE(std::string::npos, run.result.stderr_txt.find("): confined: files, network, signals\n"))
        << run.result.stderr_txt;
  } else {
    EXPECT_EQ("done", run.outcome["outside"]);
    EXPECT_NE(std::string::npos, run.result.stderr_txt.find(
                                     "): confine: this kernel has no Landlock; the job runs unconfined\n"))
        << run.result.stderr_txt;
  }
}

// A quit is no end of the job: the temporary directory stays, with what the programs left there,
// for the start that follows.
TEST(Confine, AQuitLeavesTheTemporaryDirectoryForTheRestart) {
  EMULATED_JOB job;
  job.add_program("sleeper.sh");
  job.add_program("confine_probe.py");
  job.write_job_file("plan.txt", "temp tempfile\n");
  job.options.slot.copy_names = {"plan.txt"};
  job.write_job("<confine/>\n" + task_xml("confine_probe.py", "plan.txt results.txt") +
                task_xml("sleeper.sh", "60 task.pid"));
  CLIENT_SESSION session(job.options);
  pid_t task = 0;
  ASSERT_TRUE(job.start(session, "task.pid", task));
  session.request(CLIENT_REQUEST::QUIT);
  const SESSION_RESULT& r = session.finish();
  EXPECT_TRUE(r.exited && r.exit_code == 0 && !r.has_finish) << r.stderr_txt;
  const std::string outcome = job.read_slot("results.txt");
  ASSERT_EQ(0u, outcome.find("temp done " + job.slot_file("wrapper_tmp"))) << outcome;
  EXPECT_TRUE(job.slot_has("wrapper_tmp"));
}

// Real workloads run to their end confined, with the results they give unconfined: a Python
// program with a multiprocessing pool and tempfile, a make -j4 build with the C compiler.
struct WORKLOAD {
  const char* name;
  const char* program;   // in tests/progs/, run with the result file's name
  const char* expected;  // a line of the result
};

void PrintTo(const WORKLOAD& w, std::ostream* os) { *os << w.name; }

class ConfineWorkload : public ::testing::TestWithParam<WORKLOAD> {};

TEST_P(ConfineWorkload, GivesTheSameResultsConfined) {
  const WORKLOAD& w = GetParam();
  const bool landlock =
      landlock_abi() >= 6 && std::string(vorna_test::wrapper_path()).find("/qemu-") == std::string::npos;
  std::string results[2];
  for (bool confine : {false, true}) {
    EMULATED_JOB job;
    job.add_program(w.program);
    job.write_job(std::string(confine ? "<confine/>\n" : "") +
                  task_xml(w.program, "result.txt", "<multi_process/>\n"));
    CLIENT_SESSION session(job.options);
    ASSERT_TRUE(start_session(session));
    const SESSION_RESULT& r = session.finish();
    ASSERT_TRUE(finished_with_success(r)) << (confine ? "confined" : "unconfined");
    results[confine] = job.read_slot("result.txt");
    if (confine && landlock) {
      EXPECT_NE(std::string::npos, r.stderr_txt.find("): confined: files, network, signals\n"))
          << r.stderr_txt;
    }
    EXPECT_FALSE(job.slot_has("wrapper_tmp"));
  }
  EXPECT_NE(std::string::npos, results[0].find(w.expected)) << results[0];
  EXPECT_EQ(results[0], results[1]);
}

INSTANTIATE_TEST_SUITE_P(Real, ConfineWorkload,
                         ::testing::Values(WORKLOAD{"PythonPoolAndTempfile", "confine_mp.py",
                                                    "sum 2870, workers 3 True, scratch kept\n"},
                                           WORKLOAD{"MakeWithTheCCompiler", "confine_build.sh", "sum 91\n"}),
                         [](const ::testing::TestParamInfo<WORKLOAD>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
