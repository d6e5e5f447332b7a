// Deletions and renames that keep failing: each gives up after its five-second retry window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "lib/base/error_codes.h"
#include "lib/system/file_services.h"
#include "tests/support/temp_dir.h"

namespace {

// unlink refuses a directory (also for root); the path must be recorded for the report.
TEST(FileServicesSlow, FailedDeleteRecordsPath) {
  vorna_test::TempDir dir;
  std::string stuck = dir.file("stuck");
  ASSERT_EQ(mkdir(stuck.c_str(), 0755), 0);
  EXPECT_EQ(vorna_delete_file(stuck.c_str()), ERR_UNLINK);
  EXPECT_EQ(std::string(vorna_failed_file), stuck);
  EXPECT_TRUE(vorna_path_is_dir(stuck.c_str()));
}

// A rename into a missing directory fails on every attempt; only deletions record a path.
TEST(FileServicesSlow, RenameGivesUpWithRenameError) {
  vorna_test::TempDir dir;
  dir.write("a", "x");
  strcpy(vorna_failed_file, "earlier");
  EXPECT_EQ(vorna_rename(dir.file("a").c_str(), dir.file("no/dir/b").c_str()), ERR_RENAME);
  EXPECT_TRUE(dir.exists("a"));
  EXPECT_STREQ(vorna_failed_file, "earlier");
}

}  // namespace
