// The graphics status document, byte for byte, in a fresh slot directory per test.
#include "api/graphics_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "api/runtime_state.h"
#include "lib/base/time_util.h"
#include "tests/support/temp_dir.h"

namespace {

struct FLAGS {
  int no_heartbeat, suspended, quit_request, abort_request, network_suspended;
};

// The document as it must read with its time stamp replaced by "T", for the figures as written
// and the request flags.
std::string expected_document(const std::string& cpu, const std::string& elapsed, const std::string& fraction,
                              const FLAGS& f) {
  return "<graphics_status>\n"
         "    <updated_time>T</updated_time>\n"
         "    <cpu_time>" +
         cpu + "</cpu_time>\n    <elapsed_time>" + elapsed + "</elapsed_time>\n    <fraction_done>" +
         fraction +
         "</fraction_done>\n"
         "    <vorna_status>\n"
         "        <no_heartbeat>" +
         std::to_string(f.no_heartbeat) + "</no_heartbeat>\n        <suspended>" +
         std::to_string(f.suspended) + "</suspended>\n        <quit_request>" +
         std::to_string(f.quit_request) + "</quit_request>\n        <abort_request>" +
         std::to_string(f.abort_request) + "</abort_request>\n        <network_suspended>" +
         std::to_string(f.network_suspended) +
         "</network_suspended>\n"
         "    </vorna_status>\n"
         "</graphics_status>\n";
}

class GraphicsStatusTest : public testing::Test {
 protected:
  GraphicsStatusTest() : cwd_(dir_.path()) { runtime.reset(); }

  // The document with its time stamp replaced by "T"; the stamp itself goes to updated_s.
  std::string document_without_stamp(double& updated_s) const {
    // When either tag is missing, the text comes back unchanged and updated_s keeps the caller's
    // value, so the comparison fails and prints what was really written.
    std::string doc = dir_.read("graphics_status.xml");
    const std::string open = "<updated_time>", close = "</updated_time>";
    size_t from = doc.find(open), to = doc.find(close);
    if (from == std::string::npos || to == std::string::npos) return doc;
    from += open.size();
    updated_s = strtod(doc.substr(from, to - from).c_str(), nullptr);
    return doc.replace(from, to - from, "T");
  }

  // Declaration order matters: cwd_ is built from dir_.path(), so dir_ must come first.
  vorna_test::TempDir dir_;
  vorna_test::ScopedCwd cwd_;
};

TEST_F(GraphicsStatusTest, WritesDocumentWithFigures) {
  const double before = time_now();
  EXPECT_EQ(0, vorna_save_graphics_status(10, 20, 0.5));
  double updated_s = 0;
  EXPECT_EQ(expected_document("10.000000", "20.000000", "0.500000", {0, 0, 0, 0, 0}),
            document_without_stamp(updated_s));
  EXPECT_GE(updated_s, before - 1);
  EXPECT_LE(updated_s, time_now() + 1);
}

// A time that is NaN, infinite or negative is written as 0, never as "nan", "inf" or "-1".
TEST_F(GraphicsStatusTest, TimesThatAreNotCountsOfSecondsAreWrittenAsZero) {
  const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, -3};
  for (double v : bad) {
    ASSERT_EQ(0, vorna_save_graphics_status(v, v, 0.5));
    double updated_s = 0;
    std::string doc = document_without_stamp(updated_s);
    EXPECT_NE(std::string::npos, doc.find("<cpu_time>0.000000</cpu_time>")) << v << doc;
    EXPECT_NE(std::string::npos, doc.find("<elapsed_time>0.000000</elapsed_time>")) << v << doc;
  }
}

// Each request flag lands in its own element; a second call replaces the whole file.
TEST_F(GraphicsStatusTest, CarriesRequestFlagsAndReplacesFile) {
  ASSERT_EQ(0, vorna_save_graphics_status(1e6, 2e6, 0.125));
  runtime.status.no_heartbeat = 1;
  runtime.status.suspended = 1;
  runtime.status.quit_request = 0;
  runtime.status.abort_request = 1;
  runtime.status.network_suspended = 1;
  ASSERT_EQ(0, vorna_save_graphics_status(1.5, 2.25, 1));
  double updated_s = 0;
  EXPECT_EQ(expected_document("1.500000", "2.250000", "1.000000", {1, 1, 0, 1, 1}),
            document_without_stamp(updated_s));
}

TEST_F(GraphicsStatusTest, UnopenableFileIsSkipped) {
  // A directory of that name cannot be opened for writing even by root, which a read-only file
  // would not guarantee. The save still returns 0.
  ASSERT_EQ(0, mkdir("graphics_status.xml", 0700));
  EXPECT_EQ(0, vorna_save_graphics_status(1, 2, 0.5));
}

// A link planted at the name is not written through (the file it names stays as it was, a
// missing one is not created), and a FIFO does not hold the poll; each is skipped.
TEST_F(GraphicsStatusTest, PlantedLinkOrFifoIsSkipped) {
  dir_.write("outside", "keep");
  const char* targets[] = {"outside", "missing", "/dev/null"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    ASSERT_EQ(0, symlink(target, "graphics_status.xml"));
    EXPECT_EQ(0, vorna_save_graphics_status(1, 2, 0.5));
    EXPECT_EQ("keep", dir_.read("outside"));
    EXPECT_FALSE(dir_.exists("missing"));
    ASSERT_EQ(0, unlink("graphics_status.xml"));
  }
  ASSERT_EQ(0, mkfifo("graphics_status.xml", 0600));
  EXPECT_EQ(0, vorna_save_graphics_status(1, 2, 0.5));
}

}  // namespace
