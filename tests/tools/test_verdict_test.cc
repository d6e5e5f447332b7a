// The closing verdict of scripts/test.sh (scripts/test_verdict.sh) over a real ctest run of a
// small project with a passing, a failing and a missing test, the lines of scripts/fuzz.sh and
// failed steps: the counts summed over the stages, each failure named above the verdict line.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using vorna_test::run_tool;
using vorna_test::source_path;
using vorna_test::TempDir;

// A ctest project in dir/ct with two tests of each given outcome; its run's output goes to
// dir/<log>. Returns the shell lines that make it.
std::string ctest_run(const std::string& log, int passing, int failing) {
  std::string lists = "cmake_minimum_required(VERSION 3.10)\\nproject(v NONE)\\nenable_testing()\\n";
  for (int i = 0; i < passing; ++i)
    lists += "add_test(NAME Good.case" + std::to_string(i) + " COMMAND true)\\n";
  for (int i = 0; i < failing; ++i)
    lists += "add_test(NAME Bad.case" + std::to_string(i) + " COMMAND false)\\n";
  return "rm -rf ct && mkdir ct && printf '" + lists + "' > ct/CMakeLists.txt && " +
         "cmake -S ct -B ct/b -G Ninja >/dev/null && s=0 && ctest --test-dir ct/b > " + log +
         " 2>&1 || s=$?\n";
}

struct VERDICT {
  int status;
  std::string output;
};

VERDICT verdict(const TempDir& dir, const std::string& stages) {
  VERDICT v;
  std::string script = "set -euo pipefail\nsource '" + source_path("scripts/test_verdict.sh") + "'\n" +
                       stages + "verdict_report\n";
  v.status = run_tool({"bash", "-c", script}, dir.path(), &v.output);
  return v;
}

TEST(TestVerdict, SumsTheStagesAndNamesEachFailureAboveTheLine) {
  TempDir dir;
  dir.write("fuzz.log",
            "fuzz: xml_reader: ok, 100 inputs in 30 s (3 exec/s)\n"
            "fuzz: job_file: FAILED (status 1), log build-fuzz/logs/job_file.log; crash input:\n"
            "fuzz: regexp: ok, 100 inputs in 30 s (3 exec/s)\n"
            "fuzz: 2 passed, 1 failed\n");
  VERDICT v = verdict(dir, "verdict_step 'format check' 0\n" + ctest_run("normal.log", 3, 1) +
                               "verdict_ctest 'normal build' normal.log $s\n" + ctest_run("asan.log", 2, 0) +
                               "verdict_ctest 'sanitizer build' asan.log $s\n" +
                               "verdict_step 'release build (x86_64)' 2\n" + "verdict_fuzz fuzz.log 1\n");
  EXPECT_EQ(v.status, 1) << v.output;
  EXPECT_EQ(v.output,
            "== verdict\n"
            "FAILED normal build: Bad.case0 (Failed)\n"
            "FAILED release build (x86_64): failed (status 2)\n"
            "FAILED fuzz targets: job_file\n"
            "7 passed, 3 failed\n");
}

TEST(TestVerdict, AllPassedEndsWithStatusZero) {
  TempDir dir;
  dir.write("fuzz.log", "fuzz: xml_reader: ok, 1 inputs in 30 s (1 exec/s)\nfuzz: 1 passed, 0 failed\n");
  VERDICT v = verdict(dir, "verdict_step 'format check' 0\n" + ctest_run("normal.log", 2, 0) +
                               "verdict_ctest 'normal build' normal.log $s\nverdict_fuzz fuzz.log 0\n");
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(v.output, "== verdict\n3 passed, 0 failed\n");
}

// A ctest that counted nothing (no tests, or it could not start) and a fuzz run that failed
// before its first target still count as failures, so the verdict never says all passed.
TEST(TestVerdict, AFailingRunWithoutCountsIsOneFailure) {
  TempDir dir;
  dir.write("empty.log", "No tests were found!!!\n");
  dir.write("fuzz.log", "CMake Error: the fuzz build failed\n");
  VERDICT v = verdict(dir, "verdict_ctest 'normal build' empty.log 8\nverdict_fuzz fuzz.log 1\n");
  EXPECT_EQ(v.status, 1) << v.output;
  EXPECT_EQ(v.output,
            "== verdict\n"
            "FAILED normal build: ctest ended with status 8 and no test count\n"
            "FAILED fuzz targets: scripts/fuzz.sh ended with status 1 before running a target\n"
            "0 passed, 2 failed\n");
}

}  // namespace
