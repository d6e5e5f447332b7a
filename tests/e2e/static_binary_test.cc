// What a release binary must do on a host that offers it nothing: still write its report when a
// fatal signal hits it, and run a job with archives in a root that holds nothing but itself, a
// static shell for the task, /proc and /dev/null.
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/own_children.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::job_xml;
using vorna_test::TempDir;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// A fatal signal to the running wrapper: its report (the signal's line, "Stack trace (N
// frames):" with N frame lines, "Exiting...") and exit status 193, from whichever binary runs;
// a stripped static one gives addresses where a default build gives function names.
TEST(CrashReport, FatalSignalWritesTheReportAndExits193) {
  WRAPPER_SLOT slot;
  vorna_test::OWN_CHILDREN_GUARD guard;
  slot.write("job.xml",
             job_xml(vorna_test::task_element(vorna_test::prog("sleeper.sh"), "60 " + slot.file("t.pid"))));
  pid_t pid = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", "\n")) << "the task did not start";
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  WRAPPER_RESULT r = slot.wait(pid, 30);
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(r.exit_code, 193);
  const std::string report = r.console + r.stderr_txt;
  size_t line = report.find("SIGSEGV: segmentation violation\nStack trace (");
  ASSERT_NE(line, std::string::npos) << report;
  size_t count_at = report.find('(', line) + 1;
  int frames = std::atoi(report.c_str() + count_at);
  EXPECT_GT(frames, 0) << report;
  size_t first = report.find(" frames):\n", count_at);
  ASSERT_NE(first, std::string::npos) << report;
  first += std::strlen(" frames):\n");
  size_t tail = report.find("\nExiting...\n", first);
  ASSERT_NE(tail, std::string::npos) << report;
  std::string body = report.substr(first, tail - first);
  EXPECT_EQ(static_cast<int>(std::count(body.begin(), body.end(), '\n')), frames) << report;
  pid_t task = static_cast<pid_t>(std::atoi(slot.read("t.pid").c_str()));
  WRAPPER_SLOT::end_process(task);
}

// True when the file is an ELF program that asks for a program interpreter (dynamically
// linked); false for a static one. Sets `elf` to whether it is an ELF file at all.
template <typename EHDR, typename PHDR>
bool asks_for_interpreter(std::ifstream& in, bool* elf) {
  EHDR header;
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
  *elf = true;
  for (int i = 0; i < header.e_phnum; ++i) {
    PHDR segment;
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return false;
    if (segment.p_type == PT_INTERP) return true;
  }
  return false;
}

// "static", "dynamic" or "not ELF" (a script that runs the wrapper under an emulator).
std::string link_kind(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), EI_NIDENT) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return "not ELF";
  }
  bool elf = false;
  bool dynamic = ident[EI_CLASS] == ELFCLASS64 ? asks_for_interpreter<Elf64_Ehdr, Elf64_Phdr>(in, &elf)
                                               : asks_for_interpreter<Elf32_Ehdr, Elf32_Phdr>(in, &elf);
  if (!elf) return "not ELF";
  return dynamic ? "dynamic" : "static";
}

// The names in a directory, without "." and "..".
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

bool copy_program(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  return in && out && chmod(to.c_str(), 0755) == 0;
}

// An empty root (root/ of a scratch directory, the console file beside it): the wrapper as
// /wrapper, a static busybox as /busybox, the directories proc and dev with dev/null as the only
// device, and the slot as /slot.
struct EMPTY_ROOT {
  TempDir dir;
  std::string path = dir.file("root");
  std::string slot = path + "/slot";
  std::string console = dir.file("console.txt");
  std::string error;    // why it could not be made
  bool denied = false;  // the host does not let this process make a device node

  EMPTY_ROOT(const std::string& wrapper, const std::string& busybox) {
    if (mkdir(path.c_str(), 0755) != 0 || mkdir(slot.c_str(), 0755) != 0 ||
        mkdir((path + "/proc").c_str(), 0555) != 0 || mkdir((path + "/dev").c_str(), 0755) != 0) {
      error = "mkdir: " + std::string(strerror(errno));
    } else if (!copy_program(wrapper, path + "/wrapper") || !copy_program(busybox, path + "/busybox")) {
      error = "cannot copy the programs into " + path;
    } else if (mknod((path + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      denied = errno == EPERM;
      error = "mknod dev/null: " + std::string(strerror(errno));
    }
  }
  std::string read(const std::string& name) const { return vorna_test::read_file(path + "/" + name); }
  bool exists(const std::string& name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
};

struct CHROOT_RUN {
  bool denied = false;  // the host refused the namespace, the mount or chroot
  std::string error;    // what failed before the wrapper started
  bool exited = false;
  int exit_code = -1;
};

// Runs /wrapper in /slot of the root, in a mount namespace of its own with proc mounted there (so
// nothing of it stays mounted once the run ends), its output appended to the console file
// (opened before the chroot). Waits up to deadline_s, then kills it by its pid.
CHROOT_RUN run_in_root(const std::string& root, const std::string& console, double deadline_s) {
  CHROOT_RUN result;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = "pipe2 failed";
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    auto fail = [&](const char* step) {
      int saved = errno;
      char line[256];
      int n = snprintf(line, sizeof line, "%c%s: %s", saved == EPERM ? 'D' : 'E', step, strerror(saved));
      if (write(report[1], line, static_cast<size_t>(n)) < 0) _exit(126);
      _exit(126);
    };
    int out = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) fail("open the console file");
    if (unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    if (mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      fail("mount proc");
    }
    if (chroot(root.c_str()) != 0) fail("chroot");
    if (chdir("/slot") != 0) fail("chdir /slot");
    dup2(out, 1);
    dup2(out, 2);
    char program[] = "/wrapper";
    char* argv[] = {program, nullptr};
    execv(program, argv);
    fail("exec /wrapper");
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    result.error = "fork failed";
    return result;
  }
  char line[256];
  ssize_t n = read(report[0], line, sizeof line);  // EOF at the exec
  close(report[0]);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_s);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.error = "the wrapper did not end within the deadline";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (n > 0) {
    result.denied = line[0] == 'D';
    result.error.assign(line + 1, static_cast<size_t>(n - 1));
    return result;
  }
  result.exited = WIFEXITED(status);
  if (result.exited) result.exit_code = WEXITSTATUS(status);
  return result;
}

int sh(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && " + command).c_str());
}

// A job with an input archive and an output archive, run by a static wrapper in an empty root:
// the input archive made by Info-ZIP is unpacked, the task (busybox's shell, running the script
// that came in the archive) writes its output, the output is packed into an archive that unzip
// and Python's zipfile accept, and nothing appears in the root outside the slot.
TEST(EmptyRoot, StaticWrapperRunsAJobWithArchives) {
  const std::string wrapper = vorna_test::wrapper_path();
  const std::string kind = link_kind(wrapper);
  if (kind != "static") {
    GTEST_SKIP() << "the wrapper under test (" << wrapper << ") is " << kind
                 << "; an empty root can only run a static one (VORNA_TEST_WRAPPER set to the "
                    "x86_64 release file, as the test command's static stage does)";
  }
  const std::string busybox = "/bin/busybox";
  ASSERT_EQ(link_kind(busybox), "static") << "the task needs a static busybox (busybox-static)";
  EMPTY_ROOT root(wrapper, busybox);
  if (root.denied) GTEST_SKIP() << "this host does not allow an empty root here: " << root.error;
  ASSERT_EQ(root.error, "");

  // The task script writes 3000 numbered lines after the input's line.
  ASSERT_EQ(sh(root.slot,
               "mkdir pack && printf 'from the input\\n' > pack/input.dat"
               " && printf 'read first < input.dat\\n"
               "i=0; { echo \"$first\"; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i + 1)); done; }"
               " > result.out\\n' > pack/task.sh"
               " && (cd pack && zip -q ../inputs.zip task.sh input.dat) && rm -r pack"),
            0);
  std::ofstream(root.slot + "/job.xml") << job_xml(
      "<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>" +
      vorna_test::task_element("/busybox", "sh task.sh") +
      "<zip_output><zipfilename>results.zip</zipfilename><filename>\\.out$</filename></zip_output>");
  std::string expected = "from the input\n";
  for (int i = 0; i < 3000; ++i) expected += "line " + std::to_string(i) + "\n";

  // A task left behind by a wrapper killed at the deadline comes back to this process and ends.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  vorna_test::OWN_CHILDREN_GUARD guard;
  CHROOT_RUN run = run_in_root(root.path, root.console, 60);
  if (run.denied) GTEST_SKIP() << "this host does not allow a chroot with its own /proc: " << run.error;
  const std::string log = vorna_test::read_file(root.console) + root.read("slot/stderr.txt");
  ASSERT_EQ(run.error, "") << log;
  ASSERT_TRUE(run.exited) << log;
  EXPECT_EQ(run.exit_code, 0) << log;
  EXPECT_EQ(root.read("slot/vorna_finish_called"), "0\n") << log;
  EXPECT_FALSE(root.exists("slot/inputs.zip"));
  const std::string out = root.read("slot/result.out");
  EXPECT_TRUE(out == expected) << "result.out has " << out.size() << " bytes, not the " << expected.size()
                               << " expected\n"
                               << log;
  ASSERT_TRUE(root.exists("slot/results.zip")) << log;
  EXPECT_EQ(sh(root.slot, "unzip -tq results.zip >/dev/null"), 0);
  EXPECT_EQ(sh(root.slot, "unzip -Z1 results.zip | tr '\\n' ' ' | grep -qx 'result.out '"), 0);
  EXPECT_EQ(sh(root.slot,
               "python3 -c 'import zipfile,sys; z=zipfile.ZipFile(\"results.zip\");"
               " i=z.getinfo(\"result.out\"); sys.exit(0 if i.compress_type == zipfile.ZIP_DEFLATED"
               " and z.read(i) == open(\"result.out\", \"rb\").read() else 1)'"),
            0);
  // Nothing outside the slot: the root holds what it held before, dev only null, proc empty
  // again (it was mounted in the run's own namespace).
  EXPECT_EQ(entries(root.path), (std::set<std::string>{"busybox", "dev", "proc", "slot", "wrapper"}));
  EXPECT_EQ(entries(root.path + "/dev"), std::set<std::string>{"null"});
  EXPECT_EQ(entries(root.path + "/proc"), std::set<std::string>{});
}

}  // namespace
