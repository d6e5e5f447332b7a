#include "lib/system/file_services.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/base/error_codes.h"
#include "tests/support/rand_draws.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::draws_since_seed;
using vorna_test::seed_short_draws;
using vorna_test::TempDir;

class FileServicesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  mode_t mode_of(const std::string& p) const {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Opening the named file (in the test's directory) with the mode fails with ENOENT after the
  // given number of pauses.
  void expect_failed_open(const std::string& name, const char* mode, int pauses) const {
    unsigned seed = seed_short_draws(pauses);
    errno = 0;
    EXPECT_EQ(vorna_open_file(path(name).c_str(), mode), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(draws_since_seed(seed), pauses);
  }

  TempDir dir_;
};

// A read of a missing file must fail at once: callers probe optional files every second.
TEST_F(FileServicesTest, OpenForReadingMissingFileFailsWithoutPause) { expect_failed_open("absent", "r", 0); }

// Any failed fopen is reported after one pause, with the open's errno, not five.
TEST_F(FileServicesTest, FailedOpenCostsOnePause) { expect_failed_open("no/such/dir/f", "w", 1); }

// Streams must not leak into the task processes started later.
TEST_F(FileServicesTest, OpenedStreamsAreCloseOnExec) {
  dir_.write("f", "data");
  for (const char* mode : {"r", "rb", "w", "a+", "r+"}) {
    FILE* f = vorna_open_file(path("f").c_str(), mode);
    ASSERT_NE(f, nullptr) << mode;
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0) << mode;
    fclose(f);
  }
}

TEST_F(FileServicesTest, PathTestsFollowLinksOnlyForExistence) {
  dir_.write("file", "12345");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", path("link_to_file").c_str()), 0);
  ASSERT_EQ(symlink("dir", path("link_to_dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  struct Row {
    const char* name;
    bool exists, is_dir, is_link;
  } rows[] = {
      {"file", true, false, false},        {"dir", true, true, false},
      {"link_to_file", true, false, true}, {"link_to_dir", true, false, true},
      {"dangling", false, false, true},    {"absent", false, false, false},
  };
  for (const Row& row : rows) {
    std::string p = path(row.name);
    EXPECT_EQ(vorna_path_exists(p.c_str()), row.exists) << row.name;
    EXPECT_EQ(vorna_path_is_dir(p.c_str()), row.is_dir) << row.name;
    EXPECT_EQ(vorna_path_is_link(p.c_str()), row.is_link) << row.name;
  }
}

TEST_F(FileServicesTest, PathSizeOfFileAndOfMissingFile) {
  dir_.write("f", std::string(1234, 'x'));
  ASSERT_EQ(symlink("f", path("link").c_str()), 0);
  double size = -1;
  EXPECT_EQ(vorna_path_size(path("f").c_str(), size), 0);
  EXPECT_EQ(size, 1234.0);
  size = -1;
  EXPECT_EQ(vorna_path_size(path("link").c_str(), size), 0);
  EXPECT_EQ(size, 1234.0);
  size = 7.5;
  EXPECT_EQ(vorna_path_size(path("absent").c_str(), size), ERR_NOT_FOUND);
  EXPECT_EQ(size, 7.5);
}

// The directory gets 0771 whatever the umask, and the process umask is left as it was.
TEST_F(FileServicesTest, MakeDirGivesFixedModeAndKeepsUmask) {
  mode_t old_umask = umask(077);
  EXPECT_EQ(vorna_make_dir(path("d").c_str()), 0);
  EXPECT_EQ(umask(old_umask), 077u);
  EXPECT_TRUE(vorna_path_is_dir(path("d").c_str()));
  EXPECT_EQ(mode_of(path("d")), 0771u);
  EXPECT_EQ(vorna_make_dir(path("d").c_str()), 0);
}

TEST_F(FileServicesTest, MakeDirFailures) {
  dir_.write("file", "");
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", path("link").c_str()), 0);
  for (const char* name : {"file", "link", "missing/child"}) {
    EXPECT_EQ(vorna_make_dir(path(name).c_str()), ERR_MKDIR) << name;
  }
}

// A tree a job's programs leave: nested directories, files, and links to a directory and a file
// outside it, which go as links while what they name stays.
TEST_F(FileServicesTest, RemoveTreeNeverFollowsALink) {
  TempDir outside;
  outside.write("kept", "k");
  ASSERT_EQ(mkdir(outside.file("dir").c_str(), 0755), 0);
  outside.write("dir/inside", "i");
  ASSERT_EQ(mkdir(path("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("tree/a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("tree/a/b").c_str(), 0700), 0);
  dir_.write("tree/a/b/deep", "d");
  dir_.write("tree/top", "t");
  ASSERT_EQ(symlink(outside.file("dir").c_str(), path("tree/a/to_dir").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("kept").c_str(), path("tree/to_file").c_str()), 0);
  EXPECT_EQ(vorna_remove_tree(path("tree").c_str()), 0);
  EXPECT_FALSE(dir_.exists("tree"));
  EXPECT_EQ(outside.read("kept"), "k");
  EXPECT_EQ(outside.read("dir/inside"), "i");
  // Nothing there, a file, or a link to a directory at the path itself: left alone, 0.
  EXPECT_EQ(vorna_remove_tree(path("tree").c_str()), 0);
  dir_.write("plain", "p");
  ASSERT_EQ(symlink(outside.file("dir").c_str(), path("link").c_str()), 0);
  EXPECT_EQ(vorna_remove_tree(path("plain").c_str()), 0);
  EXPECT_EQ(vorna_remove_tree(path("link").c_str()), 0);
  EXPECT_EQ(dir_.read("plain"), "p");
  EXPECT_EQ(outside.read("dir/inside"), "i");
}

// Spans several 64 KiB blocks; the old, longer destination must be truncated, and the copy
// takes the source's mode.
TEST_F(FileServicesTest, CopyReplacesDestinationAndTakesSourceMode) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>('a' + i % 26);
  dir_.write("src", data, 0751);
  dir_.write("dst", std::string(300000, 'z'), 0600);
  EXPECT_EQ(vorna_copy_file(path("src").c_str(), path("dst").c_str()), 0);
  EXPECT_EQ(dir_.read("dst"), data);
  EXPECT_EQ(mode_of(path("dst")), 0751u);
}

TEST_F(FileServicesTest, CopyOpenFailures) {
  dir_.write("src", "data");
  unsigned seed = seed_short_draws(1);
  EXPECT_EQ(vorna_copy_file(path("absent").c_str(), path("dst").c_str()), ERR_FOPEN);
  EXPECT_FALSE(dir_.exists("dst"));
  EXPECT_EQ(vorna_copy_file(path("src").c_str(), path("no/dir/dst").c_str()), ERR_FOPEN);
  EXPECT_EQ(draws_since_seed(seed), 1);
}

// A source that cannot be read must not leave an empty copy reported as good.
TEST_F(FileServicesTest, CopyReportsReadError) {
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  EXPECT_EQ(vorna_copy_file(path("dir").c_str(), path("dst").c_str()), ERR_FREAD);
}

// A full disk must be reported, also when only the final buffered write (done by fclose)
// fails; and a device given as destination keeps its own owner and mode.
TEST_F(FileServicesTest, CopyReportsWriteErrorAndLeavesDeviceAlone) {
  struct stat before;
  if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full";
  dir_.write("small", "a few bytes", 0600);
  dir_.write("large", std::string(200000, 'x'), 0600);
  EXPECT_EQ(vorna_copy_file(path("small").c_str(), "/dev/full"), ERR_FWRITE);
  EXPECT_EQ(vorna_copy_file(path("large").c_str(), "/dev/full"), ERR_FWRITE);
  struct stat after;
  ASSERT_EQ(stat("/dev/full", &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

TEST_F(FileServicesTest, MoveWithinFileSystem) {
  dir_.write("a", "payload");
  EXPECT_EQ(vorna_move_file(path("a").c_str(), path("b").c_str()), 0);
  EXPECT_FALSE(dir_.exists("a"));
  EXPECT_EQ(dir_.read("b"), "payload");
}

// Both the rename and mv fail; mv's complaint must not reach our standard error.
TEST_F(FileServicesTest, MoveOfMissingFileFailsQuietly) {
  testing::internal::CaptureStderr();
  int result = vorna_move_file(path("absent").c_str(), path("b").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, ERR_RENAME);
  EXPECT_EQ(err, "");
}

// Moves between /dev/shm and the temporary directory need the mv fallback.
class CrossDeviceMoveTest : public FileServicesTest {
 protected:
  void SetUp() override {
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(dir_.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        access("/dev/shm", W_OK) != 0) {
      GTEST_SKIP() << "no second file system at hand";
    }
    char tmpl[] = "/dev/shm/vorna-move-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    shm_dir_ = tmpl;
  }
  void TearDown() override {
    if (shm_dir_.empty()) return;
    for (const char* name : {"/src", "/--version"}) unlink((shm_dir_ + name).c_str());
    rmdir(shm_dir_.c_str());
  }
  void write_shm(const std::string& name, const std::string& data) {
    FILE* f = fopen((shm_dir_ + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(data.c_str(), f);
    fclose(f);
  }

  std::string shm_dir_;
};

TEST_F(CrossDeviceMoveTest, MovesAcrossFileSystems) {
  write_shm("src", "across");
  EXPECT_EQ(vorna_move_file((shm_dir_ + "/src").c_str(), path("dst").c_str()), 0);
  EXPECT_FALSE(vorna_path_exists((shm_dir_ + "/src").c_str()));
  EXPECT_EQ(dir_.read("dst"), "across");
}

// A name that looks like an option must be moved, not obeyed ("mv --version x" would print a
// version, exit 0 and move nothing).
TEST_F(CrossDeviceMoveTest, NameLikeAnOptionIsMovedAsFile) {
  write_shm("--version", "not an option");
  vorna_test::ScopedCwd cwd(shm_dir_);
  EXPECT_EQ(vorna_move_file("--version", path("dst").c_str()), 0);
  EXPECT_FALSE(vorna_path_exists((shm_dir_ + "/--version").c_str()));
  EXPECT_EQ(dir_.read("dst"), "not an option");
}

// The wait for mv must not reap another child of the process (a task whose exit the job
// runner has yet to collect).
TEST_F(CrossDeviceMoveTest, WaitsForMvAloneLeavingOtherChildren) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(7);
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);

  write_shm("src", "x");
  EXPECT_EQ(vorna_move_file((shm_dir_ + "/src").c_str(), path("dst").c_str()), 0);

  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(FileServicesTest, DeleteOfMissingFileIsImmediate) {
  unsigned seed = seed_short_draws(0);
  EXPECT_EQ(vorna_delete_file(path("absent").c_str()), 0);
  EXPECT_EQ(draws_since_seed(seed), 0);
}

TEST_F(FileServicesTest, DeleteRemovesFileAndLeavesFailedFileEmpty) {
  dir_.write("f", "x");
  EXPECT_EQ(vorna_delete_file(path("f").c_str()), 0);
  EXPECT_FALSE(dir_.exists("f"));
  EXPECT_STREQ(vorna_failed_file, "");
}

// A missing source is reported as missing, after the one attempt and without retries.
TEST_F(FileServicesTest, RenameOfMissingFileFailsAtOnce) {
  unsigned seed = seed_short_draws(0);
  EXPECT_EQ(vorna_rename(path("absent").c_str(), path("b").c_str()), ERR_FILE_MISSING);
  EXPECT_EQ(draws_since_seed(seed), 0);
}

TEST_F(FileServicesTest, RenameReplacesDestination) {
  dir_.write("a", "new");
  dir_.write("b", "old");
  EXPECT_EQ(vorna_rename(path("a").c_str(), path("b").c_str()), 0);
  EXPECT_FALSE(dir_.exists("a"));
  EXPECT_EQ(dir_.read("b"), "new");
}

TEST_F(FileServicesTest, AbsolutePathOfWorkingDirectoryAndName) {
  char real[4096];
  ASSERT_NE(realpath(dir_.path().c_str(), real), nullptr);
  vorna_test::ScopedCwd cwd(real);
  char out[4096];
  vorna_absolute_path("", out);
  EXPECT_EQ(std::string(out), std::string(real));
  vorna_absolute_path("sub/file", out);
  EXPECT_EQ(std::string(out), std::string(real) + "/sub/file");
  std::string long_name(5000, 'n');
  vorna_absolute_path(long_name.c_str(), out);
  EXPECT_EQ(strlen(out), 4095u);
  EXPECT_EQ(std::string(out, strlen(real) + 1), std::string(real) + "/");
}

// With the working directory removed getcwd fails; the result must be a clean empty text, not
// "/name" or stale bytes.
TEST_F(FileServicesTest, AbsolutePathIsEmptyWhenWorkingDirectoryIsGone) {
  ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
  vorna_test::ScopedCwd cwd(path("gone"));
  ASSERT_EQ(rmdir(path("gone").c_str()), 0);
  char out[4096];
  memset(out, 'x', sizeof out);
  vorna_absolute_path("name", out);
  EXPECT_STREQ(out, "");
}

// The buffer must be found by its plain name in the linked program, as a data symbol.
TEST(FailedFileSymbol, ExportedUnmangledFromTheProgram) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  if (system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  std::string cmd = std::string("nm '") + exe + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[1024];
  std::string found;
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (s.size() > 20 && s.compare(s.size() - 19, 19, " vorna_failed_file\n") == 0) found = s;
  }
  pclose(p);
  ASSERT_FALSE(found.empty());
  char type = found[found.size() - 20];
  EXPECT_TRUE(type == 'B' || type == 'D') << found;
  EXPECT_EQ(sizeof vorna_failed_file, 4096u);
}

}  // namespace

namespace {

// What one of the helpers for the wrapper's own files made of the name "f": the file's text
// afterwards when it wrote "new" there (or, for reading, what it read), "refused" when it gave
// null. What the planted entry led to, "outside" holding "keep", must never change.
std::string own_file_outcome(const TempDir& d, char op) {
  const std::string f = d.file("f");
  FILE* stream = nullptr;
  switch (op) {
    case 'w':
      stream = vorna_open_own_file(f.c_str(), "w");
      break;
    case 'a':
      stream = vorna_open_own_file(f.c_str(), "a");
      break;
    case 'c':
      stream = vorna_create_own_file(f.c_str());
      break;
    case 'r':
      stream = vorna_open_regular_file(f.c_str());
      break;
  }
  if (stream == nullptr) return "refused";
  EXPECT_EQ(FD_CLOEXEC, fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) << op;
  std::string text;
  if (op == 'r') {
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf, stream);
    text.assign(buf, n);
  } else {
    fputs("new", stream);
  }
  fclose(stream);
  if (op != 'r') text = d.read("f");
  return text;
}

}  // namespace

// The wrapper's own files are written only as regular files of their own: a link, FIFO, device
// or hard link planted at the name is refused (or, for a temporary, removed and replaced), and
// nothing is emptied or written outside. Reading follows links but takes only regular files,
// and neither ever waits on a FIFO.
TEST(OwnFiles, WhatIsPlantedAtTheNameTable) {
  struct Case {
    const char* name;
    void (*plant)(const TempDir&);
    const char* write;   // vorna_open_own_file "w"
    const char* append;  // vorna_open_own_file "a"
    const char* create;  // vorna_create_own_file
    const char* read;    // vorna_open_regular_file
  } cases[] = {
      {"nothing", [](const TempDir&) {}, "new", "new", "new", "refused"},
      {"our file", [](const TempDir& d) { d.write("f", "old"); }, "new", "oldnew", "new", "old"},
      {"link to a file outside",
       [](const TempDir& d) { symlink(d.file("outside").c_str(), d.file("f").c_str()); }, "refused",
       "refused", "new", "keep"},
      {"dangling link", [](const TempDir& d) { symlink(d.file("missing").c_str(), d.file("f").c_str()); },
       "refused", "refused", "new", "refused"},
      {"FIFO", [](const TempDir& d) { mkfifo(d.file("f").c_str(), 0600); }, "refused", "refused", "new",
       "refused"},
      {"link to /dev/zero", [](const TempDir& d) { symlink("/dev/zero", d.file("f").c_str()); }, "refused",
       "refused", "new", "refused"},
      {"hard link to a file outside",
       [](const TempDir& d) { link(d.file("outside").c_str(), d.file("f").c_str()); }, "refused", "refused",
       "new", "keep"},
      {"directory", [](const TempDir& d) { mkdir(d.file("f").c_str(), 0700); }, "refused", "refused",
       "refused", "refused"},
  };
  for (const Case& c : cases) {
    const std::pair<char, const char*> ops[] = {
        {'w', c.write}, {'a', c.append}, {'c', c.create}, {'r', c.read}};
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(c.name) + ", operation " + op.first);
      TempDir d;
      d.write("outside", "keep");
      c.plant(d);
      EXPECT_EQ(op.second, own_file_outcome(d, op.first));
      EXPECT_EQ("keep", d.read("outside"));
      EXPECT_FALSE(d.exists("missing"));
    }
  }
}

TEST(OwnFiles, OnlyWriteAndAppendModesAndNullPathsAreRefused) {
  TempDir d;
  for (const char* mode : {"r", "r+", "w+", "a+", "x", ""}) {
    errno = 0;
    EXPECT_EQ(nullptr, vorna_open_own_file(d.file("f").c_str(), mode)) << mode;
    EXPECT_EQ(EINVAL, errno) << mode;
  }
  EXPECT_EQ(nullptr, vorna_open_own_file(nullptr, "w"));
  EXPECT_EQ(nullptr, vorna_open_own_file(d.file("f").c_str(), nullptr));
  EXPECT_EQ(nullptr, vorna_create_own_file(nullptr));
  EXPECT_EQ(nullptr, vorna_open_regular_file(nullptr));
  EXPECT_FALSE(d.exists("f"));
}
