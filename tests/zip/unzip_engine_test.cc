// Extracting archives through vorna_zip: archives made by Info-ZIP's zip, replacement of
// existing files and links, the front end's own statuses, damaged members, and hostile archives
// that must leave nothing outside the target directory.
#include "zip/unzip_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/special_entries.h"
#include "tests/support/temp_dir.h"
#include "zip/vorna_zip.h"

namespace {

using vorna_test::run_tool;

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Every path below dir, sorted, one a line.
std::string listing(const std::string& dir) {
  std::string out;
  EXPECT_EQ(run_tool({"find", dir, "-mindepth", "1", "-printf", "%P\\n"}, "", &out), 0);
  std::vector<std::string> lines;
  for (size_t begin = 0, end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(out.substr(begin, end - begin + 1));
  }
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& line : lines) sorted += line;
  return sorted;
}

// Writes an archive with Python's zipfile: each member is "name:unix-mode-in-octal:data".
void python_archive(const std::string& archive, const std::vector<std::string>& members) {
  std::vector<std::string> argv = {"python3", "-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for entry in sys.argv[2:]:
        name, mode, data = entry.split(':', 2)
        info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = int(mode, 8) << 16
        z.writestr(info, data)
)",
                                   archive};
  argv.insert(argv.end(), members.begin(), members.end());
  std::string out;
  ASSERT_EQ(run_tool(argv, "", &out), 0) << out;
}

class ArchiveExtract : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.file("target").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("outside").c_str(), 0755), 0);
  }
  std::string target() const { return dir_.file("target"); }
  int extract(const std::string& archive) {
    std::vector<std::string> list = {target()};
    return vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &list);
  }
  vorna_test::TempDir dir_;
};

// Subdirectories, an empty directory, an executable script and exact times come back.
TEST_F(ArchiveExtract, ExtractsAnInfoZipArchiveWithModesAndTimes) {
  ASSERT_EQ(mkdir(dir_.file("src").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("src/sub").c_str(), 0750), 0);
  ASSERT_EQ(mkdir(dir_.file("src/hollow").c_str(), 0700), 0);
  dir_.write("src/sub/data.txt", std::string(5000, 'd'));
  dir_.write("src/tool.sh", "#!/bin/sh\necho tool ran\n", 0755);
  const struct timespec times[2] = {{1500000001, 0}, {1500000001, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.file("src/sub/data.txt").c_str(), times, 0), 0);
  std::string out;
  ASSERT_EQ(run_tool({"zip", "-rq", dir_.file("a.zip"), "."}, dir_.file("src"), &out), 0) << out;

  testing::internal::CaptureStderr();
  ASSERT_EQ(extract(dir_.file("a.zip")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dir_.read("target/sub/data.txt"), std::string(5000, 'd'));
  EXPECT_EQ(lstat_of(dir_.file("target/sub/data.txt")).st_mtime, 1500000001);
  EXPECT_EQ(lstat_of(dir_.file("target/sub")).st_mode & 07777, 0750u);
  struct stat hollow = lstat_of(dir_.file("target/hollow"));
  EXPECT_TRUE(S_ISDIR(hollow.st_mode));
  EXPECT_EQ(hollow.st_mode & 07777, 0700u);
  EXPECT_EQ(lstat_of(dir_.file("target/tool.sh")).st_mode & 07777, 0755u);
  ASSERT_EQ(run_tool({dir_.file("target/tool.sh")}, "", &out), 0);
  EXPECT_EQ(out, "tool ran\n");
}

// Without a list the working directory is the target; files and links of the members' names
// are replaced, and a link is never written through.
TEST_F(ArchiveExtract, NullListReplacesFilesAndLinksInTheWorkingDirectory) {
  python_archive(dir_.file("a.zip"), {"old.txt:100644:new", "linked.txt:100644:fresh"});
  dir_.write("target/old.txt", "old contents");
  dir_.write("outside/victim.txt", "untouched");
  ASSERT_EQ(symlink(dir_.file("outside/victim.txt").c_str(), dir_.file("target/linked.txt").c_str()), 0);
  {
    vorna_test::ScopedCwd cwd(target());
    ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, dir_.file("a.zip").c_str(), nullptr), 0);
  }
  EXPECT_EQ(dir_.read("target/old.txt"), "new");
  EXPECT_TRUE(S_ISREG(lstat_of(dir_.file("target/linked.txt")).st_mode));
  EXPECT_EQ(dir_.read("target/linked.txt"), "fresh");
  EXPECT_EQ(dir_.read("outside/victim.txt"), "untouched");
  EXPECT_EQ(listing(target()), "linked.txt\nold.txt\n");
}

// What stands at a member's name is removed and the member created in its place, never opened:
// a FIFO (an open for writing would wait for a reader), a link to /dev/zero, a link to a file
// outside, a dangling link, a file without write permission. Small members and one past the
// in-memory bound (written through a temporary file) alike.
TEST_F(ArchiveExtract, WhatStandsAtAMembersNameIsReplacedUnopened) {
  const std::string big(33 << 20, 'b');  // past the 32 MiB in-memory bound
  dir_.write("big.txt", big);
  ASSERT_EQ(run_tool({"zip", "-q", "-j", "-0", dir_.file("big.zip"), dir_.file("big.txt")}, "", nullptr), 0);
  python_archive(dir_.file("small.zip"), {"big.txt:100644:small"});
  struct CASE {
    const char* name;
    void (*plant)(const std::string& path, const std::string& outside);
  } cases[] = {
      {"fifo", [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"link to /dev/zero",
       [](const std::string& path, const std::string&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
      {"link outside",
       [](const std::string& path, const std::string& outside) {
         ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
       }},
      {"dangling link",
       [](const std::string& path, const std::string&) { ASSERT_EQ(symlink("nowhere", path.c_str()), 0); }},
      {"read-only file",
       [](const std::string& path, const std::string&) {
         int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
         ASSERT_GE(fd, 0);
         close(fd);
       }},
  };
  for (const char* archive : {"small.zip", "big.zip"}) {
    for (const CASE& c : cases) {
      SCOPED_TRACE(std::string(archive) + ", " + c.name);
      dir_.write("outside/victim.txt", "untouched");
      unlink(dir_.file("target/big.txt").c_str());
      c.plant(dir_.file("target/big.txt"), dir_.file("outside/victim.txt"));
      ASSERT_EQ(extract(dir_.file(archive)), 0);
      EXPECT_TRUE(S_ISREG(lstat_of(dir_.file("target/big.txt")).st_mode));
      EXPECT_EQ(dir_.read("target/big.txt") == big, std::string(archive) == "big.zip");
      EXPECT_EQ(dir_.read("outside/victim.txt"), "untouched");
      EXPECT_EQ(listing(target()), "big.txt\n");
    }
  }
}

TEST_F(ArchiveExtract, FrontEndStatuses) {
  // A missing archive: 2, without a word and without calling the engine.
  testing::internal::CaptureStderr();
  EXPECT_EQ(extract(dir_.file("missing.zip")), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // More than one target directory is refused before anything is written.
  python_archive(dir_.file("a.zip"), {"f.txt:100644:x"});
  std::vector<std::string> two = {target(), dir_.file("outside")};
  EXPECT_EQ(vorna_zip(ARCHIVE_EXTRACT, dir_.file("a.zip").c_str(), &two), 1);
  EXPECT_EQ(listing(target()), "");

  // A file that is no archive is the engine's failure.
  dir_.write("junk.zip", "not an archive at all, just text");
  testing::internal::CaptureStderr();
  EXPECT_EQ(extract(dir_.file("junk.zip")), UNZIP_ENGINE_BAD_ARCHIVE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unzip error: cannot open archive"),
            std::string::npos);

  // A missing target directory is created.
  std::vector<std::string> fresh = {dir_.file("made/here")};
  EXPECT_EQ(vorna_zip(ARCHIVE_EXTRACT, dir_.file("a.zip").c_str(), &fresh), 0);
  EXPECT_EQ(dir_.read("made/here/f.txt"), "x");
}

// Only a regular file is read as an archive: a FIFO at the name must not hold the open (nobody
// writes it), and a device such as /dev/zero would never end.
TEST_F(ArchiveExtract, WhatIsNoRegularFileIsRefusedWithoutBlocking) {
  for (const vorna_test::SPECIAL_ENTRY& c : vorna_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir_.file(std::string(c.name) + ".zip");
    c.plant(archive);
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract(archive), UNZIP_ENGINE_BAD_ARCHIVE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);
    EXPECT_EQ(listing(target()), "");
  }
}

// Sets the process's umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Set-id and sticky bits are not restored; the permission bits are (with no umask in the way).
TEST_F(ArchiveExtract, SpecialModeBitsAreDropped) {
  ScopedUmask no_mask(0);
  python_archive(dir_.file("a.zip"), {"suid:104755:#!/bin/sh\n", "sticky:101777:x", "dir/:42775:"});
  ASSERT_EQ(extract(dir_.file("a.zip")), 0);
  EXPECT_EQ(lstat_of(dir_.file("target/suid")).st_mode & 07777, 0755u);
  EXPECT_EQ(lstat_of(dir_.file("target/sticky")).st_mode & 07777, 0777u);
  EXPECT_EQ(lstat_of(dir_.file("target/dir")).st_mode & 07777, 0775u);
}

// A member is never more permissive than a file the process would create: its stored mode goes
// through the umask, for files, directories and the directories made on the way.
TEST_F(ArchiveExtract, ModesAreFilteredByTheUmask) {
  python_archive(dir_.file("a.zip"), {"open.txt:100777:x", "shared.txt:100666:y", "private.txt:100600:z",
                                      "wide/:40777:", "wide/inner/deep.txt:100644:d"});
  const struct {
    mode_t mask;
    mode_t open, shared, priv, wide, inner, deep;
  } cases[] = {
      {022, 0755, 0644, 0600, 0755, 0755, 0644},
      {077, 0700, 0600, 0600, 0700, 0700, 0600},
      {002, 0775, 0664, 0600, 0775, 0775, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    vorna_test::TempDir scratch;
    std::vector<std::string> target = {scratch.file("t")};
    {
      ScopedUmask mask(c.mask);
      ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, dir_.file("a.zip").c_str(), &target), 0);
    }
    EXPECT_EQ(lstat_of(scratch.file("t/open.txt")).st_mode & 07777, c.open);
    EXPECT_EQ(lstat_of(scratch.file("t/shared.txt")).st_mode & 07777, c.shared);
    EXPECT_EQ(lstat_of(scratch.file("t/private.txt")).st_mode & 07777, c.priv);
    EXPECT_EQ(lstat_of(scratch.file("t/wide")).st_mode & 07777, c.wide);
    EXPECT_EQ(lstat_of(scratch.file("t/wide/inner")).st_mode & 07777, c.inner);
    EXPECT_EQ(lstat_of(scratch.file("t/wide/inner/deep.txt")).st_mode & 07777, c.deep);
  }
}

// Directory members that name the target itself change neither its mode nor its time, whatever
// mode they carry; beside them, the rest of an archive is extracted and the mode stays too.
TEST_F(ArchiveExtract, MembersNamingTheTargetLeaveItAlone) {
  ScopedUmask no_mask(0);
  python_archive(dir_.file("dots.zip"), {"./:40777:", ".:40777:", "././/:40777:"});
  python_archive(dir_.file("mixed.zip"), {"./:40777:", "inside.txt:100644:in", ".:40777:"});
  ASSERT_EQ(chmod(target().c_str(), 0750), 0);
  const struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, target().c_str(), times, 0), 0);
  ASSERT_EQ(extract(dir_.file("dots.zip")), 0);
  struct stat st = lstat_of(target());
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtime, 1400000000);
  // Through the working directory, as the wrapper unpacks into its slot.
  {
    vorna_test::ScopedCwd cwd(target());
    ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, dir_.file("mixed.zip").c_str(), nullptr), 0);
  }
  EXPECT_EQ(dir_.read("target/inside.txt"), "in");
  EXPECT_EQ(lstat_of(target()).st_mode & 07777, 0750u);
}

// A member that fails its CRC check is not put in place: the old file stays, no scraps remain.
TEST_F(ArchiveExtract, DamagedMemberLeavesTheOldFile) {
  python_archive(dir_.file("a.zip"), {"data.txt:100644:hello world, stored as it is"});
  std::string bytes = dir_.read("a.zip");
  size_t at = bytes.find("hello world");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'j';
  dir_.write("a.zip", bytes);
  dir_.write("target/data.txt", "previous");
  testing::internal::CaptureStderr();
  EXPECT_EQ(extract(dir_.file("a.zip")), UNZIP_ENGINE_BAD_ARCHIVE);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unzip error: damaged member (data.txt"),
            std::string::npos);
  EXPECT_EQ(dir_.read("target/data.txt"), "previous");
  EXPECT_EQ(listing(target()), "data.txt\n");
}

// Sizes and local header offsets that stand only in zip64 fields, as in archives past 4 GiB
// (Python's zipfile writes them for small members when its limit is lowered): each member is
// found and checked; a local header that does not match its central entry is refused.
TEST_F(ArchiveExtract, SizesAndOffsetsInZip64FieldsAreRead) {
  const char kWrite[] = R"(
import sys, zipfile
zipfile.ZIP64_LIMIT = 10
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.txt', 'first member, stored with zip64 sizes\n' * 20)
    z.writestr('second.txt', 'second member, at a zip64 offset\n' * 20)
if len(sys.argv) > 2:
    name = sys.argv[2].encode()
    data = bytearray(open(sys.argv[1], 'rb').read())
    at = data.find(b'PK\x03\x04', 0 if name == b'first.txt' else 4)
    data[at + 30:at + 30 + len(name)] = b'x' * len(name)
    open(sys.argv[1], 'wb').write(bytes(data))
)";
  std::string out;
  ASSERT_EQ(run_tool({"python3", "-c", kWrite, dir_.file("a.zip")}, "", &out), 0) << out;
  ASSERT_EQ(extract(dir_.file("a.zip")), 0);
  std::string second;
  for (int k = 0; k < 20; ++k) second += "second member, at a zip64 offset\n";
  EXPECT_EQ(dir_.read("target/second.txt"), second);
  EXPECT_EQ(dir_.read("target/first.txt").size(), 38u * 20);

  // A local header whose name differs from the central entry's (of the same length), for a
  // member the container library finds and for one the engine finds.
  for (const std::string member : {"first.txt", "second.txt"}) {
    SCOPED_TRACE(member);
    ASSERT_EQ(run_tool({"python3", "-c", kWrite, dir_.file("b.zip"), member}, "", &out), 0) << out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(extract(dir_.file("b.zip")), UNZIP_ENGINE_BAD_ARCHIVE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unzip error: cannot read member (" + member + ": bad local header)\n");
  }
}

struct HostileCase {
  const char* what;
  std::vector<std::string> members;  // after a harmless first member
  bool link_in_target;               // target/lnk -> outside exists beforehand
};

// Each archive tries to write outside the target. The whole archive is refused before anything
// is written, even its harmless first member, and the outside directory stays empty.
TEST_F(ArchiveExtract, HostileArchivesLeaveNothingOutside) {
  const std::string outside = dir_.file("outside");
  const HostileCase cases[] = {
      {"parent component", {"../outside/evil.txt:100644:x"}, false},
      {"parent inside a path", {"a/../../outside/evil.txt:100644:x"}, false},
      {"absolute name", {outside + "/evil.txt:100644:x"}, false},
      {"symlink member", {"lnk:120777:" + outside}, false},
      {"symlink then write through", {"lnk:120777:" + outside, "lnk/evil.txt:100644:x"}, false},
      {"existing link in the path", {"lnk/evil.txt:100644:x"}, true},
      {"existing link as a directory member", {"lnk/:40755:"}, true},
      {"character device member", {"dev:20644:"}, false},
      {"block device member", {"blk:60644:"}, false},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir scratch;
    std::vector<std::string> members = {"good.txt:100644:harmless"};
    members.insert(members.end(), c.members.begin(), c.members.end());
    std::string archive = scratch.file("hostile.zip");
    python_archive(archive, members);
    std::string existing;
    if (c.link_in_target) {
      ASSERT_EQ(symlink(outside.c_str(), dir_.file("target/lnk").c_str()), 0);
      existing = "lnk\n";
    }
    testing::internal::CaptureStderr();
    int rc = extract(archive);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, UNZIP_ENGINE_REFUSED) << err;
    EXPECT_NE(err.find("unzip error: "), std::string::npos);
    EXPECT_EQ(listing(outside), "");
    EXPECT_EQ(listing(target()), existing);
    if (c.link_in_target) {
      ASSERT_EQ(unlink(dir_.file("target/lnk").c_str()), 0);
    }
  }
}

}  // namespace

namespace {

// The typed request's own checks: refused names and the size limit. Each refuses the whole
// archive before anything is written.
class UnzipRequest : public ArchiveExtract {
 protected:
  int run(const UNZIP_REQUEST& request, std::string* err) {
    testing::internal::CaptureStderr();
    int rc = unzip_engine_extract(request);
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
  UNZIP_REQUEST request_for(const std::string& archive) {
    UNZIP_REQUEST request;
    request.archive = archive;
    request.target = target();
    return request;
  }
};

TEST_F(UnzipRequest, RefusedNameRefusesTheArchiveNamingTheMember) {
  python_archive(dir_.file("a.zip"),
                 {"fine.txt:100644:ok", "sub/keep.txt:100644:k", "./reserved.txt:100644:x"});
  UNZIP_REQUEST request = request_for(dir_.file("a.zip"));
  std::vector<std::string> asked;
  request.refuse_name = [&asked](const std::string& name) -> const char* {
    asked.push_back(name);
    return name == "./reserved.txt" ? "member is reserved" : nullptr;
  };
  std::string err;
  EXPECT_EQ(run(request, &err), UNZIP_ENGINE_REFUSED);
  EXPECT_EQ(err, "unzip error: member is reserved (./reserved.txt)\n");
  EXPECT_EQ(asked, (std::vector<std::string>{"fine.txt", "sub/keep.txt", "./reserved.txt"}));
  EXPECT_EQ(listing(target()), "");
}

// A member name is the archive author's text: its line ends and controls are written as escapes,
// so the refusal is one line and cannot forge another.
TEST_F(UnzipRequest, MemberNameWithLineEndsIsNamedOnOneLine) {
  python_archive(dir_.file("a.zip"), {"../evil\r\nforged line\x1b[2J.txt:100644:x"});
  std::string err;
  EXPECT_EQ(run(request_for(dir_.file("a.zip")), &err), UNZIP_ENGINE_REFUSED);
  EXPECT_EQ(err, "unzip error: member name with a .. component (../evil\\r\\nforged line\\x1b[2J.txt)\n");
  EXPECT_EQ(listing(target()), "");
}

// The charge against the limit (each file's size in whole blocks, at least one, plus its name:
// 4096 + 7 bytes each here): over it refuses before writing, at it passes; no limit (0) passes
// anything.
TEST_F(UnzipRequest, DeclaredTotalOverTheLimitIsRefusedBeforeWriting) {
  python_archive(dir_.file("a.zip"),
                 {"one.txt:100644:" + std::string(600, 'a'), "two.txt:100644:" + std::string(400, 'b')});
  const struct {
    uint64_t limit;
    int status;
  } cases[] = {{8205, UNZIP_ENGINE_TOO_LARGE}, {1, UNZIP_ENGINE_TOO_LARGE}, {8206, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    vorna_test::TempDir scratch;
    UNZIP_REQUEST request = request_for(dir_.file("a.zip"));
    request.target = scratch.file("t");
    request.size_limit = c.limit;
    std::string err;
    EXPECT_EQ(run(request, &err), c.status) << err;
    if (c.status != 0) {
      EXPECT_EQ(err, "unzip error: archive larger than the disk budget (" + dir_.file("a.zip") +
                         ": 8206 bytes, budget " + std::to_string(c.limit) + " bytes)\n");
      EXPECT_FALSE(scratch.exists("t"));
    } else {
      EXPECT_EQ(scratch.read("t/two.txt"), std::string(400, 'b'));
    }
  }
}

// Rewrites the uncompressed size of every header (local and central) of a one-member archive.
void set_declared_size(const std::string& archive, uint32_t size) {
  std::string out;
  ASSERT_EQ(run_tool({"python3", "-c", R"(
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
for signature, offset in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
    at = data.find(signature)
    data[at + offset:at + offset + 4] = struct.pack('<I', size)
open(path, 'wb').write(bytes(data))
)",
                      archive, std::to_string(size)},
                     "", &out),
            0)
      << out;
}

// A member that lies about its size (much more data than it declares, within or beyond the
// buffered size) is stopped at its declared size and refused: nothing of it stays, and with a
// limit that its declared size fits, the limit is never passed.
TEST_F(UnzipRequest, MemberWithMoreDataThanDeclaredIsStopped) {
  const struct {
    const char* what;
    size_t real;
    uint32_t declared;
  } cases[] = {{"buffered", 1 << 20, 1000}, {"streamed", 48u << 20, 40u << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir scratch;
    std::string archive = scratch.file("bomb.zip");
    std::string out;
    ASSERT_EQ(run_tool({"python3", "-c",
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    z.writestr('big.dat', bytes(int(sys.argv[2])))\n",
                        archive, std::to_string(c.real)},
                       "", &out),
              0)
        << out;
    set_declared_size(archive, c.declared);
    UNZIP_REQUEST request = request_for(archive);
    request.target = scratch.file("t");
    request.size_limit = uint64_t{c.declared} + UNZIP_BLOCK_BYTES + 100;
    std::string err;
    EXPECT_EQ(run(request, &err), UNZIP_ENGINE_BAD_ARCHIVE);
    EXPECT_EQ(err, "unzip error: damaged member (big.dat: more data than its size)\n");
    EXPECT_EQ(listing(scratch.file("t")), "");
  }
}

// Members the engine cannot or must not read: each refuses the archive with its status.
TEST_F(UnzipRequest, UnreadableMembersRefuseTheArchive) {
  const struct {
    const char* what;
    const char* python;  // writes sys.argv[1]
    int status;
    const char* message;
  } cases[] = {
      {"bzip2 member",
       "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2) as z: "
       "z.writestr('b.txt', 'x' * 100)\n",
       UNZIP_ENGINE_UNSUPPORTED, "unzip error: unsupported compression method (b.txt)\n"},
      {"encrypted flag",
       "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('e.txt', 'x')\n"
       "d = bytearray(open(sys.argv[1], 'rb').read())\n"
       "for s, o in ((b'PK\\x03\\x04', 6), (b'PK\\x01\\x02', 8)): d[d.find(s) + o] |= 1\n"
       "open(sys.argv[1], 'wb').write(bytes(d))\n",
       UNZIP_ENGINE_UNSUPPORTED, "unzip error: encrypted member (e.txt)\n"},
      {"NUL in a name",
       "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('evil.txtXsuffix', "
       "'x')\n"
       "d = open(sys.argv[1], 'rb').read().replace(b'evil.txtX', b'evil.txt\\0')\n"
       "open(sys.argv[1], 'wb').write(d)\n",
       UNZIP_ENGINE_REFUSED, "unzip error: member name with a NUL byte (evil.txt)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir scratch;
    std::string archive = scratch.file("a.zip");
    std::string out;
    ASSERT_EQ(run_tool({"python3", "-c", c.python, archive}, "", &out), 0) << out;
    std::string err;
    EXPECT_EQ(run(request_for(archive), &err), c.status);
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(listing(target()), "");
  }
}

// A member recorded with a FIFO's mode, as zip records what it read from a pipe, is written as a
// plain file with its data and permission bits.
TEST_F(UnzipRequest, FifoModeMembersAreWrittenAsPlainFiles) {
  std::string out;
  ASSERT_EQ(run_tool({"sh", "-c", "echo hello | zip -q - - > piped.zip"}, dir_.path(), &out), 0) << out;
  python_archive(dir_.file("moded.zip"), {"pipe.dat:10640:from a pipe"});
  std::string err;
  ASSERT_EQ(run(request_for(dir_.file("piped.zip")), &err), UNZIP_ENGINE_OK) << err;
  ASSERT_EQ(run(request_for(dir_.file("moded.zip")), &err), UNZIP_ENGINE_OK) << err;
  EXPECT_TRUE(S_ISREG(lstat_of(dir_.file("target/-")).st_mode));
  EXPECT_EQ(dir_.read("target/-"), "hello\n");
  struct stat piped = lstat_of(dir_.file("target/pipe.dat"));
  EXPECT_TRUE(S_ISREG(piped.st_mode));
  EXPECT_EQ(piped.st_mode & 0777, 0640u);
  EXPECT_EQ(dir_.read("target/pipe.dat"), "from a pipe");
}

// Members holding no data still take blocks and inodes: every directory, named or only passed
// through, and every file is charged at least a block plus its name, so a small archive of
// empty members cannot fill the disk under a limit.
TEST_F(UnzipRequest, EmptyMembersAndDirectoriesAreCharged) {
  std::vector<std::string> directories, empty_files, few;
  for (int k = 0; k < 300; ++k) directories.push_back("d" + std::to_string(k) + "/:40755:");
  for (int k = 0; k < 300; ++k) empty_files.push_back("f" + std::to_string(k) + ":100644:");
  for (int k = 0; k < 10; ++k) few.push_back("d" + std::to_string(k) + "/:40755:");
  std::string deep;
  for (int k = 0; k < 59; ++k) deep += "x/";
  const struct {
    const char* what;
    std::vector<std::string> members;
    uint64_t limit;
    uint64_t charge;  // 0: fits
  } cases[] = {
      // 300 x (4096 + 4) bytes, and likewise for the files.
      {"300 directory members", directories, 1000000, 300 * 4096 + 10 * 2 + 90 * 3 + 200 * 4},
      {"300 empty files", empty_files, 1000000, 300 * 4096 + 10 * 2 + 90 * 3 + 200 * 4},
      // 59 directories implied by one path, and the file.
      {"59 directories in one name", {deep + "f:100644:"}, 100000, 59 * 4097 + 4097},
      {"10 directories", few, 1000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir scratch;
    python_archive(scratch.file("a.zip"), c.members);
    UNZIP_REQUEST request = request_for(scratch.file("a.zip"));
    request.target = scratch.file("t");
    request.size_limit = c.limit;
    std::string err;
    if (c.charge == 0) {
      EXPECT_EQ(run(request, &err), UNZIP_ENGINE_OK) << err;
      continue;
    }
    EXPECT_EQ(run(request, &err), UNZIP_ENGINE_TOO_LARGE);
    EXPECT_EQ(err, "unzip error: archive larger than the disk budget (" + request.archive + ": " +
                       std::to_string(c.charge) + " bytes, budget " + std::to_string(c.limit) + " bytes)\n");
    EXPECT_FALSE(scratch.exists("t"));
  }
}

// One limit over several archives: each one's charge is added to what the ones before took.
TEST_F(UnzipRequest, SharedLimitCountsEveryArchive) {
  python_archive(dir_.file("a.zip"), {"a.txt:100644:" + std::string(900, 'a')});  // 4096 + 5
  uint64_t used = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    vorna_test::TempDir scratch;
    UNZIP_REQUEST request = request_for(dir_.file("a.zip"));
    request.target = scratch.file("t");
    request.size_limit = 10000;
    request.size_used = &used;
    std::string err;
    if (k < 2) {
      EXPECT_EQ(run(request, &err), UNZIP_ENGINE_OK) << err;
      EXPECT_EQ(used, 4101u * (k + 1));
    } else {
      EXPECT_EQ(run(request, &err), UNZIP_ENGINE_TOO_LARGE);
      EXPECT_EQ(err, "unzip error: archive larger than the disk budget (" + request.archive +
                         ": 12303 bytes, budget 10000 bytes)\n");
      EXPECT_EQ(used, 8202u);
      EXPECT_FALSE(scratch.exists("t"));
    }
  }
}

// Writes sys.argv[1] with Python's zipfile from the Python expression sys.argv[2], a list of
// member names (empty data each).
void generated_archive(const std::string& archive, const std::string& names) {
  std::string out;
  ASSERT_EQ(run_tool({"python3", "-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    for n in eval(sys.argv[2]): z.writestr(n, '')\n",
                      archive, names},
                     "", &out),
            0)
      << out;
}

// Gives a one-member archive a zip64 end record whose counts say `count` members.
void set_zip64_member_count(const std::string& archive, uint64_t count) {
  std::string out;
  ASSERT_EQ(run_tool({"python3", "-c", R"(
import struct, sys
path, count = sys.argv[1], int(sys.argv[2])
data = bytearray(open(path, 'rb').read())
at = data.rfind(b'PK\x05\x06')
size, offset = struct.unpack('<II', data[at + 12:at + 20])
record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)
locator = struct.pack('<IIQI', 0x07064b50, 0, at, 1)
end = bytearray(data[at:])
end[8:12] = struct.pack('<HH', 0xFFFF, 0xFFFF)
open(path, 'wb').write(bytes(data[:at]) + record + locator + bytes(end))
)",
                      archive, std::to_string(count)},
                     "", &out),
            0)
      << out;
}

// Without any limit, an archive past a cap is refused before anything is written: a path of 65
// components, a name of 4096 bytes, more than 200,000 directories (3,200 paths of 63 of their
// own), and a central directory that counts more members than the cap (refused from the count
// alone: the entries behind the first are not even there). At the caps (64 components, 4095
// bytes; 200,000 members counted) an archive is read.
TEST_F(UnzipRequest, ArchivesPastTheCapsAreRefusedBeforeWriting) {
  const std::string component(63, 'c');
  std::string at_caps;  // 64 components, 4095 bytes
  for (int k = 0; k < 63; ++k) at_caps += component + "/";
  at_caps += component;
  const struct {
    const char* what;
    std::string names;    // Python list
    uint64_t counted;     // members the zip64 end record says; 0: as written
    std::string message;  // "ARCHIVE" for the archive's path; empty: unpacked
  } cases[] = {
      {"65 components", "['a/' * 64 + 'f']", 0,
       "unzip error: member path too deep (" + std::string() + "a/a/a/"},
      {"4096 bytes", "['n' * 4096]", 0,
       "unzip error: member name too long (" + std::string(100, 'n') + "...)\n"},
      {"200,001 directories", "[str(k) + '/x' * 62 + '/f' for k in range(3200)]", 0,
       "unzip error: too many directories (ARCHIVE: more than 200000 directories)\n"},
      {"200,001 members counted", "['one']", 200001,
       "unzip error: too many members (ARCHIVE: more than 200000 members)\n"},
      {"at the caps", "['" + at_caps + "']", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir scratch;
    const std::string archive = scratch.file("a.zip");
    generated_archive(archive, c.names);
    if (c.counted != 0) set_zip64_member_count(archive, c.counted);
    UNZIP_REQUEST request = request_for(archive);
    request.target = scratch.file("t");
    std::string err;
    int status = run(request, &err);
    if (c.message.empty()) {
      EXPECT_EQ(status, UNZIP_ENGINE_OK) << err;
      const std::string written = listing(scratch.file("t"));
      EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 64);
      continue;
    }
    EXPECT_EQ(status, UNZIP_ENGINE_TOO_LARGE);
    std::string expected = c.message;
    size_t at = expected.find("ARCHIVE");
    if (at != std::string::npos) expected.replace(at, 7, archive);
    EXPECT_EQ(err.substr(0, expected.size()), expected);
    EXPECT_FALSE(scratch.exists("t"));
  }
}

}  // namespace
