// The archive stages against a real slot directory: element reading, the initial file list,
// output selection and packing into an archive that standard tools read back.
#include "wrapper/archive_stages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib/base/bounded_copy.h"
#include "lib/regexp/regexp.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "tests/support/run_tool.h"
#include "tests/support/special_entries.h"
#include "tests/support/temp_dir.h"
#include "wrapper/driver_state.h"
#include "wrapper/slot_files.h"
#include "zip/vorna_zip.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

// Every case starts from an empty job in a fresh working directory.
class ArchiveStages : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.reset();
    cwd_ = std::make_unique<ScopedCwd>(slot_.path());
  }
  void TearDown() override { cwd_.reset(); }

  // Feeds `xml` to the element reader after its start tag has been read.
  int read_element(const std::string& xml, int (*reader)(XML_READER&, JOB&)) {
    TEXT_IO io;
    io.init_read_buffer(xml.c_str());
    XML_READER xp(io);
    EXPECT_FALSE(xp.next_tag());
    return reader(xp, job_);
  }

  void add_pattern(const char* pattern) {
    REGEX_PROGRAM* program = nullptr;
    ASSERT_EQ(re_comp_w(&program, pattern), 0);
    job_.archives.output_name_patterns.push_back(OUTPUT_PATTERN{pattern, REGEX_PROGRAM_PTR(program)});
  }

  // The names select_output_files stores, sorted.
  std::vector<std::string> selected_names() const {
    ZIP_PACK_REQUEST request;
    select_output_files(job_, request);
    std::vector<std::string> names = request.stored_names;
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs a stage; its result, and in err what it printed on standard error.
  static int with_stderr(const std::function<int()>& stage, std::string& err) {
    testing::internal::CaptureStderr();
    const int result = stage();
    err = testing::internal::GetCapturedStderr();
    return result;
  }
  static bool searches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
  }

  // Runs a shell command in the slot; its exit status.
  static int sh(const std::string& command) { return std::system(command.c_str()); }

  JOB job_;
  TempDir slot_;
  std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(ArchiveStages, ReadsUnzipInputNamesInOrder) {
  EXPECT_EQ(read_element("<unzip_input><zipfilename>a.zip</zipfilename>"
                         "<zipfilename>b.zip</zipfilename></unzip_input>",
                         read_unzip_input_element),
            0);
  EXPECT_EQ(job_.archives.input_archive_names, (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST_F(ArchiveStages, ReadsZipOutputNameAndPatterns) {
  EXPECT_EQ(read_element("<zip_output><zipfilename>first.zip</zipfilename><filename>^out_</filename>"
                         "<zipfilename>out.zip</zipfilename><filename>\\.log$</filename></zip_output>",
                         read_zip_output_element),
            0);
  EXPECT_EQ(job_.archives.output_archive_name, "out.zip");  // a later name replaces an earlier one
  ASSERT_EQ(job_.archives.output_name_patterns.size(), 2u);
  EXPECT_EQ(job_.archives.output_name_patterns[0].text, "^out_");
  EXPECT_EQ(job_.archives.output_name_patterns[1].text, "\\.log$");
  EXPECT_EQ(regexec(job_.archives.output_name_patterns[0].program.get(), "out_1.dat", 0, nullptr), 1);
  EXPECT_EQ(regexec(job_.archives.output_name_patterns[1].program.get(), "run.log", 0, nullptr), 1);
  EXPECT_EQ(regexec(job_.archives.output_name_patterns[1].program.get(), "run.log.gz", 0, nullptr), 0);
}

TEST_F(ArchiveStages, CutShortElementGivesParseError) {
  EXPECT_EQ(read_element("<unzip_input><zipfilename>a.zip</zipfilename>", read_unzip_input_element), -112);
  EXPECT_EQ(read_element("<zip_output><zipfilename>o.zip</zipfilename>", read_zip_output_element), -112);
}

// A pattern that does not compile ends the reading with the compiler's line and its own, and
// says so to the caller, which ends the job with 1.
TEST_F(ArchiveStages, BadPatternIsRefusedWithBothMessages) {
  std::string err;
  EXPECT_EQ(OUTPUT_PATTERN_REFUSED, with_stderr(
                                        [&] {
                                          return read_element(
                                              "<zip_output><filename>(abc</filename></zip_output>",
                                              read_zip_output_element);
                                        },
                                        err));
  EXPECT_TRUE(searches(err, "REGEXP ERROR: .*\n(.|\n)*re_comp_w\\(\\) failed: -4\n$")) << err;
  EXPECT_TRUE(job_.archives.output_name_patterns.empty());
}

TEST_F(ArchiveStages, InitialFileListIsRecordedOnce) {
  slot_.write("job.xml", "<job_desc/>");
  slot_.write(".hidden", "");
  EXPECT_EQ(0, record_initial_file_list());
  std::vector<std::string> list;
  load_initial_file_list(list);
  std::sort(list.begin(), list.end());
  // The slot is listed before the list's own temporary file is created.
  EXPECT_EQ(list, (std::vector<std::string>{".hidden", "job.xml"}));
  EXPECT_FALSE(slot_.exists("initial_file_list_temp"));

  // A later start (checkpoint lost) must not list what the tasks wrote meanwhile.
  slot_.write("result.dat", "x");
  EXPECT_EQ(0, record_initial_file_list());
  list.clear();
  load_initial_file_list(list);
  EXPECT_EQ(std::find(list.begin(), list.end(), "result.dat"), list.end());
}

TEST_F(ArchiveStages, UncreatableTempListFails) {
  mkdir("initial_file_list_temp", 0755);  // a directory cannot be opened for writing
  std::string err;
  EXPECT_EQ(1, with_stderr([] { return record_initial_file_list(); }, err));
  EXPECT_EQ("can't create initial_file_list_temp\n", err);
  EXPECT_FALSE(slot_.exists("initial_file_list"));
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
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"out_a.txt", "out_b.txt", "out_link.txt"}));
}

TEST_F(ArchiveStages, InitialListLinesAreTrimmed) {
  slot_.write("initial_file_list", "  a.out \t\nb.out\n");
  std::vector<std::string> list;
  load_initial_file_list(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a.out", "b.out"}));
}

TEST_F(ArchiveStages, ZipOutputWithoutPatternsSelectsNothing) {
  slot_.write("anything.txt", "x");
  EXPECT_TRUE(selected_names().empty());
}

TEST_F(ArchiveStages, PacksIntoArchiveThatUnzipReads) {
  job_.archives.output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("initial_file_list", "input.dat\n");
  slot_.write("input.dat", "an input");
  slot_.write("r1.dat", std::string(5000, 'a'));
  slot_.write("r2.dat", "second");
  EXPECT_EQ(0, pack_output_archive(job_));
  ASSERT_TRUE(slot_.exists("out.zip"));
  EXPECT_FALSE(slot_.exists("temp.zip"));
  EXPECT_EQ(sh("unzip -tq out.zip >/dev/null"), 0);
  EXPECT_EQ(sh("test \"$(unzip -Z1 out.zip | sort | tr '\\n' ' ')\" = 'r1.dat r2.dat '"), 0);
  EXPECT_EQ(sh("test \"$(unzip -p out.zip r2.dat)\" = second"), 0);
}

TEST_F(ArchiveStages, ArchiveAlreadyInPlaceIsKept) {
  job_.archives.output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("out.zip", "not touched");
  slot_.write("r.dat", "x");
  EXPECT_EQ(0, pack_output_archive(job_));
  EXPECT_EQ(slot_.read("out.zip"), "not touched");
}

// A client that gives the output name as a soft-link file still gets its archive, at the path
// the link names.
TEST_F(ArchiveStages, SoftLinkedOutputNameGetsArchiveAtPhysicalPath) {
  mkdir("project", 0755);
  job_.archives.output_archive_name = "out.zip";
  add_pattern("\\.dat$");
  slot_.write("out.zip", "<soft_link>project/result_0.zip</soft_link>\n");
  slot_.write("initial_file_list", "out.zip\nproject\n");
  slot_.write("r.dat", "payload");
  EXPECT_EQ(0, pack_output_archive(job_));
  ASSERT_TRUE(slot_.exists("project/result_0.zip"));
  EXPECT_EQ(sh("test \"$(unzip -p project/result_0.zip r.dat)\" = payload"), 0);
  EXPECT_EQ(slot_.read("out.zip"), "<soft_link>project/result_0.zip</soft_link>\n");
}

TEST_F(ArchiveStages, NothingSelectedGivesValidEmptyArchive) {
  job_.archives.output_archive_name = "out.zip";
  add_pattern("\\.nothing$");
  EXPECT_EQ(0, pack_output_archive(job_));
  ASSERT_TRUE(slot_.exists("out.zip"));
  EXPECT_EQ(
      sh("python3 -c 'import zipfile,sys; z=zipfile.ZipFile(\"out.zip\"); sys.exit(len(z.namelist()))'"), 0);
}

TEST_F(ArchiveStages, UnpacksPresentArchivesAndDeletesTheirNames) {
  slot_.write("a.txt", "from the archive");
  ASSERT_EQ(sh("zip -q in.zip a.txt && rm a.txt"), 0);
  mkdir("project", 0755);
  ASSERT_EQ(rename("in.zip", "project/in_1.zip"), 0);
  slot_.write("in.zip", "<soft_link>project/in_1.zip</soft_link>\n");
  job_.archives.input_archive_names = {"missing.zip", "in.zip"};
  EXPECT_EQ(0, unpack_input_archives(job_));
  EXPECT_EQ(slot_.read("a.txt"), "from the archive");
  EXPECT_FALSE(slot_.exists("in.zip"));           // the soft-link file is gone: no second unpack
  EXPECT_TRUE(slot_.exists("project/in_1.zip"));  // the project's copy stays
}

TEST_F(ArchiveStages, BrokenInputArchiveFails) {
  slot_.write("in.zip", "this is not an archive");
  job_.archives.input_archive_names = {"in.zip"};
  std::string err;
  EXPECT_EQ(1, with_stderr([&] { return unpack_input_archives(job_); }, err));
  EXPECT_TRUE(searches(err, "vorna_unzip\\(\\) error: [1-9][0-9]*\n$")) << err;
  EXPECT_TRUE(slot_.exists("in.zip"));
}

// Writes an archive in the slot with Python's zipfile, one member per (name, data) pair.
void python_archive(const std::string& archive,
                    const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i in range(2, len(sys.argv), 2): z.writestr(sys.argv[i], sys.argv[i + 1])\n",
      archive};
  for (const auto& member : members) {
    argv.push_back(member.first);
    argv.push_back(member.second);
  }
  std::string out;
  ASSERT_EQ(vorna_test::run_tool(argv, "", &out), 0) << out;
}

// A member standing in for one of the wrapper's own files refuses the whole archive, naming the
// member; nothing of the archive lands and its name stays.
TEST_F(ArchiveStages, InputArchiveHoldingAnOwnFileIsRefused) {
  job_.archives.output_archive_name = "results.zip";
  const char* const members[] = {
      "wrapper_checkpoint.txt", "initial_file_list",          "./job.xml",   "init_data.xml", "stderr.txt",
      "vorna_finish_called",    "wrapper_output_archive.tmp", "results.zip", "vorna_lockfile"};
  for (const char* member : members) {
    SCOPED_TRACE(member);
    python_archive("in.zip", {{"harmless.txt", "h"}, {member, "planted"}});
    job_.archives.input_archive_names = {"in.zip"};
    std::string escaped_member = std::string(member) == "./job.xml" ? "\\./job\\.xml" : member;
    std::string err;
    EXPECT_EQ(1, with_stderr([&] { return unpack_input_archives(job_); }, err));
    EXPECT_TRUE(searches(err, "^unzip error: member is one of the wrapper's own files \\(" + escaped_member +
                                  "\\)\nvorna_unzip\\(\\) error: 12\n$"))
        << err;
    EXPECT_FALSE(slot_.exists("harmless.txt"));
    EXPECT_TRUE(slot_.exists("in.zip"));
  }
}

// With a disk budget in the init data, an archive taking more (a block and the name's five bytes
// for each file here) is refused before anything is written; one that fits is unpacked; no
// budget (0) means no limit.
TEST_F(ArchiveStages, DiskBudgetLimitsInputArchives) {
  python_archive("in.zip", {{"a.dat", std::string(700, 'a')}, {"b.dat", std::string(300, 'b')}});
  job_.init_data.rsc_disk_bound = 8201;
  job_.archives.input_archive_names = {"in.zip"};
  std::string err;
  EXPECT_EQ(1, with_stderr([&] { return unpack_input_archives(job_); }, err));
  EXPECT_EQ(
      "unzip error: archive larger than the disk budget (in.zip: 8202 bytes, budget 8201 bytes)\n"
      "vorna_unzip() error: 13\n",
      err);
  EXPECT_FALSE(slot_.exists("a.dat"));
  for (double budget : {8202.0, 0.0}) {
    SCOPED_TRACE(budget);
    job_.init_data.rsc_disk_bound = budget;
    ASSERT_EQ(sh("cp in.zip again.zip"), 0);
    job_.archives.input_archive_names = {"again.zip"};
    EXPECT_EQ(0, unpack_input_archives(job_));
    EXPECT_EQ(slot_.read("b.dat"), std::string(300, 'b'));
    EXPECT_FALSE(slot_.exists("again.zip"));
    ASSERT_EQ(sh("rm a.dat b.dat"), 0);
  }
}

// An input archive named outside the slot (absolute or through "..") is the project's shared
// file: unpacked, and kept.
TEST_F(ArchiveStages, InputArchiveOutsideTheSlotIsKept) {
  TempDir project;
  ASSERT_EQ(mkdir("slot", 0755), 0);
  python_archive(project.file("shared.zip"), {{"from_shared.txt", "shared input"}});
  std::string relative = "../" + project.path().substr(project.path().rfind('/') + 1) + "/shared.zip";
  {
    ScopedCwd in_slot("slot");
    ASSERT_TRUE(slot_name_is_outside(relative));
    for (const std::string& name : {project.file("shared.zip"), "../" + relative}) {
      SCOPED_TRACE(name);
      job_.archives.input_archive_names = {name};
      EXPECT_EQ(0, unpack_input_archives(job_));
      EXPECT_TRUE(project.exists("shared.zip"));
      EXPECT_EQ(slot_.read("slot/from_shared.txt"), "shared input");
      ASSERT_EQ(unlink("from_shared.txt"), 0);
    }
  }
}

// A link among the outputs is packed as what it leads to only when that lies in the slot or the
// project directory: a link to a file elsewhere is left out with a line naming it. Each output
// goes to the engine as its resolved path with its identity, stored under its own name.
TEST_F(ArchiveStages, OutputLinkedOutsideTheSlotIsLeftOut) {
  TempDir elsewhere;
  TempDir project;
  elsewhere.write("secret.txt", "not the job's");
  project.write("shared.txt", "the project's");
  bounded_copy(job_.init_data.project_dir, project.path().c_str(), sizeof job_.init_data.project_dir);
  mkdir("sub", 0755);
  slot_.write("sub/real.txt", "the job's");
  ASSERT_EQ(symlink(elsewhere.file("secret.txt").c_str(), "out_secret.txt"), 0);
  ASSERT_EQ(symlink("sub/real.txt", "out_inside.txt"), 0);
  ASSERT_EQ(symlink(project.file("shared.txt").c_str(), "out_project.txt"), 0);
  add_pattern("^out_");
  testing::internal::CaptureStderr();
  ZIP_PACK_REQUEST request;
  select_output_files(job_, request);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(
      err.find(" output out_secret.txt left out: it leads outside the slot and the project directory\n"),
      std::string::npos)
      << err;
  ASSERT_EQ(request.stored_names.size(), 2u);
  ASSERT_EQ(request.files.size(), 2u);
  ASSERT_EQ(request.identities.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const std::string& name = request.stored_names[k];
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(request.identities[k].inode, st.st_ino);
    char* real = realpath(name.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(request.files[k], real);
    std::free(real);
  }
}

// An output archive named outside the slot is refused while job.xml is read.
TEST_F(ArchiveStages, OutputArchiveNameOutsideTheSlotIsRefused) {
  for (const char* name : {"/tmp/results.zip", "../results.zip", "out/../../results.zip", ".."}) {
    SCOPED_TRACE(name);
    job_.archives.output_archive_name.clear();
    testing::internal::CaptureStderr();
    int rc = read_element(
        std::string("<zip_output><zipfilename>") + name + "</zipfilename><filename>x</filename></zip_output>",
        read_zip_output_element);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -112);
    EXPECT_NE(err.find(std::string(" output archive name outside the slot in job.xml: ") + name + "\n"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(read_element("<zip_output><zipfilename>./out/results.zip</zipfilename></zip_output>",
                         read_zip_output_element),
            0);
  EXPECT_EQ(job_.archives.output_archive_name, "./out/results.zip");
}

// Every name survives the initial list exactly: newlines, carriage returns, blanks at either
// end, backslashes and text that looks like an escape.
TEST_F(ArchiveStages, InitialFileListKeepsEveryNameExactly) {
  const std::vector<std::string> names = {"plain.txt",  " leading", "trailing ",   "\ttab\t",
                                          "two\nlines", "cr\r",     "back\\slash", "\\n not a newline",
                                          "end\\",      " \n "};
  for (const std::string& name : names) slot_.write(name, "x");
  EXPECT_EQ(0, record_initial_file_list());
  std::vector<std::string> list;
  load_initial_file_list(list);
  std::sort(list.begin(), list.end());
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list, expected);

  // None of them is taken for a new output; a new file whose name only differs by blanks is (and
  // the list itself, which it does not hold).
  add_pattern(".");
  slot_.write("plain.txt ", "new");
  EXPECT_EQ(selected_names(), (std::vector<std::string>{"initial_file_list", "plain.txt "}));
}

// The initial list's temporary is ours alone: a stale one, or a link planted under its name,
// is removed and never written through.
TEST_F(ArchiveStages, InitialListTemporaryIsCreatedExclusively) {
  TempDir outside;
  outside.write("victim.txt", "untouched");
  ASSERT_EQ(symlink(outside.file("victim.txt").c_str(), "initial_file_list_temp"), 0);
  EXPECT_EQ(0, record_initial_file_list());
  EXPECT_EQ(outside.read("victim.txt"), "untouched");
  EXPECT_FALSE(slot_.exists("initial_file_list_temp"));
  std::vector<std::string> list;
  load_initial_file_list(list);
  EXPECT_EQ(list, (std::vector<std::string>{"initial_file_list_temp"}));
}

// An initial list that is no regular file (a task could leave one) reads as empty, at once.
TEST_F(ArchiveStages, InitialListThatIsNoRegularFileReadsAsEmpty) {
  for (const vorna_test::SPECIAL_ENTRY& c : vorna_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    TempDir slot;
    ScopedCwd in_slot(slot.path());
    c.plant("initial_file_list");
    std::vector<std::string> list;
    load_initial_file_list(list);
    EXPECT_TRUE(list.empty());
  }
}

// The output archive is built under the wrapper's temporary: a task output named temp.zip is
// an ordinary output (packed and kept), a stale temporary or a link under its name is removed
// first and never selected or written through.
TEST_F(ArchiveStages, OutputArchiveIsBuiltUnderTheWrapperTemporary) {
  TempDir outside;
  outside.write("victim.zip", "untouched");
  job_.archives.output_archive_name = "out.zip";
  add_pattern("zip$");
  add_pattern("tmp$");
  slot_.write("initial_file_list", "/escaped\n");
  slot_.write("temp.zip", "a task's own output");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link);
    if (link) {
      ASSERT_EQ(symlink(outside.file("victim.zip").c_str(), "wrapper_output_archive.tmp"), 0);
    } else {
      slot_.write("wrapper_output_archive.tmp", "left by a killed run");
    }
    EXPECT_EQ(0, pack_output_archive(job_));
    EXPECT_EQ(outside.read("victim.zip"), "untouched");
    EXPECT_FALSE(slot_.exists("wrapper_output_archive.tmp"));
    EXPECT_EQ(slot_.read("temp.zip"), "a task's own output");
    EXPECT_EQ(sh("test \"$(unzip -Z1 out.zip)\" = temp.zip"), 0);
    EXPECT_EQ(sh("test \"$(unzip -p out.zip temp.zip)\" = \"a task's own output\""), 0);
    ASSERT_EQ(unlink("out.zip"), 0);
  }
}

}  // namespace
