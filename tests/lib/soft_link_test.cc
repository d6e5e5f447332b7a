#include "lib/slot/soft_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/base/error_codes.h"
#include "tests/support/rand_draws.h"
#include "tests/support/temp_dir.h"

namespace {

class SoftLinkTest : public ::testing::Test {
 protected:
  // Resolves with both forms and checks that they agree; returns the string form's result.
  std::string resolve(const std::string& logical) {
    std::string by_string = "unset";
    EXPECT_EQ(vorna_physical_name(logical.c_str(), by_string), 0);
    char buf[4096];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vorna_physical_name(logical.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), by_string) << "buffer and string forms differ";
    return by_string;
  }

  vorna_test::TempDir dir_;
};

// Each row is a file's contents and the name it resolves to; "=" stands for the logical name.
TEST_F(SoftLinkTest, ContentsTable) {
  const std::string a499(499, 'a'), a500(500, 'a');
  struct Row {
    std::string contents, expected;
  } rows[] = {
      {"<soft_link>../../projects/p/input.dat</soft_link>\n", "../../projects/p/input.dat"},
      {"<soft_link>  path/to/x &amp; y </soft_link>\n", "path/to/x & y"},
      {"<soft_link>\tp&lt;1&gt;\r</soft_link>\r\n", "p<1>"},
      {"  <soft_link>first</soft_link><soft_link>second</soft_link> tail\nmore", "first"},
      {"<soft_link>first</soft_link>\n<soft_link>second</soft_link>\n", "first"},
      {"no tag\n<soft_link>second line</soft_link>\n", "="},
      {"<soft_link>closing tag on the next line\n</soft_link>\n", "="},
      {"<soft_link>", "="},
      {"plain data, not a link\n", "="},
      {"", "="},
      // Only the first 511 bytes of the line count: here the closing '<' is byte 511 or 512.
      {"<soft_link>" + a499 + "</soft_link>\n", a499},
      {"<soft_link>" + a500 + "</soft_link>\n", "="},
  };
  int i = 0;
  for (const Row& row : rows) {
    std::string name = "logical" + std::to_string(i++);
    dir_.write(name, row.contents);
    std::string logical = dir_.file(name);
    EXPECT_EQ(resolve(logical), row.expected == "=" ? logical : row.expected) << "contents: " << row.contents;
  }
}

// A missing file is its own physical name, found without the pause of a failed open.
TEST_F(SoftLinkTest, MissingFileResolvesToItselfAtOnce) {
  unsigned seed = vorna_test::seed_short_draws(0);
  std::string logical = dir_.file("absent");
  EXPECT_EQ(resolve(logical), logical);
  EXPECT_EQ(vorna_test::draws_since_seed(seed), 0);
}

// The system follows a symbolic link itself; what it points at must not be read as a soft link.
TEST_F(SoftLinkTest, SymbolicLinkIsNotRead) {
  dir_.write("target", "<soft_link>elsewhere</soft_link>\n");
  ASSERT_EQ(symlink("target", dir_.file("link").c_str()), 0);
  EXPECT_EQ(resolve(dir_.file("link")), dir_.file("link"));
}

TEST_F(SoftLinkTest, DirectoryResolvesToItself) {
  ASSERT_EQ(mkdir(dir_.file("d").c_str(), 0755), 0);
  EXPECT_EQ(resolve(dir_.file("d")), dir_.file("d"));
}

// Only a regular file can be a soft-link file. A FIFO at a logical name (a task's stdin fed by a
// daemon, say) is used as it is: opening it would wait for a writer for good, and reading it
// would take the first block meant for the task. Here a writer has already put a soft-link line
// into it; that line must still be there afterwards.
TEST_F(SoftLinkTest, FifoIsUsedAsItIsAndNotRead) {
  const std::string fifo = dir_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(resolve(fifo), fifo) << "a FIFO without a writer";

  int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // both ends, so nothing waits
  ASSERT_GE(fd, 0);
  const std::string line = "<soft_link>elsewhere</soft_link>\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  EXPECT_EQ(resolve(fifo), fifo) << "a FIFO with data waiting";
  char back[128];
  ssize_t n = read(fd, back, sizeof back);
  close(fd);
  EXPECT_EQ(std::string(back, n > 0 ? static_cast<size_t>(n) : 0), line)
      << "the resolution (both forms) must leave the data for its reader";
}

TEST_F(SoftLinkTest, BufferFormTruncatesAndTerminates) {
  dir_.write("link", "<soft_link>0123456789abcdef</soft_link>\n");
  char buf[10];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(vorna_physical_name(dir_.file("link").c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "012345678");

  // The logical name itself is truncated the same way when it is the answer.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(vorna_physical_name("/no/such/long/logical/name", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "/no/such/");
}

TEST_F(SoftLinkTest, NullLogicalNameLeavesOutputUnchanged) {
  std::string out = "keep";
  EXPECT_EQ(vorna_physical_name(nullptr, out), ERR_NULL);
  EXPECT_EQ(out, "keep");
  char buf[8] = "keep";
  EXPECT_EQ(vorna_physical_name(nullptr, buf, sizeof buf), ERR_NULL);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(vorna_physical_name("x", nullptr, 8), ERR_NULL);
}

}  // namespace
