// Archives past the limits of the 32-bit records: 65,535 members and more, a member of 4 GiB and
// more, and members that start past 4 GiB into the archive. Each is written by our engine and
// read back by Info-ZIP's unzip -t, by Python's zipfile and by our own extraction; Python's
// archives of that size are extracted too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "zip/unzip_engine.h"
#include "zip/vorna_zip.h"
#include "zip/zip_engine.h"

namespace {

using vorna_test::run_tool;

std::string member_name(int k) {
  char name[32];
  snprintf(name, sizeof name, "m%06d.txt", k);
  return name;
}

// The number of regular files directly in dir.
int file_count(const std::string& dir) {
  std::string out;
  EXPECT_EQ(run_tool({"sh", "-c", "find \"$1\" -maxdepth 1 -type f | wc -l", "sh", dir}, "", &out), 0);
  return std::stoi(out);
}

// Python's view: the member count, whether every CRC checks, and whether the archive carries a
// zip64 end of central directory record.
std::string python_summary(const std::string& archive) {
  std::string out;
  EXPECT_EQ(run_tool({"python3", "-c", R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
data = open(sys.argv[1], 'rb').read()
print(len(z.infolist()), z.testzip() is None, b'PK\x06\x06' in data[-200:])
)",
                      archive},
                     "", &out),
            0)
      << out;
  return out;
}

// 65,535 members already need the zip64 end records (the old record's count then says 0xFFFF);
// so does any count above.
TEST(Zip64, ManyMembersAreWrittenAndReadBack) {
  for (int count : {65535, 70000}) {
    SCOPED_TRACE(count);
    vorna_test::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("in").c_str(), 0755), 0);
    std::vector<std::string> files;
    for (int k = 0; k < count; ++k) {
      std::string name = "in/" + member_name(k);
      dir.write(name, member_name(k));
      files.push_back(dir.file(name));
    }
    std::string archive = dir.file("many.zip");
    ASSERT_EQ(vorna_zip(ARCHIVE_CREATE, archive.c_str(), &files), 0);
    std::string out;
    EXPECT_EQ(run_tool({"unzip", "-tq", archive}, "", &out), 0) << out;
    EXPECT_EQ(python_summary(archive), std::to_string(count) + " True True\n");

    std::vector<std::string> target = {dir.file("back")};
    ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &target), 0);
    EXPECT_EQ(file_count(dir.file("back")), count);
    EXPECT_EQ(dir.read("back/" + member_name(count - 1)), member_name(count - 1));
  }
}

// An archive of 70,000 members made by Python's zipfile (its own zip64 end records).
TEST(Zip64, ManyMembersOfAPythonArchiveAreExtracted) {
  vorna_test::TempDir dir;
  std::string archive = dir.file("python.zip");
  std::string out;
  ASSERT_EQ(run_tool({"python3", "-c", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for k in range(70000):
        z.writestr('p%06d.txt' % k, 'member %d\n' % k)
)",
                      archive},
                     "", &out),
            0)
      << out;
  std::vector<std::string> target = {dir.file("back")};
  ASSERT_EQ(vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &target), 0);
  EXPECT_EQ(file_count(dir.file("back")), 70000);
  EXPECT_EQ(dir.read("back/p069999.txt"), "member 69999\n");
}

// A sparse file of 4 GiB and a few bytes, with a marker at its end.
const uint64_t kHugeSize = (uint64_t{4} << 30) + 5;

void make_huge_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "tail\n", 5, static_cast<off_t>(kHugeSize - 5)), 5);
  ASSERT_EQ(close(fd), 0);
}

std::string tail_of(const std::string& path, uint64_t* size) {
  std::string tail(5, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  struct stat st {};
  fstat(fd, &st);
  *size = static_cast<uint64_t>(st.st_size);
  EXPECT_EQ(pread(fd, &tail[0], 5, st.st_size - 5), 5);
  close(fd);
  return tail;
}

// A member of 4 GiB and more, deflated (zlib's stream path; level 1 keeps the test quick, the
// records do not depend on it) or stored (so the member after it starts past 4 GiB into the
// archive, and the archive itself ends past 4 GiB).
TEST(Zip64, MemberOfFourGibibytesAndMore) {
  const struct {
    const char* what;
    int level;
    int method;
  } cases[] = {{"deflated", 1, 8}, {"stored", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vorna_test::TempDir dir;
    make_huge_file(dir.file("huge.bin"));
    dir.write("after.txt", "after the huge member\n");
    ZIP_PACK_REQUEST request;
    request.archive = dir.file("huge.zip");
    request.files = {dir.file("huge.bin"), dir.file("after.txt")};
    request.level = c.level;
    ASSERT_EQ(zip_engine_pack(request), 0);

    std::string out;
    EXPECT_EQ(run_tool({"unzip", "-tq", request.archive}, "", &out), 0) << out;
    ASSERT_EQ(run_tool({"python3", "-c", R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    with z.open(i) as f:
        last = b''
        while True:
            block = f.read(1 << 22)
            if not block:
                break
            last = (last + block)[-5:]
    print(i.filename, i.compress_type, i.file_size, i.header_offset >= 1 << 32, last)
)",
                        request.archive},
                       "", &out),
              0)
        << out;
    const std::string after_offset = c.level == 0 ? "True" : "False";
    EXPECT_EQ(out, "huge.bin " + std::to_string(c.method) + " " + std::to_string(kHugeSize) +
                       " False b'tail\\n'\nafter.txt 0 22 " + after_offset + " b'mber\\n'\n");

    UNZIP_REQUEST back;
    back.archive = request.archive;
    back.target = dir.file("back");
    ASSERT_EQ(unzip_engine_extract(back), 0);
    // The extracted copy is no longer sparse: drop it before the next case.
    uint64_t size = 0;
    EXPECT_EQ(tail_of(dir.file("back/huge.bin"), &size), "tail\n");
    EXPECT_EQ(size, kHugeSize);
    EXPECT_EQ(dir.read("back/after.txt"), "after the huge member\n");
  }
}

}  // namespace
