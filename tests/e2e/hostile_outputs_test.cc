// Outputs that a task leaves to carry something off, or to hold the wrapper: a link among the
// outputs to a file elsewhere, a FIFO swapped in for an output while the archive is packed, and
// a soft-link file that moves the output archive out of the slot. The real wrapper in a slot,
// the archives read back by unzip.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::contains;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::task_element;
using vorna_test::TempDir;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// The member names of an archive, sorted, each followed by a blank.
std::string members(const std::string& archive) {
  TempDir scratch;
  const std::string out = scratch.file("members.txt");
  std::system(("unzip -Z1 '" + archive + "' | sort | tr '\\n' ' ' > '" + out + "'").c_str());
  return scratch.read("members.txt");
}

std::string zip_output(const std::string& archive, const std::string& pattern) {
  return "<zip_output><zipfilename>" + archive + "</zipfilename><filename>" + pattern +
         "</filename></zip_output>";
}

// A task that runs the shell commands given, in the slot.
std::string shell_task(WRAPPER_SLOT& slot, const std::string& commands) {
  slot.write("task.sh", "#!/bin/sh\n" + commands + "\n", 0755);
  return task_element(slot.file("task.sh"), "");
}

// A task links one output to a file outside the slot (a secret of the host), one into the
// project directory and one to a file of its own: the outside one is left out with a line naming
// it, the others are packed with what they lead to, and the job finishes.
TEST(HostileOutputs, OutputLinkedOutsideIsLeftOut) {
  TempDir elsewhere;
  TempDir project;
  elsewhere.write("secret.txt", "the host's secret");
  project.write("shared.txt", "the project's file");
  WRAPPER_SLOT slot;
  slot.connect_client("<project_dir>" + project.path() + "</project_dir>");
  slot.write("job.xml", job_xml(shell_task(slot,
                                           "echo mine > real.txt\n"
                                           "ln -s " +
                                               elsewhere.file("secret.txt") +
                                               " out_secret.txt\n"
                                               "ln -s " +
                                               project.file("shared.txt") +
                                               " out_project.txt\n"
                                               "ln -s real.txt out_own.txt\n") +
                                zip_output("results.zip", "^out_")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ(members(slot.file("results.zip")), "out_own.txt out_project.txt ");
  EXPECT_EQ(std::system(("unzip -p '" + slot.file("results.zip") + "' | grep -q 'secret'").c_str()) == 0,
            false);
  EXPECT_TRUE(contains(r.stderr_txt,
                       " output out_secret.txt left out: it leads outside the slot and the project "
                       "directory\n"))
      << r.stderr_txt;
  EXPECT_EQ(elsewhere.read("secret.txt"), "the host's secret");
}

// The slot's entries in the order the directory lists them.
std::vector<std::string> listing_order(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// Between choosing the outputs and packing them, an output is replaced by a FIFO that nobody
// ever writes. The test sees the archive's temporary created (after the choice), stops the
// wrapper, swaps the FIFO in for the output packed last (behind two of 24 MB of random data),
// and lets it go on: the wrapper packs the other two, leaves the FIFO out with a warning and
// finishes, instead of waiting in open() for good.
TEST(HostileOutputs, FifoSwappedInWhilePackingIsLeftOut) {
  WRAPPER_SLOT slot;
  slot.write("initial_file_list", "job.xml\n");
  std::mt19937 random(7);
  std::string noise(24u << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  for (const char* name : {"big_1.dat", "big_2.dat", "big_3.dat"}) slot.write(name, noise);
  std::string victim;
  for (const std::string& name : listing_order(slot.path())) {
    if (name.compare(0, 4, "big_") == 0) victim = name;
  }
  ASSERT_FALSE(victim.empty());
  slot.write("job.xml", job_xml(shell_task(slot, "true") + zip_output("results.zip", "^big_")));

  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, slot.path().c_str(), IN_CREATE), 0);
  pid_t pid = slot.start();
  bool swapped = false;
  std::vector<char> events(64 * 1024);
  for (int waited_ms = 0; !swapped && waited_ms < 60000; waited_ms += 10) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = read(watch, events.data(), events.size());
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events.data() + at);
      if (e->len > 0 && std::string(e->name) == "wrapper_output_archive.tmp" && !swapped) {
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        ASSERT_EQ(rename(slot.file(victim).c_str(), slot.file(victim + ".moved").c_str()), 0);
        ASSERT_EQ(mkfifo(slot.file(victim).c_str(), 0644), 0);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        swapped = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  ASSERT_TRUE(swapped);
  WRAPPER_RESULT r = slot.wait(pid, 120);
  ASSERT_TRUE(finished_with_success(r));
  std::string expected;
  for (const char* name : {"big_1.dat", "big_2.dat", "big_3.dat"}) {
    if (name != victim) expected += std::string(name) + " ";
  }
  EXPECT_EQ(members(slot.file("results.zip")), expected);
  EXPECT_EQ(std::system(("unzip -tq '" + slot.file("results.zip") + "' > /dev/null").c_str()), 0);
  EXPECT_TRUE(contains(r.stderr_txt, "zip warning: left out: not the regular file selected ("))
      << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, victim + ")\n")) << r.stderr_txt;
}

// The output archive's soft-link file names a place outside the slot and the project directory
// (planted by whoever can write the slot): the job file is refused when it is read, nothing is
// run and nothing is written there. One that leads into the project directory is used.
TEST(HostileOutputs, OutputArchiveLinkedOutsideRefusesTheJobFile) {
  TempDir elsewhere;
  TempDir project;
  const struct {
    const char* what;
    std::string target;
    bool refused;
  } cases[] = {
      {"outside", elsewhere.file("results.zip"), true},
      {"project directory", project.file("results_0.zip"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WRAPPER_SLOT slot;
    slot.connect_client("<project_dir>" + project.path() + "</project_dir>");
    slot.write("results.zip", "<soft_link>" + c.target + "</soft_link>\n");
    slot.write("job.xml",
               job_xml(shell_task(slot, "echo ran > out_ran.txt") + zip_output("results.zip", "^out_")));
    WRAPPER_RESULT r = slot.run();
    if (!c.refused) {
      ASSERT_TRUE(finished_with_success(r));
      EXPECT_EQ(members(c.target), "out_ran.txt ");
      continue;
    }
    ASSERT_TRUE(r.exited) << r.console;
    EXPECT_EQ(r.finish, "-112\n");
    EXPECT_TRUE(contains(r.stderr_txt,
                         " output archive results.zip leads outside the slot and the project "
                         "directory: " +
                             c.target + "\n"))
        << r.stderr_txt;
    EXPECT_TRUE(contains(r.stderr_txt, "can't parse job file: -112")) << r.stderr_txt;
    EXPECT_FALSE(slot.exists("out_ran.txt"));
    struct stat st;
    EXPECT_NE(lstat(c.target.c_str(), &st), 0);
  }
}

}  // namespace
