// The wrapper's checkpoint file: its exact line, reading it back, and replacement that never
// leaves a partial file.
#include "wrapper/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "api/runtime_state.h"
#include "tests/support/special_entries.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

class Checkpoint : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  int n = -1;
  double cpu = -1, run = -1;
};

TEST_F(Checkpoint, WritesOneLineAndReadsItBack) {
  write_wrapper_checkpoint(2, 12.5, 30);
  EXPECT_EQ("2 12.500000 30.000000\n", dir.read("wrapper_checkpoint.txt"));
  EXPECT_FALSE(dir.exists("wrapper_checkpoint.tmp"));
  EXPECT_EQ(0, runtime.critical_section_depth.load());
  ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run));
  EXPECT_EQ(2, n);
  EXPECT_DOUBLE_EQ(12.5, cpu);
  EXPECT_DOUBLE_EQ(30, run);
  write_wrapper_checkpoint(3, 1, 2);
  EXPECT_EQ("3 1.000000 2.000000\n", dir.read("wrapper_checkpoint.txt"));
}

// The fourth number, the fraction done at the checkpoint: written with six decimals after the
// three others, so a reader of three numbers ("%d %lf %lf", as older wrappers read) gets the
// same three; a file of three numbers, or a fourth that is no fraction, reads as none.
TEST_F(Checkpoint, FractionDoneIsAFourthNumberThatOldFilesLack) {
  std::optional<double> fraction = -2;
  write_wrapper_checkpoint(1, 12.5, 30, 0.75);
  EXPECT_EQ("1 12.500000 30.000000 0.750000\n", dir.read("wrapper_checkpoint.txt"));
  ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run, fraction));
  EXPECT_EQ(1, n);
  EXPECT_DOUBLE_EQ(12.5, cpu);
  EXPECT_DOUBLE_EQ(30, run);
  ASSERT_TRUE(fraction.has_value());
  EXPECT_DOUBLE_EQ(0.75, *fraction);
  int old_n = -1;
  double old_cpu = -1, old_run = -1;
  ASSERT_EQ(
      3, std::sscanf(dir.read("wrapper_checkpoint.txt").c_str(), "%d %lf %lf", &old_n, &old_cpu, &old_run));
  EXPECT_EQ(1, old_n);
  EXPECT_DOUBLE_EQ(12.5, old_cpu);
  EXPECT_DOUBLE_EQ(30, old_run);
  ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run));
  EXPECT_EQ(1, n);

  const char* without[] = {"2 5 10\n",     "2 5 10",        "2 5 10 x\n",
                           "2 5 10 1.5\n", "2 5 10 -0.1\n", "2 5 10 nan\n"};
  for (const char* text : without) {
    dir.write("wrapper_checkpoint.txt", text);
    fraction = -2;
    ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run, fraction)) << text;
    EXPECT_EQ(2, n) << text;
    EXPECT_DOUBLE_EQ(5, cpu) << text;
    EXPECT_DOUBLE_EQ(10, run) << text;
    EXPECT_FALSE(fraction.has_value()) << text;
  }
  // A line that reads as no checkpoint keeps no fraction either, however good the fourth number.
  for (const char* text : {"2 5\n", "2 nan 10 0.5\n", "-1 5 10 0.5\n"}) {
    dir.write("wrapper_checkpoint.txt", text);
    fraction = -2;
    EXPECT_EQ(-1, read_wrapper_checkpoint(n, cpu, run, fraction)) << text;
    EXPECT_FALSE(fraction.has_value()) << text;
  }
}

TEST_F(Checkpoint, MissingOrShortFileReadsAsZeros) {
  EXPECT_EQ(-108, read_wrapper_checkpoint(n, cpu, run));
  EXPECT_EQ(0, n);
  EXPECT_EQ(0, cpu);
  EXPECT_EQ(0, run);
  // Short lines, and numbers that no run writes: a NaN run time sent a trickle at every poll.
  const char* bad[] = {"2 5.0\n",   "",           "x y z\n",    "3\n",      "0 0 nan\n", "1 nan 2\n",
                       "1 2 inf\n", "1 -inf 2\n", "1 -0.5 2\n", "1 2 -3\n", "-1 2 3\n",  "1 1e999 2\n",
                       "1 2 -nan\n"};
  for (const char* text : bad) {
    dir.write("wrapper_checkpoint.txt", text);
    n = -1, cpu = -1, run = -1;
    EXPECT_EQ(-1, read_wrapper_checkpoint(n, cpu, run)) << text;
    EXPECT_EQ(0, n) << text;
    EXPECT_EQ(0, cpu) << text;
    EXPECT_EQ(0, run) << text;
  }
}

// A checkpoint name that is no regular file reads as no checkpoint, at once: a FIFO would hold
// the start (nobody writes it), /dev/zero would never end.
TEST_F(Checkpoint, NoRegularFileReadsAsNone) {
  for (const vorna_test::SPECIAL_ENTRY& c : vorna_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    ScopedCwd in_slot(slot.path());
    c.plant("wrapper_checkpoint.txt");
    n = -1, cpu = -1, run = -1;
    EXPECT_EQ(-108, read_wrapper_checkpoint(n, cpu, run));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, cpu);
    EXPECT_EQ(0, run);
  }
}

// The limits of what still counts as a checkpoint.
TEST_F(Checkpoint, EdgeValuesThatRead) {
  const struct {
    const char* text;
    int n;
    double cpu, run;
  } good[] = {
      {"0 0 0\n", 0, 0, 0},
      {"0 -0 -0.0\n", 0, 0, 0},
      {"4 1e300 2.5\n", 4, 1e300, 2.5},
  };
  for (const auto& c : good) {
    dir.write("wrapper_checkpoint.txt", c.text);
    ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run)) << c.text;
    EXPECT_EQ(c.n, n) << c.text;
    EXPECT_DOUBLE_EQ(c.cpu, cpu) << c.text;
    EXPECT_DOUBLE_EQ(c.run, run) << c.text;
  }
}

// A count beyond the int range is clamped, not converted with undefined overflow.
TEST_F(Checkpoint, HugeCountIsClamped) {
  dir.write("wrapper_checkpoint.txt", "99999999999999 1 2\n");
  ASSERT_EQ(0, read_wrapper_checkpoint(n, cpu, run));
  EXPECT_EQ(2147483647, n);
}

// When the new checkpoint cannot be written, the old one stays whole and the critical section
// is still left.
TEST_F(Checkpoint, FailedWriteKeepsTheOldFile) {
  write_wrapper_checkpoint(1, 2, 3);
  ASSERT_EQ(0, mkdir(dir.file("wrapper_checkpoint.tmp").c_str(), 0755));  // blocks the temporary
  write_wrapper_checkpoint(5, 6, 7);
  EXPECT_EQ("1 2.000000 3.000000\n", dir.read("wrapper_checkpoint.txt"));
  EXPECT_EQ(0, runtime.critical_section_depth.load());
}

// A stale temporary of any kind is removed and the temporary made afresh: a link planted at its
// name must not carry the checkpoint line into a file outside the slot, nor a FIFO hold the
// write. A link at the checkpoint's own name is replaced by the rename, never written through.
TEST_F(Checkpoint, PlantedEntriesAreReplacedNotWrittenThrough) {
  struct Case {
    const char* name;
    const char* at;
    void (*plant)(const TempDir&, const std::string& at);
  } cases[] = {
      {"link at the temporary", "wrapper_checkpoint.tmp",
       [](const TempDir& d, const std::string& at) {
         symlink(d.file("outside").c_str(), d.file(at).c_str());
       }},
      {"dangling link at the temporary", "wrapper_checkpoint.tmp",
       [](const TempDir& d, const std::string& at) {
         symlink(d.file("missing").c_str(), d.file(at).c_str());
       }},
      {"FIFO at the temporary", "wrapper_checkpoint.tmp",
       [](const TempDir& d, const std::string& at) { mkfifo(d.file(at).c_str(), 0600); }},
      {"hard link at the temporary", "wrapper_checkpoint.tmp",
       [](const TempDir& d, const std::string& at) { link(d.file("outside").c_str(), d.file(at).c_str()); }},
      {"stale temporary", "wrapper_checkpoint.tmp",
       [](const TempDir& d, const std::string& at) { d.write(at, "9 9 9 and more than the new line\n"); }},
      {"link at the checkpoint", "wrapper_checkpoint.txt",
       [](const TempDir& d, const std::string& at) {
         symlink(d.file("outside").c_str(), d.file(at).c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    ScopedCwd in_slot(slot.path());
    slot.write("outside", "keep");
    c.plant(slot, c.at);
    write_wrapper_checkpoint(4, 5, 6);
    EXPECT_EQ("4 5.000000 6.000000\n", slot.read("wrapper_checkpoint.txt"));
    struct stat st;
    ASSERT_EQ(0, lstat("wrapper_checkpoint.txt", &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_FALSE(slot.exists("wrapper_checkpoint.tmp"));
    EXPECT_EQ("keep", slot.read("outside"));
    EXPECT_FALSE(slot.exists("missing"));
    EXPECT_EQ(0, runtime.critical_section_depth.load());
  }
}

}  // namespace
