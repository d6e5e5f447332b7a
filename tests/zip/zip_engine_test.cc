// Creating archives through vorna_zip: what other tools read back (names, compression, mode,
// time, contents), replacement of an old archive, empty archives, long names, fatal errors.
#include "zip/zip_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "zip/vorna_zip.h"

namespace {

using vorna_test::run_tool;

// Prints one line per member: name, method, mode, DOS time as Unix seconds, the exact time of
// the extended-timestamp field (or -1), size; and "ok" when every CRC checks.
const char kListMembers[] = R"(
import struct, sys, time, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    ut, extra = -1, i.extra
    while len(extra) >= 4:
        tag, size = struct.unpack('<HH', extra[:4])
        if tag == 0x5455 and size >= 5 and extra[4] & 1:
            ut = struct.unpack('<I', extra[5:9])[0]
        extra = extra[4 + size:]
    dos = int(time.mktime(i.date_time + (0, 0, -1)))
    print(i.filename, i.compress_type, oct(i.external_attr >> 16), dos, ut, len(z.read(i)))
print('ok' if z.testzip() is None else 'bad')
)";

std::string list_members(const std::string& archive) {
  std::string out;
  int rc = run_tool({"python3", "-c", kListMembers, archive}, "", &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

std::string random_bytes(size_t n) {
  std::mt19937 gen(12345);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string text_bytes(size_t n) {
  std::string s;
  for (int line = 0; s.size() < n; ++line) {
    s += "step " + std::to_string(line) + " energy=" + std::to_string(line * 37 % 1000) + " ok\n";
  }
  return s;
}

void set_mtime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

class ArchiveCreate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.file("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("in/sub").c_str(), 0755), 0);
    dir_.write("in/sub/notes.txt", text_bytes(200000));
    dir_.write("in/noise.bin", random_bytes(65536));
    dir_.write("in/run.sh", "#!/bin/sh\n# " + std::string(100, '-') + "\necho ran\n", 0755);
    dir_.write("in/private.dat", "secret", 0640);
    dir_.write("in/empty", "");
    for (const char* name : {"sub/notes.txt", "noise.bin", "run.sh", "private.dat", "empty"}) {
      set_mtime(dir_.file(std::string("in/") + name), kOddTime);
    }
    inputs_ = {dir_.file("in/sub/notes.txt"), dir_.file("in/noise.bin"), dir_.file("in/run.sh"),
               dir_.file("in/private.dat"), dir_.file("in/empty")};
  }

  // An odd number of seconds: the DOS time of the headers cannot hold it, the extra field can.
  static constexpr time_t kOddTime = 1600000001;
  vorna_test::TempDir dir_;
  std::vector<std::string> inputs_;
};

// Bare names, deflate only where it shrinks, mode and time kept, silent, readable by others.
TEST_F(ArchiveCreate, OtherToolsReadItBack) {
  std::string archive = dir_.file("out.zip");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int rc = vorna_zip(ARCHIVE_CREATE, archive.c_str(), &inputs_);
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(printed, "");

  // Text deflates; random bytes and tiny files do not shrink and are stored.
  const std::string times = " 1600000000 1600000001 ";
  EXPECT_EQ(list_members(archive),
            "notes.txt 8 0o100644" + times + std::to_string(dir_.read("in/sub/notes.txt").size()) + "\n" +
                "noise.bin 0 0o100644" + times + "65536\n" + "run.sh 8 0o100755" + times +
                std::to_string(dir_.read("in/run.sh").size()) + "\n" + "private.dat 0 0o100640" + times +
                "6\n" + "empty 0 0o100644" + times + "0\n" + "ok\n");
  std::string out;
  EXPECT_EQ(run_tool({"unzip", "-tq", archive}, "", &out), 0) << out;

  ASSERT_EQ(run_tool({"unzip", "-oq", archive, "-d", dir_.file("x")}, "", &out), 0) << out;
  EXPECT_EQ(dir_.read("x/notes.txt"), dir_.read("in/sub/notes.txt"));
  EXPECT_EQ(dir_.read("x/noise.bin"), dir_.read("in/noise.bin"));
  EXPECT_EQ(stat_of(dir_.file("x/run.sh")).st_mode & 07777, 0755u);
  EXPECT_EQ(stat_of(dir_.file("x/private.dat")).st_mode & 07777, 0640u);
  EXPECT_EQ(stat_of(dir_.file("x/notes.txt")).st_mtime, kOddTime);
  ASSERT_EQ(run_tool({dir_.file("x/run.sh")}, "", &out), 0);
  EXPECT_EQ(out, "ran\n");
}

// Our own extraction gives back the same bytes, modes and exact times.
TEST_F(ArchiveCreate, RoundTripThroughOurExtraction) {
  std::string archive = dir_.file("out.zip");
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &inputs_), 0);
  std::vector<std::string> target = {dir_.file("back")};
  ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &target), 0);
  for (const char* name : {"notes.txt", "noise.bin", "run.sh", "private.dat", "empty"}) {
    std::string source = std::string(name) == "notes.txt" ? "in/sub/notes.txt" : std::string("in/") + name;
    EXPECT_EQ(dir_.read(std::string("back/") + name), dir_.read(source)) << name;
    struct stat st = stat_of(dir_.file(std::string("back/") + name));
    EXPECT_EQ(st.st_mode & 07777, stat_of(dir_.file(source)).st_mode & 07777) << name;
    EXPECT_EQ(st.st_mtime, kOddTime) << name;
  }
}

// An old archive of the same name is replaced wholly, not updated.
TEST_F(ArchiveCreate, ReplacesAnExistingArchiveWhole) {
  std::string archive = dir_.file("out.zip");
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &inputs_), 0);
  std::vector<std::string> one = {dir_.file("in/run.sh")};
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &one), 0);
  std::string out;
  ASSERT_EQ(run_tool({"unzip", "-Z1", archive}, "", &out), 0) << out;
  EXPECT_EQ(out, "run.sh\n");
}

// No file to store still gives a valid archive, replacing an old one; listed directories are
// passed over.
TEST_F(ArchiveCreate, NothingToStoreGivesAValidEmptyArchive) {
  std::string archive = dir_.file("out.zip");
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &inputs_), 0);
  std::vector<std::string> none;
  std::vector<std::string> only_directories = {dir_.file("in"), dir_.file("in/sub")};
  const std::vector<std::string>* lists[] = {nullptr, &none, &only_directories};
  for (const std::vector<std::string>* list : lists) {
    ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), list), 0);
    EXPECT_EQ(stat_of(archive).st_size, 22);
    EXPECT_EQ(list_members(archive), "ok\n");
  }
}

// A path of over 300 bytes reaches the engine whole: nothing on the way cuts it to a fixed size.
TEST_F(ArchiveCreate, LongPathsArePassedWhole) {
  std::string path = dir_.file("in");
  for (int i = 0; i < 10; ++i) {
    path += "/" + std::string(30, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  }
  path += "/deep.txt";
  ASSERT_GT(path.size(), 300u);
  {
    vorna_test::TempDir scratch;
    scratch.write("deep.txt", "deep");
    ASSERT_EQ(rename(scratch.file("deep.txt").c_str(), path.c_str()), 0);
  }
  std::string archive = dir_.file("out.zip");
  std::vector<std::string> list = {path};
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &list), 0);
  std::string out;
  ASSERT_EQ(run_tool({"unzip", "-Z1", archive}, "", &out), 0) << out;
  EXPECT_EQ(out, "deep.txt\n");
}

// What a failing call printed on standard error, its status in `status`.
std::string stderr_of(const std::function<int()>& call, int& status) {
  testing::internal::CaptureStderr();
  status = call();
  return testing::internal::GetCapturedStderr();
}

bool searches(const std::string& text, const char* pattern) {
  return std::regex_search(text, std::regex(pattern));
}

// The descriptors this process holds.
int open_descriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

// A failure prints the engine's lines and returns its status; nothing is left under the
// archive's name or beside it, and nothing the engine held stays open.
TEST_F(ArchiveCreate, FailuresReturnTheEngineStatusAndLeaveNothing) {
  const int descriptors = open_descriptors();
  std::string archive = dir_.file("out.zip");
  std::vector<std::string> missing = {dir_.file("in/run.sh"), dir_.file("in/gone.txt")};
  int status = 0;
  std::string err = stderr_of([&] { return vorna_zip(ARCHIVE_CREATE, archive.c_str(), &missing); }, status);
  EXPECT_EQ(status, ZIP_ENGINE_OPEN);
  EXPECT_TRUE(searches(err,
                       "^zip I/O error: No such file or directory\nzip error: could not open input file "
                       "\\(.*/in/gone\\.txt\\)\n$"))
      << err;
  EXPECT_FALSE(dir_.exists("out.zip"));

  dir_.write("in/sub/run.sh", "other");
  std::vector<std::string> twice = {dir_.file("in/run.sh"), dir_.file("in/sub/run.sh")};
  err = stderr_of([&] { return vorna_zip(ARCHIVE_CREATE, archive.c_str(), &twice); }, status);
  EXPECT_EQ(status, ZIP_ENGINE_ARGUMENTS);
  EXPECT_TRUE(searches(err, "^zip error: invalid command arguments \\(name stored twice: run\\.sh\\)\n$"))
      << err;

  std::string nowhere = dir_.file("no/such/dir/out.zip");
  err = stderr_of([&] { return vorna_zip(ARCHIVE_CREATE, nowhere.c_str(), &inputs_); }, status);
  EXPECT_EQ(status, ZIP_ENGINE_CREATE);
  EXPECT_TRUE(searches(err,
                       "^zip I/O error: No such file or directory\nzip error: could not create archive "
                       "\\(.*/no/such/dir/out\\.zip\\)\n$"))
      << err;
  std::string out;
  ASSERT_EQ(run_tool({"ls", "-A", dir_.path()}, "", &out), 0);
  EXPECT_EQ(out, "in\n");
  EXPECT_EQ(descriptors, open_descriptors());
}

// The same file named twice is stored once.
TEST_F(ArchiveCreate, TheSameFileNamedTwiceIsStoredOnce) {
  std::string archive = dir_.file("out.zip");
  std::vector<std::string> list = {dir_.file("in/run.sh"), dir_.file("in/../in/run.sh")};
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &list), 0);
  std::string out;
  ASSERT_EQ(run_tool({"unzip", "-Z1", archive}, "", &out), 0) << out;
  EXPECT_EQ(out, "run.sh\n");
}

}  // namespace

namespace {

// The typed request's exclusive creation: the archive's own name is created with O_EXCL and
// O_NOFOLLOW, so neither a file nor a link already there is written through or replaced; a
// failed pack removes what it created.
TEST_F(ArchiveCreate, ExclusiveRequestNeverWritesThroughAnExistingName) {
  ZIP_PACK_REQUEST request;
  request.files = inputs_;
  request.exclusive = true;
  dir_.write("victim.txt", "untouched");
  dir_.write("taken.zip", "already here");
  ASSERT_EQ(symlink(dir_.file("victim.txt").c_str(), dir_.file("link.zip").c_str()), 0);
  for (const char* name : {"taken.zip", "link.zip"}) {
    SCOPED_TRACE(name);
    request.archive = dir_.file(name);
    int status = 0;
    const std::string err = stderr_of([&] { return zip_engine_pack(request); }, status);
    EXPECT_EQ(status, ZIP_ENGINE_CREATE);
    EXPECT_TRUE(searches(err, "^zip I/O error: File exists\nzip error: could not create archive")) << err;
  }
  EXPECT_EQ(dir_.read("victim.txt"), "untouched");
  EXPECT_EQ(dir_.read("taken.zip"), "already here");

  request.archive = dir_.file("fresh.zip");
  request.files.push_back(dir_.file("in/missing"));
  int status = 0;
  const std::string err = stderr_of([&] { return zip_engine_pack(request); }, status);
  EXPECT_EQ(status, ZIP_ENGINE_OPEN);
  EXPECT_TRUE(searches(err, "could not open input file")) << err;
  EXPECT_FALSE(dir_.exists("fresh.zip"));
  request.files.pop_back();
  ASSERT_EQ(zip_engine_pack(request), 0);
  std::string out;
  EXPECT_EQ(run_tool({"unzip", "-tq", request.archive}, "", &out), 0) << out;
}

// Files above the 4 MiB in-memory bound are deflated in pieces joined into one stream, whatever
// their size against the pieces (one byte into a second piece, exactly two pieces, many), and
// stored when that does not shrink them; unzip, Python's zipfile (every CRC) and our own
// extraction read them back.
TEST_F(ArchiveCreate, LargeFilesArePackedInPieces) {
  const std::string text = text_bytes(40u << 20);
  dir_.write("in/big_text.log", text);
  dir_.write("in/two_pieces.log", text.substr(0, 8u << 20));
  dir_.write("in/piece_and_a_byte.log", text.substr(1000, (4u << 20) + 1));
  dir_.write("in/big_noise.bin", random_bytes(34u << 20));
  std::vector<std::string> list = {dir_.file("in/big_text.log"), dir_.file("in/two_pieces.log"),
                                   dir_.file("in/piece_and_a_byte.log"), dir_.file("in/big_noise.bin"),
                                   dir_.file("in/run.sh")};
  std::string archive = dir_.file("out.zip");
  ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &list), 0);
  std::string out;
  EXPECT_EQ(run_tool({"unzip", "-tq", archive}, "", &out), 0) << out;
  ASSERT_EQ(run_tool({"python3", "-c",
                      "import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "for i in z.infolist(): print(i.filename, i.compress_type, i.file_size)\n"
                      "print('ok' if z.testzip() is None else 'bad')",
                      archive},
                     "", &out),
            0)
      << out;
  EXPECT_EQ(out, "big_text.log 8 " + std::to_string(text.size()) + "\ntwo_pieces.log 8 " +
                     std::to_string(8u << 20) + "\npiece_and_a_byte.log 8 " + std::to_string((4u << 20) + 1) +
                     "\nbig_noise.bin 0 " + std::to_string(34u << 20) + "\nrun.sh 8 " +
                     std::to_string(dir_.read("in/run.sh").size()) + "\nok\n");
  std::vector<std::string> target = {dir_.file("back")};
  ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &target), 0);
  for (const char* name : {"big_text.log", "two_pieces.log", "piece_and_a_byte.log", "big_noise.bin"}) {
    EXPECT_TRUE(dir_.read(std::string("back/") + name) == dir_.read(std::string("in/") + name)) << name;
  }
}

// Files given with the identity they had when chosen: each is packed only when it still is that
// regular file. A FIFO swapped in (never waited on), a link, another file put under the name and
// a file gone are each left out with a warning; the others are packed, and the archive counts
// only what it holds. Stored names replace the paths' own.
TEST_F(ArchiveCreate, FilesChangedSinceTheyWereChosenAreLeftOut) {
  const std::vector<std::string> names = {"keep.txt", "fifo.txt", "link.txt", "other.txt", "gone.txt"};
  ZIP_PACK_REQUEST request;
  request.archive = dir_.file("out.zip");
  request.exclusive = true;
  for (const std::string& name : names) {
    dir_.write("in/" + name, "data of " + name);
    struct stat st = stat_of(dir_.file("in/" + name));
    request.files.push_back(dir_.file("in/" + name));
    request.stored_names.push_back("stored_" + name);
    request.identities.push_back({st.st_dev, st.st_ino});
  }
  ASSERT_EQ(rename(dir_.file("in/fifo.txt").c_str(), dir_.file("in/fifo.old").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.file("in/fifo.txt").c_str(), 0644), 0);
  ASSERT_EQ(rename(dir_.file("in/link.txt").c_str(), dir_.file("in/link.old").c_str()), 0);
  ASSERT_EQ(symlink(dir_.file("in/link.old").c_str(), dir_.file("in/link.txt").c_str()), 0);
  ASSERT_EQ(rename(dir_.file("in/other.txt").c_str(), dir_.file("in/other.old").c_str()), 0);
  dir_.write("in/other.txt", "data of other.txt");
  ASSERT_EQ(unlink(dir_.file("in/gone.txt").c_str()), 0);

  testing::internal::CaptureStderr();
  ASSERT_EQ(zip_engine_pack(request), 0);
  std::string err = testing::internal::GetCapturedStderr();
  std::string expected;
  for (const char* name : {"fifo.txt", "link.txt", "other.txt", "gone.txt"}) {
    expected += "zip warning: left out: not the regular file selected (" + dir_.file("in/") + name + ")\n";
  }
  EXPECT_EQ(err, expected);
  std::string out;
  ASSERT_EQ(run_tool({"unzip", "-Z1", request.archive}, "", &out), 0) << out;
  EXPECT_EQ(out, "stored_keep.txt\n");
  ASSERT_EQ(run_tool({"unzip", "-p", request.archive, "stored_keep.txt"}, "", &out), 0) << out;
  EXPECT_EQ(out, "data of keep.txt");
  EXPECT_EQ(run_tool({"unzip", "-tq", request.archive}, "", &out), 0) << out;
}

}  // namespace
