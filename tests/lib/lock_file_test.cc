#include "lib/system/lock_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "lib/base/error_codes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kDeadlineMs = 10000;

// Record locks never conflict within one process, so a rival holder must be another process.
// The child takes the lock, reports the result, then obeys one command: release, or just exit.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      LOCK_FILE lock;
      int rc = lock.acquire(path.c_str());
      if (write(up[1], &rc, sizeof rc) != sizeof rc) _exit(2);
      char cmd = 0;
      if (read(down[0], &cmd, 1) == 1 && cmd == 'r') lock.release(path.c_str());
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    from_child_ = up[0];
    to_child_ = down[1];
  }

  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_child_ >= 0) close(from_child_);
    if (to_child_ >= 0) close(to_child_);
  }

  // The child's acquire result; 1 when it did not arrive in time.
  int result() {
    struct pollfd p = {from_child_, POLLIN, 0};
    int rc = 1;
    if (poll(&p, 1, kDeadlineMs) == 1 && read(from_child_, &rc, sizeof rc) != sizeof rc) rc = 1;
    return rc;
  }

  // Releases (deleting the file) and ends the child; true once it is reaped.
  bool release() { return command('r'); }
  // Ends the child with the lock held: the kernel frees it, the file stays.
  bool exit_holding() { return command('x'); }

 private:
  bool command(char cmd) {
    if (write(to_child_, &cmd, 1) != 1) return false;
    for (int waited_ms = 0; waited_ms < kDeadlineMs; ++waited_ms) {
      int status = 0;
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      struct timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
    return false;
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
};

class LockFileTest : public ::testing::Test {
 protected:
  bool exists() const { return dir_.exists("lockfile"); }
  // The open descriptor is the file now at the path.
  bool names_path(const LOCK_FILE& lock) const {
    struct stat a, b;
    return fstat(lock.fd, &a) == 0 && stat(path_.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  }
  // The holder has taken the lock, and `mine` is refused by it.
  ::testing::AssertionResult refused_while_held(LockHolder& holder, LOCK_FILE& mine) const {
    int held = holder.result();
    if (held != 0) return ::testing::AssertionFailure() << "holder's acquire gave " << held;
    int rc = mine.acquire(path_.c_str());
    if (rc != ERR_FCNTL) return ::testing::AssertionFailure() << "acquire gave " << rc << ", not ERR_FCNTL";
    return ::testing::AssertionSuccess();
  }
  // The holder ends with the lock held: its file stays, and `mine` is granted the lock on it.
  ::testing::AssertionResult granted_once_holder_exits(LockHolder& holder, LOCK_FILE& mine) const {
    if (!holder.exit_holding()) return ::testing::AssertionFailure() << "holder did not end";
    if (!exists()) return ::testing::AssertionFailure() << "the holder's file went with it";
    int rc = mine.acquire(path_.c_str());
    if (rc != 0) return ::testing::AssertionFailure() << "acquire gave " << rc;
    if (!names_path(mine))
      return ::testing::AssertionFailure() << "the descriptor is not the file at the path";
    return ::testing::AssertionSuccess();
  }

  vorna_test::TempDir dir_;
  std::string path_ = dir_.file("lockfile");
};

TEST_F(LockFileTest, SecondProcessIsRefusedUntilHolderReleases) {
  LockHolder holder(path_);
  ASSERT_EQ(holder.result(), 0);

  LOCK_FILE mine;
  EXPECT_EQ(mine.acquire(path_.c_str()), ERR_FCNTL);
  EXPECT_GE(mine.fd, 0);
  EXPECT_FALSE(mine.locked);
  int refused_fd = mine.fd;
  EXPECT_EQ(mine.acquire(path_.c_str()), ERR_FCNTL);
  EXPECT_EQ(mine.fd, refused_fd);

  ASSERT_TRUE(holder.release());
  EXPECT_FALSE(exists());
  EXPECT_EQ(mine.acquire(path_.c_str()), 0);
  EXPECT_TRUE(mine.locked);
  EXPECT_TRUE(names_path(mine));

  EXPECT_EQ(mine.release(path_.c_str()), 0);
  EXPECT_EQ(mine.fd, -1);
  EXPECT_FALSE(mine.locked);
  EXPECT_FALSE(exists());
}

TEST_F(LockFileTest, LockIsFreedWhenHolderExits) {
  LockHolder holder(path_);
  LOCK_FILE mine;
  ASSERT_TRUE(refused_while_held(holder, mine));
  EXPECT_TRUE(granted_once_holder_exits(holder, mine));
}

// The holder deletes its file on release and a third process creates and locks a new one: a
// lock on the old, deleted file must not count, or two processes would run in one slot.
TEST_F(LockFileTest, LockOnDeletedFileDoesNotCount) {
  LockHolder first(path_);
  LOCK_FILE mine;
  ASSERT_TRUE(refused_while_held(first, mine));
  ASSERT_TRUE(first.release());

  LockHolder second(path_);
  ASSERT_TRUE(refused_while_held(second, mine));
  EXPECT_FALSE(mine.locked);

  EXPECT_TRUE(granted_once_holder_exits(second, mine));
}

// Giving up a refused attempt must not delete the file that another process holds.
TEST_F(LockFileTest, ReleaseWithoutLockKeepsHoldersFile) {
  LockHolder holder(path_);
  LOCK_FILE mine;
  ASSERT_TRUE(refused_while_held(holder, mine));
  EXPECT_EQ(mine.release(path_.c_str()), 0);
  EXPECT_EQ(mine.fd, -1);
  EXPECT_TRUE(exists());
  LOCK_FILE again;
  EXPECT_EQ(again.acquire(path_.c_str()), ERR_FCNTL);
}

// Tasks started later must not inherit the descriptor (a task holding it would keep the slot
// locked after the wrapper is gone).
TEST_F(LockFileTest, FileIsCreatedCloseOnExecWithMode0664) {
  mode_t old_umask = umask(0);
  LOCK_FILE lock;
  int rc = lock.acquire(path_.c_str());
  umask(old_umask);
  ASSERT_EQ(rc, 0);
  EXPECT_NE(fcntl(lock.fd, F_GETFD) & FD_CLOEXEC, 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(LockFileTest, UnopenableFileGivesOpenError) {
  LOCK_FILE lock;
  EXPECT_EQ(lock.acquire(dir_.file("no/dir/lockfile").c_str()), ERR_OPEN);
  EXPECT_EQ(lock.fd, -1);
  EXPECT_FALSE(lock.locked);
}

// Whatever is planted at the lock file's name is refused: a link would have us create or lock
// a file outside the slot, a FIFO would block the open. Nothing outside changes.
TEST_F(LockFileTest, PlantedEntryAtTheNameIsRefused) {
  struct Case {
    const char* name;
    void (*plant)(const vorna_test::TempDir&, const std::string& lock_path);
  } cases[] = {
      {"link to a file outside", [](const vorna_test::TempDir& d,
                                    const std::string& p) { symlink(d.file("outside").c_str(), p.c_str()); }},
      {"dangling link", [](const vorna_test::TempDir& d,
                           const std::string& p) { symlink(d.file("missing").c_str(), p.c_str()); }},
      {"FIFO", [](const vorna_test::TempDir&, const std::string& p) { mkfifo(p.c_str(), 0600); }},
      {"link to /dev/null",
       [](const vorna_test::TempDir&, const std::string& p) { symlink("/dev/null", p.c_str()); }},
      {"directory", [](const vorna_test::TempDir&, const std::string& p) { mkdir(p.c_str(), 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorna_test::TempDir d;
    d.write("outside", "keep", 0600);
    const std::string lock_path = d.file("vorna_lockfile");
    c.plant(d, lock_path);
    LOCK_FILE lock;
    EXPECT_EQ(ERR_OPEN, lock.acquire(lock_path.c_str()));
    EXPECT_EQ(-1, lock.fd);
    EXPECT_FALSE(lock.locked);
    EXPECT_EQ("keep", d.read("outside"));
    EXPECT_FALSE(d.exists("missing"));
    LockHolder other(d.file("outside"));
    EXPECT_EQ(0, other.result()) << "the file outside must not be locked";
  }
}

// Destruction (process exit for the runtime's static lock) frees the lock and keeps the file.
TEST_F(LockFileTest, DestructionFreesLockAndKeepsFile) {
  {
    LOCK_FILE lock;
    ASSERT_EQ(lock.acquire(path_.c_str()), 0);
  }
  EXPECT_TRUE(exists());
  LockHolder holder(path_);
  EXPECT_EQ(holder.result(), 0);
}

}  // namespace
