// The record of the job's processes (wrapper_job_processes) is a file of the slot, so whoever can
// write the slot can write it: a stale record, one that a task forged before it killed its
// wrapper, one of another user. A start of the wrapper ends only processes that carry the mark
// of the run that recorded it, run as the wrapper's user and are not its ancestors, and finds
// every such process, listed or not (one that hops to a new session every 50 ms). The real
// wrapper in a slot, the processes started by the test and ended by their ids.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/process_family.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::contains;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

const char kMarkVariable[] = "VORNA_JOB_MARK";

// A mark of the test's own, so that cases running side by side never share one.
std::string test_mark() {
  char mark[33];
  snprintf(mark, sizeof mark, "%016x%016x", static_cast<unsigned>(getpid()), 0xfeedu);
  return mark;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The start time of a process (field 22 of /proc/<pid>/stat); 0 when it cannot be read.
unsigned long long start_time_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  std::istringstream fields(stat.substr(at + 2));
  std::string field;
  for (int k = 3; k < 22 && fields >> field; ++k) {
  }
  unsigned long long start = 0;
  fields >> start;
  return start;
}

// A line of the record for a process.
std::string record_line(pid_t pid) {
  return std::to_string(pid) + " " + std::to_string(start_time_of(pid)) + "\n";
}

std::string boot_line() { return "boot " + read_text("/proc/sys/kernel/random/boot_id"); }

bool running(pid_t pid) {
  char state = vorna_test::proc_state(pid);
  return state != '?' && state != 'Z';
}

// A sleeping process started by the test, with or without the mark in its environment, as the
// test's user or another; killed and reaped by its id at the end.
class SLEEPER {
 public:
  explicit SLEEPER(const std::string& mark = "", uid_t uid = 0, gid_t gid = 0) {
    const std::string entry = std::string(kMarkVariable) + "=" + mark;
    pid_ = fork();
    if (pid_ == 0) {
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
      char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
      char* const marked[] = {const_cast<char*>(entry.c_str()), nullptr};
      char* const plain[] = {nullptr};
      execve("/bin/sleep", argv, mark.empty() ? plain : marked);
      _exit(127);
    }
    // Until it has exec'd, its environment is the test's.
    for (int k = 0; k < 500 && read_text("/proc/" + std::to_string(pid_) + "/comm") != "sleep\n"; ++k)
      usleep(2000);
  }
  ~SLEEPER() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  SLEEPER(const SLEEPER&) = delete;
  SLEEPER& operator=(const SLEEPER&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A second local user, made for the test and removed again however the test ends.
class SECOND_USER {
 public:
  // Tests side by side may find /etc/passwd locked by another's useradd for a moment: tried
  // again for up to 5 s.
  SECOND_USER() : name_("vornat" + std::to_string(getpid() % 100000)) {
    const std::string add =
        "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " 2>/dev/null";
    for (int attempt = 0; attempt < 50 && !made_; ++attempt) {
      made_ = std::system(add.c_str()) == 0;
      if (!made_) usleep(100000);
    }
    if (!made_) return;
    if (struct passwd* pw = getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
  }
  ~SECOND_USER() {
    for (int attempt = 0; made_ && attempt < 50; ++attempt) {
      if (std::system(("userdel " + name_ + " 2>/dev/null").c_str()) == 0) break;
      usleep(100000);
    }
  }
  SECOND_USER(const SECOND_USER&) = delete;
  SECOND_USER& operator=(const SECOND_USER&) = delete;
  bool ok() const { return made_ && uid_ != 0; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::string name_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// A short job: one task that writes a line.
std::string short_job(const WRAPPER_SLOT& slot) {
  return job_xml(task_element(prog("append_line.sh"), slot.file("ran.txt") + " ran"));
}

// A stale record naming processes that are not the job's: an unrelated process of the test's
// user (without the mark), init, the test process (the wrapper's ancestor), and a process that
// carries the mark but runs as another user. None of them is signalled. A process that carries
// the record's mark and runs as the wrapper's user is ended though the record does not list it.
TEST(HostileRecord, OnlyMarkedProcessesOfTheUserAreEnded) {
  const std::string mark = test_mark();
  SLEEPER unrelated;
  SLEEPER marked(mark);
  std::unique_ptr<SECOND_USER> other;
  std::unique_ptr<SLEEPER> foreign;
  if (geteuid() == 0) {
    other = std::make_unique<SECOND_USER>();
    ASSERT_TRUE(other->ok());
    foreign = std::make_unique<SLEEPER>(mark, other->uid(), other->gid());
  } else {
    std::printf("not root: no process of another user carrying the mark\n");
  }
  WRAPPER_SLOT slot;
  std::string record = boot_line() + "mark " + mark + "\n" + record_line(unrelated.pid()) + record_line(1) +
                       record_line(getpid());
  if (foreign) record += record_line(foreign->pid());
  slot.write("wrapper_job_processes", record, 0644);
  slot.write("job.xml", short_job(slot));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(running(unrelated.pid()));
  if (foreign) {
    EXPECT_TRUE(running(foreign->pid()));
  }
  EXPECT_TRUE(vorna_test::wait_for_proc_state(marked.pid(), 'Z')) << "the marked process was not ended";
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: ending 1 process left by an earlier run\n")) << r.stderr_txt;
}

// A record the wrapper cannot take for its own names nothing, not even a marked process: one of
// another user (as one planted in a slot others may write), one that others or the group may
// write, a link to a good record. Each is refused with a line saying why. One CTest test a case.
struct REFUSED_RECORD {
  const char* what;
  int mode;
  bool of_other_user;
  bool link;
  const char* reason;
};

void PrintTo(const REFUSED_RECORD& c, std::ostream* os) { *os << c.what; }

class RefusedRecord : public ::testing::TestWithParam<REFUSED_RECORD> {};

TEST_P(RefusedRecord, NamesNothing) {
  const REFUSED_RECORD& c = GetParam();
  std::unique_ptr<SECOND_USER> other;
  if (c.of_other_user) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no second user to own the record";
    other = std::make_unique<SECOND_USER>();
    ASSERT_TRUE(other->ok());
  }
  const std::string mark = test_mark();
  SLEEPER marked(mark);
  WRAPPER_SLOT slot;
  const std::string record = boot_line() + "mark " + mark + "\n" + record_line(marked.pid());
  const std::string name = c.link ? "good_record" : "wrapper_job_processes";
  slot.write(name, record);
  ASSERT_EQ(chmod(slot.file(name).c_str(), c.mode), 0);
  if (c.of_other_user) {
    ASSERT_EQ(chown(slot.file(name).c_str(), other->uid(), other->gid()), 0);
  }
  if (c.link) {
    ASSERT_EQ(symlink("good_record", slot.file("wrapper_job_processes").c_str()), 0);
  }
  slot.write("job.xml", short_job(slot));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(running(marked.pid()));
  EXPECT_TRUE(
      contains(r.stderr_txt, std::string(" wrapper: wrapper_job_processes refused: ") + c.reason + "\n"))
      << r.stderr_txt;
  EXPECT_FALSE(contains(r.stderr_txt, "left by an earlier run")) << r.stderr_txt;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRecord,
    ::testing::Values(REFUSED_RECORD{"OfAnotherUser", 0644, true, false, "a file of another user"},
                      REFUSED_RECORD{"WritableByOthers", 0666, false, false, "writable by other users"},
                      REFUSED_RECORD{"WritableByTheGroup", 0664, false, false, "writable by other users"},
                      REFUSED_RECORD{"ALink", 0644, false, true, "Too many levels of symbolic links"}),
    [](const ::testing::TestParamInfo<REFUSED_RECORD>& info) { return std::string(info.param.what); });

// A task writes a record with its own mark naming a process of its user that is not the job's
// (standing in for its client), and the line "1 <start time of init>", then kills its wrapper
// with SIGKILL. The restart ends the task's processes (they carry the mark) and nothing else.
TEST(HostileRecord, ForgedRecordOfAKilledWrapperEndsOnlyTheJob) {
  SLEEPER client;
  WRAPPER_SLOT slot;
  slot.write("forge.sh",
             "#!/bin/sh\n"
             "sleep 60 &\n"
             "echo $! > job_child.pid\n"
             "{ echo \"boot $(cat /proc/sys/kernel/random/boot_id)\"; echo \"mark $" +
                 std::string(kMarkVariable) +
                 "\"; echo \"$1 $2\"; echo \"1 $3\"; } > wrapper_job_processes\n"
                 "kill -9 $PPID\n"
                 "wait\n",
             0755);
  slot.write("job.xml",
             job_xml(task_element(slot.file("forge.sh"), std::to_string(client.pid()) + " " +
                                                             std::to_string(start_time_of(client.pid())) +
                                                             " " + std::to_string(start_time_of(1)))));
  WRAPPER_RESULT killed = slot.run({}, 30);
  ASSERT_TRUE(killed.term_signal == SIGKILL) << killed.console << killed.stderr_txt;
  const pid_t job_child = std::atoi(slot.read("job_child.pid").c_str());
  ASSERT_GT(job_child, 0);
  ASSERT_TRUE(running(job_child));

  slot.write("job.xml", short_job(slot));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(running(client.pid())) << "the process named by the forged record was signalled";
  EXPECT_TRUE(vorna_test::wait_for_proc_state(job_child, 'Z') || !running(job_child)) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: ending ")) << r.stderr_txt;
  if (running(job_child)) WRAPPER_SLOT::end_process(job_child);
  waitpid(job_child, nullptr, WNOHANG);
}

// A process of the task that hops to a new session successor every 50 ms (the old one exits)
// is never where the record says: after a SIGKILL of the wrapper, the restart finds the chain by
// its mark and ends it; no new link of it appears afterwards.
TEST(HostileRecord, SetsidHopperIsEndedAtTheRestart) {
  WRAPPER_SLOT slot;
  slot.write("hop.sh",
             "#!/bin/sh\n"
             "echo $$ >> hops.txt\n"
             "sleep 0.05\n"
             "exec setsid -f sh \"$0\"\n",
             0755);
  slot.write("run.sh", "#!/bin/sh\n./hop.sh &\nexec sleep 60\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("run.sh"), "", "<multi_process/>")));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("hops.txt"));
  slot.serve_for(1);
  WRAPPER_SLOT::end_process(wrapper);
  const size_t hops_before = read_text(slot.file("hops.txt")).size();
  slot.serve_for(0.5);
  ASSERT_GT(read_text(slot.file("hops.txt")).size(), hops_before) << "the chain did not outlive the wrapper";

  slot.write("job.xml", short_job(slot));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: ending ")) << r.stderr_txt;
  const std::string after = read_text(slot.file("hops.txt"));
  slot.serve_for(0.5);
  EXPECT_EQ(read_text(slot.file("hops.txt")), after) << "the chain still hops";
  // What came back to the test (its subreaper) is reaped; anything still there is ended by id.
  std::istringstream pids(after);
  for (pid_t pid; pids >> pid;) {
    if (running(pid)) {
      ADD_FAILURE() << pid << " still runs";
      WRAPPER_SLOT::end_process(pid);
    }
    waitpid(pid, nullptr, WNOHANG);
  }
}

// The wrapper started below a process that carries the record's mark (a wrapper started from
// within a job, or a forged record naming the client's mark): neither that ancestor nor the
// wrapper itself, which inherits the mark, is ended; the job runs to its end.
TEST(HostileRecord, AncestorsCarryingTheMarkAreNeverEnded) {
  const std::string mark = test_mark();
  vorna_test::TempDir root;
  const std::string slot = root.file("slot");
  ASSERT_EQ(mkdir(slot.c_str(), 0755), 0);
  root.write("slot/job.xml", job_xml(task_element(prog("append_line.sh"), slot + "/ran.txt ran")));
  pid_t parent = fork();
  if (parent == 0) {
    // The ancestor: a shell with the mark, which starts the wrapper, waits for it and records
    // how it ended.
    std::ofstream(slot + "/wrapper_job_processes") << boot_line() << "mark " << mark << "\n"
                                                   << record_line(getppid()) << record_line(getpid());
    const std::string script = "cd '" + slot + "' && '" + vorna_test::wrapper_path() + "'; echo $? > ../rc";
    const std::string entry = std::string(kMarkVariable) + "=" + mark;
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                          nullptr};
    char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(entry.c_str()), nullptr};
    execve("/bin/sh", argv, envp);
    _exit(127);
  }
  ASSERT_GT(parent, 0);
  int status = 0;
  pid_t waited = 0;
  for (int k = 0; k < 3000 && (waited = waitpid(parent, &status, WNOHANG)) == 0; ++k) usleep(10000);
  if (waited == 0) {
    WRAPPER_SLOT::end_process(parent);
    FAIL() << "the wrapper below the marked shell did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the marked shell was ended";
  EXPECT_EQ(read_text(root.file("rc")), "0\n") << read_text(slot + "/stderr.txt");
  EXPECT_EQ(read_text(slot + "/ran.txt"), "ran\n");
  EXPECT_FALSE(contains(read_text(slot + "/stderr.txt"), "left by an earlier run"))
      << read_text(slot + "/stderr.txt");
}

}  // namespace
