// The archive stages against a real slot directory: element reading, the initial file list,
// output selection and packing into an archive that standard tools read back.
#include "wrapper/archive_stages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/regexp.h"
#include "lib/text_io.h"
#include "lib/xml_reader.h"
#include "tests/support/temp_dir.h"
#include "zip/vorna_zip.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

// Each case runs in its own process (gtest_discover_tests), but the settings are globals: start
// every case from empty settings in a fresh working directory.
class ArchiveStages : public ::testing::Test {
 protected:
  void SetUp() override {
    input_archive_names.clear();
    output_archive_name.clear();
    output_name_patterns.clear();
    cwd_ = std::make_unique<ScopedCwd>(slot_.path());
  }
  void TearDown() override { cwd_.reset(); }

  // Feeds `xml` to the element reader after its start tag has been read.
  int read_element(const std::string& xml, int (*reader)(XML_READER&)) {
    TEXT_IO io;
    io.init_read_buffer(xml.c_str());
    XML_READER xp(io);
    EXPECT_FALSE(xp.next_tag());
    return reader(xp);
  }

  void add_pattern(const char* pattern) {
    REGEX_PROGRAM* program = nullptr;
    ASSERT_EQ(re_comp_w(&program, pattern), 0);
    output_name_patterns.emplace_back(program);
  }

  // Runs a shell command in the slot; its exit status.
  static int sh(const std::string& command) { return std::system(command.c_str()); }

  TempDir slot_;
  std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(ArchiveStages, ReadsUnzipInputNamesInOrder) {
  EXPECT_EQ(read_element("<unzip_input><zipfilename>a.zip</zipfilename>"
                         "<zipfilename>b.zip</zipfilename></unzip_input>",
                         read_unzip_input_element),
            0);
  EXPECT_EQ(input_archive_names, (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST_F(ArchiveStages, ReadsZipOutputNameAndPatterns) {
  EXPECT_EQ(read_element("<zip_output><zipfilename>first.zip</zipfilename><filename>^out_</filename>"
                         "<zipfilename>out.zip</zipfilename><filename>\\.log$</filename></zip_output>",
                         read_zip_output_element),
            0);
  EXPECT_EQ(output_archive_name, "out.zip");  // a later name replaces an earlier one
  ASSERT_EQ(output_name_patterns.size(), 2u);
  EXPECT_EQ(regexec(output_name_patterns[0].get(), "out_1.dat", 0, nullptr), 1);
  EXPECT_EQ(regexec(output_name_patterns[1].get(), "run.log", 0, nullptr), 1);
  EXPECT_EQ(regexec(output_name_patterns[1].get(), "run.log.gz", 0, nullptr), 0);
}

TEST_F(ArchiveStages, CutShortElementGivesParseError) {
  EXPECT_EQ(read_element("<unzip_input><zipfilename>a.zip</zipfilename>", read_unzip_input_element), -112);
  EXPECT_EQ(read_element("<zip_output><zipfilename>o.zip</zipfilename>", read_zip_output_element), -112);
}

// A pattern that does not compile ends start-up with the compiler's line, its own line and 1.
TEST_F(ArchiveStages, BadPatternExitsWithBothMessages) {
  EXPECT_EXIT(read_element("<zip_output><filename>(abc</filename></zip_output>", read_zip_output_element),
              ::testing::ExitedWithCode(1), "REGEXP ERROR: .*\n(.|\n)*re_comp_w\\(\\) failed: -4\n");
}

TEST_F(ArchiveStages, InitialFileListIsRecordedOnce) {
  slot_.write("job.xml", "<job_desc/>");
  slot_.write(".hidden", "");
  record_initial_file_list();
  std::vector<std::string> list;
  load_initial_file_list(list);
  std::sort(list.begin(), list.end());
  // The slot is listed before the list's own temporary file is created.
  EXPECT_EQ(list, (std::vector<std::string>{".hidden", "job.xml"}));
  EXPECT_FALSE(slot_.exists("initial_file_list_temp"));

  // A later start (checkpoint lost) must not list what the tasks wrote meanwhile.
  slot_.write("result.dat", "x");
  record_initial_file_list();
  list.clear();
  load_initial_file_list(list);
  EXPECT_EQ(std::find(list.begin(), list.end(), "result.dat"), list.end());
}

TEST_F(ArchiveStages, UncreatableTempListExits) {
  mkdir("initial_file_list_temp", 0755);  // a directory cannot be opened for writing
  EXPECT_EXIT(record_initial_file_list(), ::testing::ExitedWithCode(1), "can't create initial_file_list_temp\n");
}

TEST_F(ArchiveStages, SelectsNewRegularMatchingFilesOnly) {
  slot_.write("old_out.txt", "there at the start");
  slot_.write("init_data.xml", "<app_init_data/>");
  slot_.write("initial_file_list", "old_out.txt\n  job.xml  \n");
  slot_.write("out_a.txt", "a");
  slot_.write("out_b.txt", "b");
  slot_.write("notes.md", "n");
  mkdir("out_dir.txt", 0755);
  mkfifo("out_fifo.txt", 0644);
  symlink("out_a.txt", "out_link.txt");
  symlink("missing", "out_dangling.txt");
  add_pattern("^out_");
  add_pattern("\\.txt$");  // matches the same names again: each is selected once
  add_pattern("init_data");
  std::vector<std::string> selected;
  select_output_files(selected);
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"out_a.txt", "out_b.txt", "out_link.txt"}));
}

TEST_F(ArchiveStages, InitialListLinesAreTrimmed) {
  slot_.write("initial_file_list", "  a.out \t\nb.out\n");
  std::vector<std::string> list;
  load_initial_file_list(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a.out", "b.out"}));
}

TEST_F(ArchiveStages, ZipOutputWithoutPatternsSelectsNothing) {
  slot_.write("anything.txt", "x");
  std::vector<std::string> selected;
  select_output_files(selected);
  EXPECT_TRUE(selected.empty());
}

TEST_F(ArchiveStages, PacksIntoArchiveThatUnzipReads) {
  output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("initial_file_list", "input.dat\n");
  slot_.write("input.dat", "an input");
  slot_.write("r1.dat", std::string(5000, 'a'));
  slot_.write("r2.dat", "second");
  pack_output_archive();
  ASSERT_TRUE(slot_.exists("out.zip"));
  EXPECT_FALSE(slot_.exists("temp.zip"));
  EXPECT_EQ(sh("unzip -tq out.zip >/dev/null"), 0);
  EXPECT_EQ(sh("test \"$(unzip -Z1 out.zip | sort | tr '\\n' ' ')\" = 'r1.dat r2.dat '"), 0);
  EXPECT_EQ(sh("test \"$(unzip -p out.zip r2.dat)\" = second"), 0);
}

TEST_F(ArchiveStages, ArchiveAlreadyInPlaceIsKept) {
  output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("out.zip", "not touched");
  slot_.write("r.dat", "x");
  pack_output_archive();
  EXPECT_EQ(slot_.read("out.zip"), "not touched");
}

// A client that gives the output name as a soft-link file still gets its archive, at the path
// the link names.
TEST_F(ArchiveStages, SoftLinkedOutputNameGetsArchiveAtPhysicalPath) {
  mkdir("project", 0755);
  output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("out.zip", "<soft_link>project/result_0.zip</soft_link>\n");
  slot_.write("initial_file_list", "out.zip\nproject\n");
  slot_.write("r.dat", "payload");
  pack_output_archive();
  ASSERT_TRUE(slot_.exists("project/result_0.zip"));
  EXPECT_EQ(sh("test \"$(unzip -p project/result_0.zip r.dat)\" = payload"), 0);
  EXPECT_EQ(slot_.read("out.zip"), "<soft_link>project/result_0.zip</soft_link>\n");
}

TEST_F(ArchiveStages, NothingSelectedGivesValidEmptyArchive) {
  output_archive_name = "out.zip";
  add_pattern("\\.nothing$");
  pack_output_archive();
  ASSERT_TRUE(slot_.exists("out.zip"));
  EXPECT_EQ(sh("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(\"out.zip\"); sys.exit(len(z.namelist()))'"), 0);
}

TEST_F(ArchiveStages, UnpacksPresentArchivesAndDeletesTheirNames) {
  slot_.write("a.txt", "from the archive");
  ASSERT_EQ(sh("zip -q in.zip a.txt && rm a.txt"), 0);
  mkdir("project", 0755);
  ASSERT_EQ(rename("in.zip", "project/in_1.zip"), 0);
  slot_.write("in.zip", "<soft_link>project/in_1.zip</soft_link>\n");
  input_archive_names = {"missing.zip", "in.zip"};
  unpack_input_archives();
  EXPECT_EQ(slot_.read("a.txt"), "from the archive");
  EXPECT_FALSE(slot_.exists("in.zip"));          // the soft-link file is gone: no second unpack
  EXPECT_TRUE(slot_.exists("project/in_1.zip"));  // the project's copy stays
}

TEST_F(ArchiveStages, BrokenInputArchiveExits) {
  slot_.write("in.zip", "this is not an archive");
  input_archive_names = {"in.zip"};
  EXPECT_EXIT(unpack_input_archives(), ::testing::ExitedWithCode(1), "vorna_unzip\\(\\) error: [1-9][0-9]*\n");
}

}  // namespace
