/*
 * Walks a directory in two ways: through vorna_next_dir_entry, on a DIR* the test opens and
 * closes, and through DIR_READER, which is given a path. The fixture fills a fresh directory with
 * three entries, one hidden, so the first way yields three names and the second two. Either walk
 * runs until the call reports the end.
 */
#include "lib/system/dir_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "lib/base/error_codes.h"
#include "tests/support/temp_dir.h"

namespace {

class DirReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a", "");
    dir_.write(".hidden", "");
    ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  }

  vorna_test::TempDir dir_;
};

// The archive steps must see hidden files a task left, but never "." or "..".
TEST_F(DirReaderTest, NextDirEntryListsHiddenFilesButNotDots) {
  DIR* d = opendir(dir_.path().c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> names;
  char name[256];
  // Keeps the code that stopped the loop, so a normal end can be told from a read error.
  int result;
  while ((result = vorna_next_dir_entry(d, name, sizeof name)) == 0) names.insert(name);
  EXPECT_EQ(result, ERR_NOT_FOUND);
  EXPECT_EQ(vorna_next_dir_entry(d, name, sizeof name), ERR_NOT_FOUND);
  closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{"a", ".hidden", "sub"}));
}

TEST_F(DirReaderTest, NextDirEntryWithoutBufferCountsEntries) {
  DIR* d = opendir(dir_.path().c_str());
  ASSERT_NE(d, nullptr);
  int count = 0;
  while (vorna_next_dir_entry(d, nullptr, 0) == 0) ++count;
  closedir(d);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(vorna_next_dir_entry(nullptr, nullptr, 0), ERR_READDIR);
}

TEST_F(DirReaderTest, NextDirEntryTruncatesLongNames) {
  // Holds a single entry, since the order of directory entries is unspecified and the first call
  // must return this one.
  vorna_test::TempDir only;
  only.write("abcdefghij", "");
  DIR* d = opendir(only.path().c_str());
  ASSERT_NE(d, nullptr);
  // Four bytes leave room for three characters and the terminator, so "abcdefghij" comes back as
  // "abc", still with result 0.
  char name[4] = "zzz";
  EXPECT_EQ(vorna_next_dir_entry(d, name, sizeof name), 0);
  closedir(d);
  EXPECT_STREQ(name, "abc");
}

TEST_F(DirReaderTest, ReaderSkipsEveryNameBeginningWithDot) {
  DIR_READER reader(dir_.path());
  ASSERT_NE(reader.dir, nullptr);
  std::set<std::string> names;
  std::string name;
  while (reader.next(name)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "sub"}));
  EXPECT_FALSE(reader.next(name));
}

TEST_F(DirReaderTest, ReaderOfMissingDirectoryGivesNothing) {
  DIR_READER reader(dir_.file("absent"));
  EXPECT_EQ(reader.dir, nullptr);
  std::string name = "unchanged";
  EXPECT_FALSE(reader.next(name));
  EXPECT_EQ(name, "unchanged");
}

}  // namespace
