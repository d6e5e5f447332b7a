/*
 * Runs three checks on the file names a job may use. The first two go by the text of a name alone:
 * whether it is absolute or has a parent component, and whether it is a file that the wrapper
 * keeps for itself. The third builds a small tree of directories and links, changes into its slot,
 * and asks where each path really ends. All take their rows from tables of one shape, and a failed
 * row prints its label and name.
 */
#include "wrapper/slot_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// One row for all the tables. What expected means depends on the test that reads it: outside the
// slot, the wrapper's own file, or leading inside.
struct NameCase {
  const char* label;
  const char* name;
  bool expected;
};

// Only a whole ".." component counts, so "a..b" passes. Nothing is resolved: "sub/.." is outside
// by its text although it would lead back to the slot.
const NameCase kOutsideCases[] = {
    {"bare name", "out.txt", false},
    {"subdirectory", "sub/out.txt", false},
    {"empty", "", false},
    {"dots inside a name", "a..b", false},
    {"dot component", "./out.txt", false},
    {"absolute", "/tmp/out.txt", true},
    {"parent", "../out.txt", true},
    {"parent alone", "..", true},
    {"parent in the middle", "sub/../../x", true},
    {"parent at the end", "sub/..", true},
};

const NameCase kOwnCases[] = {
    {"checkpoint", "wrapper_checkpoint.txt", true},
    {"checkpoint with dot", "./wrapper_checkpoint.txt", true},
    {"doubled slash", ".//stderr.txt", true},
    {"lock file", "vorna_lockfile", true},
    {"init data", "init_data.xml", true},
    {"output temporary", "wrapper_output_archive.tmp", true},
    {"archive name", "result.zip", true},
    {"a task's file", "out.txt", false},
    {"in a subdirectory", "sub/job.xml", false},
    {"prefix of an own name", "stderr.txt.old", false},
    {"empty", "", false},
};

TEST(SlotFiles, NamesOutsideTheSlot) {
  for (const NameCase& c : kOutsideCases) {
    EXPECT_EQ(slot_name_is_outside(c.name), c.expected) << c.label << ": " << c.name;
  }
}

TEST(SlotFiles, OwnFiles) {
  for (const NameCase& c : kOwnCases) {
    EXPECT_EQ(slot_name_is_own_file(c.name, "result.zip"), c.expected) << c.label << ": " << c.name;
  }
  // The archive's name is known only from the second argument. With an empty one, result.zip is an
  // ordinary task file, and the table's row for it no longer holds.
  EXPECT_FALSE(slot_name_is_own_file("result.zip", ""));
}

// Where a path leads, judged by what it resolves to rather than by its text: inside the slot
// through a link, outside through a link that reads as a plain name, or through a directory
// that does not exist yet; a ".." after what does not exist cannot be judged and counts as
// outside.
TEST(SlotFiles, PathsLeadWhereTheyResolve) {
  vorna_test::TempDir root;
  ASSERT_EQ(mkdir(root.file("slot").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.file("project").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.file("elsewhere").c_str(), 0755), 0);
  root.write("slot/own.txt", "x");
  root.write("elsewhere/secret.txt", "x");
  // A relative link target is taken from the link's own directory, so this leads to slot/own.txt
  // whatever the working directory is.
  ASSERT_EQ(symlink("own.txt", root.file("slot/to_own").c_str()), 0);
  ASSERT_EQ(symlink(root.file("elsewhere/secret.txt").c_str(), root.file("slot/to_secret").c_str()), 0);
  ASSERT_EQ(symlink(root.file("elsewhere").c_str(), root.file("slot/to_elsewhere").c_str()), 0);
  ASSERT_EQ(symlink(root.file("elsewhere/missing.zip").c_str(), root.file("slot/dangling").c_str()), 0);
  ASSERT_EQ(symlink(root.file("project").c_str(), root.file("slot/to_project").c_str()), 0);
  // The paths below are relative, so the change into the slot must come before the first call. It
  // also makes "." in the list of directories mean the slot.
  vorna_test::ScopedCwd in_slot(root.file("slot"));
  const std::vector<std::string> directories = {".", root.file("project")};
  const NameCase cases[] = {
      {"a file of the slot", "own.txt", true},
      {"a link to one", "to_own", true},
      {"a link to a file elsewhere", "to_secret", false},
      {"a new file below a linked directory elsewhere", "to_elsewhere/new.zip", false},
      {"a dangling link to elsewhere (a rename replaces it)", "dangling", true},
      {"a new file in a directory not made yet", "later/sub/result.zip", true},
      {"the project directory through a link", "to_project/result.zip", true},
      {"the project directory by its path", "../project/result.zip", true},
      {"beside the slot", "../elsewhere/result.zip", false},
      {"a parent after what does not exist", "later/../../elsewhere/x", false},
      {"an absolute path elsewhere", "/etc/passwd", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(slot_path_leads_inside(c.name, directories), c.expected) << c.label << ": " << c.name;
  }
  // The part that exists is resolved and the components not made yet are appended as they stand.
  EXPECT_EQ(slot_resolved_path("later/sub/result.zip"), root.file("slot") + "/later/sub/result.zip");
  EXPECT_EQ(slot_resolved_path("to_own"), root.file("slot") + "/own.txt");
}

}  // namespace
