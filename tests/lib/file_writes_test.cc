// Whole writes through short writes and interruptions, and the replacement of a file through a
// temporary: what stands at either name beforehand, the modes, and every failure leaving the
// old file and no temporary.
#include "lib/system/file_writes.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/error_codes.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::TempDir;

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// A megabyte through a pipe of one page that a slow reader drains, while the writing thread
// is interrupted again and again by a signal whose handler does not restart the call: write
// then returns early with part of the data written, or fails with EINTR. Every byte arrives,
// in order.
TEST(WriteAll, WholeBufferThroughShortWritesAndInterruptions) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  struct sigaction action {};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART
  struct sigaction old {};
  ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
  interruptions = 0;

  std::string received;
  std::thread reader([&] {
    char chunk[1024];
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
      usleep(50);
    }
  });
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      usleep(200);
    }
  });
  const bool ok = vorna_write_all(fds[1], data.data(), data.size());
  done = true;
  interrupter.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(ok) << strerror(errno);
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_TRUE(received == data) << received.size() << " bytes of " << data.size();
}

// Runs body in a child whose files may grow to limit bytes at most (a write beyond that is cut
// short, then refused with EFBIG), and returns the child's exit status; -1 when it did not exit.
int exit_status_with_file_limit(rlim_t limit, const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {limit, limit};
    _exit(setrlimit(RLIMIT_FSIZE, &r) == 0 ? body() : 100);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that the file-size limit cuts short, then refuses: false, with the refusal's errno.
TEST(WriteAll, FailureAfterAShortWriteIsReported) {
  TempDir dir;
  const std::string path = dir.file("limited");
  EXPECT_EQ(0, exit_status_with_file_limit(1000, [&] {
              int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
              if (fd < 0) return 11;
              std::string data(5000, 'x');
              bool ok = vorna_write_all(fd, data.data(), data.size());
              return ok ? 12 : errno == EFBIG ? 0 : 13;
            }));
  EXPECT_EQ(std::string(1000, 'x'), dir.read("limited"));
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What stands at the target and at the temporary's name beforehand, and what the replacement
// leaves: the result, the target's contents, and never a temporary.
TEST(ReplaceFile, CasesOfWhatStandsAtTheNames) {
  enum class BEFORE { NOTHING, FILE, DIRECTORY, LINK_OUTSIDE };
  struct CASE {
    const char* name;
    BEFORE target;
    BEFORE temp;
    bool durable;
    int result;
  };
  const CASE cases[] = {
      {"new file", BEFORE::NOTHING, BEFORE::NOTHING, false, 0},
      {"old file replaced", BEFORE::FILE, BEFORE::NOTHING, false, 0},
      {"old file replaced, synced", BEFORE::FILE, BEFORE::NOTHING, true, 0},
      {"stale temporary removed first", BEFORE::FILE, BEFORE::FILE, false, 0},
      {"link at the temporary removed, not followed", BEFORE::FILE, BEFORE::LINK_OUTSIDE, true, 0},
      {"link at the target replaced, not followed", BEFORE::LINK_OUTSIDE, BEFORE::NOTHING, false, 0},
      {"directory at the temporary", BEFORE::FILE, BEFORE::DIRECTORY, false, ERR_FOPEN},
      {"directory at the target", BEFORE::DIRECTORY, BEFORE::NOTHING, false, ERR_RENAME},
      {"directory at the target, synced", BEFORE::DIRECTORY, BEFORE::NOTHING, true, ERR_RENAME},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("outside", "outside\n");
    auto make = [&](BEFORE what, const std::string& name) {
      if (what == BEFORE::FILE) dir.write(name, "old " + name + "\n");
      if (what == BEFORE::DIRECTORY) {
        ASSERT_EQ(0, mkdir(dir.file(name).c_str(), 0755));
      }
      if (what == BEFORE::LINK_OUTSIDE) {
        ASSERT_EQ(0, symlink(dir.file("outside").c_str(), dir.file(name).c_str()));
      }
    };
    make(c.target, "target");
    make(c.temp, "target.tmp");
    REPLACE_OPTIONS options;
    options.durable = c.durable;
    const int result =
        vorna_replace_file(dir.file("target").c_str(), dir.file("target.tmp").c_str(), "new\n", options);
    EXPECT_EQ(c.result, result);
    EXPECT_EQ("outside\n", dir.read("outside"));
    if (c.result == 0) {
      EXPECT_EQ("new\n", dir.read("target"));
      EXPECT_TRUE(S_ISREG(mode_of(dir.file("target"))));
      EXPECT_FALSE(dir.exists("target.tmp"));
    } else {
      if (c.target == BEFORE::FILE) {
        EXPECT_EQ("old target\n", dir.read("target"));
      }
      if (c.target == BEFORE::DIRECTORY) {
        EXPECT_TRUE(S_ISDIR(mode_of(dir.file("target"))));
      }
      // A directory at the temporary's name is not the call's to remove; any file it made is gone.
      EXPECT_EQ(c.temp == BEFORE::DIRECTORY, dir.exists("target.tmp"));
    }
  }
}

// The mode bits: the umask applies unless the caller asks for the bits as given.
TEST(ReplaceFile, ModeLessTheUmaskOrExactlyAsGiven) {
  struct CASE {
    mode_t mode;
    bool exact;
    mode_t expected;
  };
  const CASE cases[] = {{0666, false, 0640}, {0751, false, 0750}, {0751, true, 0751}, {0600, true, 0600}};
  const mode_t old_mask = umask(027);
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    REPLACE_OPTIONS options;
    options.mode = c.mode;
    options.exact_mode = c.exact;
    ASSERT_EQ(0, vorna_replace_file(dir.file("f").c_str(), dir.file("f.tmp").c_str(), "x", options));
    EXPECT_EQ(c.expected, mode_of(dir.file("f")) & 07777);
  }
  umask(old_mask);
}

// A write that fails part way (the file-size limit): ERR_WRITE, the old file as it was, no
// temporary.
TEST(ReplaceFile, ShortWriteKeepsTheOldFile) {
  TempDir dir;
  dir.write("target", "old\n");
  EXPECT_EQ(0, exit_status_with_file_limit(100, [&] {
              int result = vorna_replace_file(dir.file("target").c_str(), dir.file("target.tmp").c_str(),
                                              std::string(1000, 'n'));
              return result == ERR_WRITE ? 0 : 11;
            }));
  EXPECT_EQ("old\n", dir.read("target"));
  EXPECT_FALSE(dir.exists("target.tmp"));
}

// Contents from another writer: it finds the temporary's name free (a planted link gone), its
// failure is returned as it is with the target kept, and its success is renamed into place.
TEST(ReplaceFileBy, FillerSeesAFreeNameAndItsResultDecides) {
  TempDir dir;
  dir.write("outside", "outside\n");
  dir.write("target", "old\n");
  const std::string target = dir.file("target"), temp = dir.file("target.tmp");
  ASSERT_EQ(0, symlink(dir.file("outside").c_str(), temp.c_str()));
  bool name_was_free = false;
  int result = vorna_replace_file_by(target.c_str(), temp.c_str(), REPLACE_OPTIONS(), [&](const char* name) {
    struct stat st;
    name_was_free = lstat(name, &st) != 0 && errno == ENOENT;
    return ERR_FWRITE;
  });
  EXPECT_TRUE(name_was_free);
  EXPECT_EQ(ERR_FWRITE, result);
  EXPECT_EQ("old\n", dir.read("target"));
  EXPECT_EQ("outside\n", dir.read("outside"));

  REPLACE_OPTIONS durable;
  durable.durable = true;
  result = vorna_replace_file_by(target.c_str(), temp.c_str(), durable, [&](const char* name) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return ERR_FOPEN;
    bool ok = vorna_write_all(fd, "packed\n", 7);
    close(fd);
    return ok ? 0 : ERR_WRITE;
  });
  EXPECT_EQ(0, result);
  EXPECT_EQ("packed\n", dir.read("target"));
  EXPECT_FALSE(dir.exists("target.tmp"));
}

}  // namespace
