#include "wrapper/slot_files.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
  const char* label;
  const char* name;
  bool expected;
};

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
  EXPECT_FALSE(slot_name_is_own_file("result.zip", ""));
}

}  // namespace
