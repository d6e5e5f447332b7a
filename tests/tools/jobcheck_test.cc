// vorna_jobcheck run as a program on job files written into a fresh directory: each row of a
// table is a job file (and the checker's options), the exact report expected and the exit status.
// "@" in a row stands for the directory, which also holds a slot and a project directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "wrapper/archive_stages.h"
#include "wrapper/job_confine.h"
#include "wrapper/job_elements.h"
#include "wrapper/job_file.h"
#include "wrapper/task.h"

namespace {

using vorna_test::binary_path;
using vorna_test::run_tool;
using vorna_test::TempDir;

// One row of the table below. The job and the report are std::string because rows build them from
// parts, and some need a NUL byte or thousands of repeated characters inside the text. A row is
// plain data: the fixture JobCheck lays out the files it refers to, and the one TEST_P runs the
// checker on it.
struct CHECK_CASE {
  // Becomes the end of the test's name through INSTANTIATE_TEST_SUITE_P, so googletest needs it to
  // be unique in the table and made of letters, digits or underscores, without spaces or dashes.
  const char* name;
  // Written to disk as it stands: "@" is not replaced in it, so a job that depends on the
  // directory's path has to get it through an option or a soft-link file.
  std::string job;                // contents of @/job.xml
  std::vector<std::string> args;  // options before the job file
  // Compared as a whole, so the order of the lines, their wording and the closing summary all
  // count.
  std::string report;             // the checker's whole output
  // 0 without findings, 1 with at least one. Notes and warnings leave it at 0, as the row with two
  // warnings and no finding shows. Status 2, for a check that could not be made, is tested apart
  // in StatusTwoWhenNothingCanBeChecked.
  int status;
};

// googletest finds this function by the type of its argument and prints the row's name when it
// shows a parameter; without it a failure would show the struct as raw bytes.
void PrintTo(const CHECK_CASE& c, std::ostream* os) { *os << c.name; }

// googletest builds a new fixture for each row and calls SetUp on it, so a row gets a directory of
// its own and cannot see files that another row left. The layout is the same for the whole table;
// a row that passes neither --slot nor --project-dir has no file looked for in it.
class JobCheck : public ::testing::TestWithParam<CHECK_CASE> {
 protected:
  // A slot as the client leaves it: soft-link files into a project directory, one of them
  // pointing at a file that is not there, an input file, an init data file. Input archives made
  // by zip: in.zip (linked into the project) brings a program, a file that is not one, an input
  // file and a directory; fix.zip brings the program that the link "gone" misses. And a second
  // slot, "ran", as a run of the wrapper leaves it.
  void SetUp() override {
    // The directories are made before the files that go into them. An ASSERT that fails here ends
    // SetUp, and googletest then skips the row's test body, so a broken layout is not mistaken for
    // a wrong report.
    ASSERT_EQ(mkdir(dir_.file("slot").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("project").c_str(), 0755), 0);
    // Gives ConfineCleanAndEmpty a directory below the slot that its allow_write can name;
    // "missing" in ConfineMisspelledAndUndoingPaths is the counterpart that is not there.
    ASSERT_EQ(mkdir(dir_.file("slot/work").c_str(), 0755), 0);
    dir_.write("project/worker.sh", "#!/bin/sh\nexit 0\n", 0755);
    // The mode matters: 0644 is what makes FilesMissingInTheSlot report that notes is not
    // executable, while worker.sh with 0755 gets past that check and on to the one that reads its
    // first line.
    dir_.write("project/notes.txt", "not a program\n", 0644);
    ASSERT_EQ(mkdir(dir_.file("project/bin").c_str(), 0755), 0);
    // Reached as $PROJECT_DIR/bin/tool. The job also asks for bin/none, which is absent, and the
    // checker then offers tool as the nearest name in that directory.
    dir_.write("project/bin/tool", "#!/bin/sh\nexit 0\n", 0755);
    // A soft-link file is a small text file whose soft_link element holds the path of the real
    // file. The job says worker and the checker goes on to project/worker.sh; this is why the
    // reports on notes and gone show paths below project and not below slot.
    dir_.write("slot/worker", "<soft_link>" + dir_.file("project/worker.sh") + "</soft_link>\n");
    dir_.write("slot/notes", "<soft_link>" + dir_.file("project/notes.txt") + "</soft_link>\n");
    // project/gone.sh is not written, so a job that names gone is reported for the missing file at
    // the end of the link, although the link itself is in the slot.
    dir_.write("slot/gone", "<soft_link>" + dir_.file("project/gone.sh") + "</soft_link>\n");
    dir_.write("slot/input.dat", "1 2 3\n");
    dir_.write("slot/in.zip", "<soft_link>" + dir_.file("project/in.zip") + "</soft_link>\n");
    // Neither this target nor that of kept.zip exists, and no finding says so: for an output
    // archive the question is where the link leads. The directory away would lie beside slot and
    // project, so away.zip is refused, while kept.zip leads into project and passes.
    dir_.write("slot/away.zip", "<soft_link>" + dir_.file("away/result.zip") + "</soft_link>\n");
    dir_.write("slot/kept.zip", "<soft_link>" + dir_.file("project/result.zip") + "</soft_link>\n");
    ASSERT_EQ(mkdir(dir_.file("pack").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.file("fix").c_str(), 0755), 0);
    // zip records the modes in the archive and the checker reads them from there: packed_tool can
    // be run, while packed_notes.txt is reported as not executable with mode 0644.
    dir_.write("pack/packed_tool", "#!/bin/sh\nexit 0\n", 0755);
    dir_.write("pack/packed_notes.txt", "not a program\n", 0644);
    dir_.write("pack/packed_data.txt", "4 5 6\n", 0644);
    ASSERT_EQ(mkdir(dir_.file("pack/results").c_str(), 0755), 0);
    // Puts a member below results, so InputArchivesBringTheirMembers can write results/out.txt and
    // use results as its exec_dir although the slot has no such directory before the archive is
    // unpacked.
    dir_.write("pack/results/keep.txt", "\n");
    // zip runs inside pack on ".", so the members are called packed_tool and results/keep.txt,
    // without the name of the packing directory; these are the names they get in the slot. The -r
    // takes in the subdirectory. The tests need the zip program on the machine for this step.
    ASSERT_EQ(run_tool({"zip", "-q", "-r", dir_.file("project/in.zip"), "."}, dir_.file("pack")), 0);
    dir_.write("fix/gone", "#!/bin/sh\nexit 0\n", 0755);
    // The member has the same name as the soft-link file slot/gone, whose target is missing, so
    // the row that unpacks fix.zip expects no finding for gone. This archive stands in the slot as
    // a real file, whereas in.zip is reached through a soft-link file.
    ASSERT_EQ(run_tool({"zip", "-q", dir_.file("slot/fix.zip"), "gone"}, dir_.file("fix")), 0);
    // A slot in which the wrapper has run: in.zip unpacked (its program there) and its name gone.
    ASSERT_EQ(mkdir(dir_.file("ran").c_str(), 0755), 0);
    // The presence of this file tells the checker that a run has used the slot. Its first number
    // counts finished tasks and its second is CPU time in seconds, so InputArchivesGoneAfterARun
    // expects 0 of 1 tasks done, 0.0 s and a start at task 1.
    dir_.write("ran/wrapper_checkpoint.txt", "0 0.000000 0.000000\n");
    dir_.write("ran/packed_tool", "#!/bin/sh\nexit 0\n", 0755);
  }

  // Puts the directory's path in for each "@". The path is not known when the table is written, so
  // a row cannot spell it out. It follows that a row's arguments and report cannot hold an "@" of
  // their own.
  std::string expand(const std::string& text) const {
    std::string out;
    for (char c : text) out += c == '@' ? dir_.path() : std::string(1, c);
    return out;
  }

  TempDir dir_;
};

std::string job(const std::string& body) { return "<job_desc>\n" + body + "</job_desc>\n"; }

const char kApp[] = "  <task>\n    <application>worker</application>\n";

// Findings, warnings and notes come out in line order, and the last line sums them up. Notes are
// left out of the sum: NamesOutsideTheSlotAndTheWrappersOwnFiles prints four notes beside its "5
// findings". Warnings are counted separately. Rows with an empty option list check the job's text
// alone, so a program that is not on disk raises nothing there. A line added to a row's job moves
// the line numbers of its report from that point on.
const CHECK_CASE kCases[] = {
    {"CleanJobHasNoFindings",
     "<?xml version=\"1.0\"?>\n<!-- a job -->\n" +
         job(std::string(kApp) +
             "    <command_line>--in input.dat</command_line>\n"
             "    <stdin_filename>input.dat</stdin_filename>\n    <multi_process/>\n    "
             "<weight>2.5</weight>\n"
             "    <daemon>0</daemon>\n    <priority>0x2</priority>\n  </task>\n"
             "  <unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
             "  <zip_output><zipfilename>out.zip</zipfilename><filename>\\.out$</filename></zip_output>\n"
             "  <enable_graphics_support/>\n"),
     {"--slot", "@/slot"},
     "job.xml: no findings\n",
     0},

    {"UnknownElementsAtEveryLevelWithNearestName",
     job(std::string(kApp) +
         "    <comand_line>-v</comand_line>\n    <stdout_file>o</stdout_file>\n"
         "    <zip_output/>\n  </task>\n  <tsk></tsk>\n  <command_line>x</command_line>\n"
         "  <unzip_input><zipfile>a.zip</zipfile></unzip_input>\n"
         "  <zip_output><zipfilename>o.zip</zipfilename><filenam>x</filenam><filename>x</filename>"
         "</zip_output>\n  <foo/>\n"),
     {},
     "job.xml:4: unknown element <comand_line> in <task> is passed over; did you mean command_line?\n"
     "job.xml:5: unknown element <stdout_file> in <task> is passed over; did you mean stdout_filename?\n"
     "job.xml:6: <zip_output> belongs inside <job_desc>, not in <task>, where the wrapper passes over it\n"
     "job.xml:8: unknown element <tsk> in <job_desc> is passed over; did you mean task?\n"
     "job.xml:9: <command_line> belongs inside <task>, not in <job_desc>, where the wrapper passes over it\n"
     "job.xml:10: unknown element <zipfile> in <unzip_input> is passed over; did you mean zipfilename?\n"
     "job.xml:10: <unzip_input> names no <zipfilename>\n"
     "job.xml:11: unknown element <filenam> in <zip_output> is passed over; did you mean filename?\n"
     "job.xml:12: unknown element <foo> in <job_desc> is passed over\n"
     "job.xml: 9 findings\n",
     1},

    // Known elements inside an unknown one still count, as they do for the wrapper; stray end
    // tags and nested tasks are told apart from plain typos.
    {"UnknownElementIsNotSkippedAndStrayEndTags",
     job("  <tasks>\n" + std::string(kApp) + "  </task>\n  </tasks>\n  </task>\n" + std::string(kApp) +
         "  <task>\n    <application>worker</application>\n  </task>\n"),
     {},
     "job.xml:2: unknown element <tasks> in <job_desc> is passed over; did you mean task?\n"
     "job.xml:7: </task> closes nothing in <job_desc> and is passed over\n"
     "job.xml:10: <task> inside <task> (is a </task> missing above it?); the wrapper reads what "
     "follows into the task around it\n"
     "job.xml:11: <application> is given again (first at line 9); the last one counts\n"
     "job.xml: 4 findings\n",
     1},

    {"TextWhereNoneBelongs",
     job("  loose words\n" + std::string(kApp) +
         "    more words\n  </task>\n"
         "  <zip_output>\n    <zipfilename>o.zip</zipfilename>\n    stray\n"
         "    <filename>x</filename>\n  </zip_output>\n"),
     {},
     "job.xml:2: text where none belongs in <job_desc>: \"loose words\"\n"
     "job.xml:5: text where none belongs in <task>: \"more words\"\n"
     "job.xml:9: text where none belongs in <zip_output>: \"stray\"\n"
     "job.xml: 3 findings\n",
     1},

    {"UnterminatedElements",
     "<job_desc>\n  <task>\n    <application>worker</application>\n    <command_line>-v\n",
     {},
     "job.xml:1: <job_desc> is never closed; the wrapper fails the job (-112)\n"
     "job.xml:2: <task> is never closed; the wrapper drops the task and fails the job (-112)\n"
     "job.xml:4: the file ends inside <command_line>\n"
     "job.xml: 3 findings\n",
     1},

    {"FileEndsInsideATag",
     "<job_desc>\n  <task>\n    <application>worker</application>\n  </task\n",
     {},
     "job.xml:1: <job_desc> is never closed; the wrapper fails the job (-112)\n"
     "job.xml:2: <task> is never closed; the wrapper drops the task and fails the job (-112)\n"
     "job.xml:4: the file ends inside a tag\n"
     "job.xml: 3 findings\n",
     1},

    {"NumbersAndFlagsThatDoNotConvert",
     job(std::string(kApp) + "    <weight>heavy</weight>\n    <priority>2.5</priority>\n"
                             "    <time_limit>1e999</time_limit>\n    <daemon></daemon>\n"
                             "    <multi_process>yes</multi_process>\n    <weight/>\n  </task>\n"
                             "  <enable_graphics_support>on</enable_graphics_support>\n"),
     {},
     "job.xml:4: <weight> is not a number: \"heavy\", so the wrapper ignores it (weight stays 1)\n"
     "job.xml:5: <priority> is not a whole number: \"2.5\", so the wrapper ignores it (priority stays 1)\n"
     "job.xml:6: <time_limit> is out of range: \"1e999\", so the wrapper ignores it (time_limit stays 0)\n"
     "job.xml:7: <daemon></daemon> is empty, so the wrapper ignores it; write <daemon/> to set it\n"
     "job.xml:8: <multi_process> is not a number: \"yes\", so the wrapper ignores it; write "
     "<multi_process/>, <multi_process>1</multi_process> or <multi_process>0</multi_process>\n"
     "job.xml:9: <weight/> holds no number, so the wrapper ignores it\n"
     "job.xml:11: <enable_graphics_support> is not a number: \"on\", so the wrapper ignores it; write "
     "<enable_graphics_support/>, <enable_graphics_support>1</enable_graphics_support> or "
     "<enable_graphics_support>0</enable_graphics_support>\n"
     "job.xml: 7 findings\n",
     1},

    {"TextElementsThatCannotBeRead",
     job(std::string(kApp) +
         "    <command_line>-v <b>x</b></command_line>\n"
         "    <exec_dir>work</exec_dr>\n    <setenv>" +
         std::string(8200, 'x') + "</setenv>\n  </task>\n"),
     {},
     "job.xml:4: <command_line> holds an element <b>; it takes text only, so the wrapper ignores it\n"
     "job.xml:5: <exec_dir> is closed by </exec_dr>, so the wrapper ignores it\n"
     "job.xml:6: <setenv> is longer than 8191 characters, so the wrapper ignores it\n"
     "job.xml: 3 findings\n",
     1},

    {"PatternsThatDoNotCompile",
     job(std::string(kApp) + "  </task>\n  <zip_output>\n    <zipfilename>o.zip</zipfilename>\n"
                             "    <filename>(result</filename>\n    <filename>*.out</filename>\n"
                             "    <filename>[z-a]</filename>\n    <filename></filename>\n  </zip_output>\n"),
     {},
     "job.xml:7: pattern \"(result\" does not compile: unterminated (); the wrapper exits with "
     "status 1 (\"re_comp_w() failed: -4\")\n"
     "job.xml:8: pattern \"*.out\" does not compile: ?+* follows nothing; the wrapper exits with "
     "status 1 (\"re_comp_w() failed: -7\"); patterns are regular expressions, not file globs: "
     "\\.out$ selects names ending in .out\n"
     "job.xml:9: pattern \"[z-a]\" does not compile: invalid [] range; the wrapper exits with "
     "status 1 (\"re_comp_w() failed: -5\")\n"
     "job.xml:10: pattern \"\" matches every name: every new file goes into the output archive\n"
     "job.xml: 4 findings\n",
     1},

    {"ArchivesWithoutNames",
     job(std::string(kApp) + "  </task>\n  <unzip_input>\n  </unzip_input>\n"
                             "  <zip_output><filename>x</filename></zip_output>\n"
                             "  <zip_output><zipfilename>a.zip</zipfilename></zip_output>\n"
                             "  <zip_output><zipfilename/></zip_output>\n"),
     {},
     "job.xml:5: <unzip_input> names no <zipfilename>\n"
     "job.xml:7: <zip_output> names no output archive (<zipfilename>); nothing is packed\n"
     "job.xml:9: <zipfilename> of the output archive is given again (first at line 8); the last one counts\n"
     "job.xml: 3 findings\n",
     1},

    {"FilesMissingInTheSlot",
     job("  <task>\n    <application>gone</application>\n    <stdin_filename>nothing.dat"
         "</stdin_filename>\n    <stdout_filename>no/dir/out.txt</stdout_filename>\n"
         "    <exec_dir>nowhere</exec_dir>\n  </task>\n"
         "  <task>\n    <application>notes</application>\n  </task>\n"
         "  <task>\n    <application>missing_link</application>\n  </task>\n"
         "  <unzip_input><zipfilename>other.zip</zipfilename><zipfilename>in.zip</zipfilename>"
         "</unzip_input>\n"),
     {"--slot", "@/slot"},
     "job.xml:3: application \"gone\" is not in the slot (@/project/gone.sh); the wrapper stops "
     "with exit status 1\n"
     "job.xml:4: <stdin_filename> \"nothing.dat\" is not in the slot (@/slot/nothing.dat); the task "
     "fails with exit code 148\n"
     "job.xml:5: <stdout_filename> \"no/dir/out.txt\" cannot be created: there is no directory "
     "@/slot/no/dir; the task fails with exit code 148\n"
     "job.xml:6: <exec_dir> \"nowhere\" is not a directory in the slot (@/slot/nowhere); the task "
     "fails with exit code 1\n"
     "job.xml:9: application \"notes\" (@/project/notes.txt) is not executable; the task fails "
     "with exit code 108\n"
     "job.xml:12: application \"missing_link\" is not in the slot (@/slot/missing_link); the "
     "wrapper stops with exit status 1\n"
     "job.xml:14: input archive \"other.zip\" is not in the slot (@/slot/other.zip); the wrapper "
     "skips it without a word\n"
     "job.xml: 7 findings\n",
     1},

    // The files that the input archives bring are there once they are unpacked, whether the
    // archives come before the tasks or after them; a member replaces a soft-link file of its
    // name, and its mode in the archive is the mode it gets.
    {"InputArchivesBringTheirMembers",
     job("  <task>\n    <application>packed_tool</application>\n    <multi_process/>\n"
         "    <stdin_filename>./packed_data.txt</stdin_filename>\n"
         "    <stdout_filename>results/out.txt</stdout_filename>\n    <exec_dir>results</exec_dir>\n"
         "  </task>\n"
         "  <task>\n    <application>packed_notes.txt</application>\n  </task>\n"
         "  <task>\n    <application>gone</application>\n    <multi_process/>\n  </task>\n"
         "  <task>\n    <application>still_missing</application>\n  </task>\n"
         "  <task>\n    <application>packed_tool</application>\n  </task>\n"
         "  <unzip_input><zipfilename>in.zip</zipfilename><zipfilename>fix.zip</zipfilename>"
         "</unzip_input>\n"),
     {"--slot", "@/slot"},
     "job.xml:10: application \"packed_notes.txt\", which input archive \"in.zip\" brings, is not "
     "executable (mode 0644 in the archive); the task fails with exit code 108\n"
     "job.xml:17: application \"still_missing\" is not in the slot (@/slot/still_missing); the "
     "wrapper stops with exit status 1\n"
     "job.xml:20: note: application \"packed_tool\" comes from input archive \"in.zip\", whose "
     "programs the checker does not open: if it is a script or starts other programs, give the "
     "task <multi_process/>, or a suspend stops only its first process\n"
     "job.xml: 2 findings\n",
     1},

    {"InputArchivesBringTheirMembersWithoutASlot",
     job("  <unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
         "  <task>\n    <application>packed_tool</application>\n    <multi_process/>\n"
         "    <stdin_filename>packed_data.txt</stdin_filename>\n  </task>\n"),
     {"--project-dir", "@/project"},
     "job.xml: no findings\n",
     0},

    {"InputArchivesThatAreNoZip",
     job("  <unzip_input><zipfilename>text.zip</zipfilename><zipfilename>cut.zip</zipfilename>"
         "</unzip_input>\n  <task>\n    <application>packed_tool</application>\n  </task>\n"),
     {"--slot", "@/slot"},
     "job.xml:2: input archive \"text.zip\" (@/slot/text.zip) cannot be read as a ZIP archive: it "
     "has no ZIP central directory; the wrapper stops with exit status 1 when it unpacks it\n"
     "job.xml:2: input archive \"cut.zip\" (@/slot/cut.zip) cannot be read as a ZIP archive: its "
     "central directory is cut short; the wrapper stops with exit status 1 when it unpacks it\n"
     "job.xml:4: application \"packed_tool\" is not in the slot (@/slot/packed_tool); the wrapper "
     "stops with exit status 1\n"
     "job.xml: 3 findings\n",
     1},

    // A suspend stops only the first process of a task that is not multi_process: a script, or
    // a program that calls fork, needs the flag. Daemons are not suspended on their own.
    {"ProgramsThatStartOthersWithoutMultiProcess",
     job(std::string(kApp) +
         "  </task>\n"
         "  <task>\n    <application>/bin/sh</application>\n  </task>\n"
         "  <task>\n    <application>/bin/true</application>\n  </task>\n" +
         kApp + "    <multi_process>1</multi_process>\n  </task>\n" + kApp + "    <daemon/>\n  </task>\n"),
     {"--slot", "@/slot"},
     "job.xml:3: warning: application \"worker\" is a script (\"#!/bin/sh\") and the task is not "
     "<multi_process/>: a suspend stops only its first process, and the programs it may start keep "
     "running. <multi_process/> in the task makes a suspend reach them all, does no harm to a "
     "program that starts none, and silences this warning\n"
     "job.xml:6: note: <application> \"/bin/sh\" is an absolute path, used as it is: the program "
     "must be there on every host that runs the job\n"
     "job.xml:6: warning: application \"/bin/sh\" can start other programs (it calls fork) and the "
     "task is not <multi_process/>: a suspend stops only its first process, and the programs it may "
     "start keep running. <multi_process/> in the task makes a suspend reach them all, does no harm "
     "to a program that starts none, and silences this warning\n"
     "job.xml:9: note: <application> \"/bin/true\" is an absolute path, used as it is: the program "
     "must be there on every host that runs the job\n"
     "job.xml: no findings, 2 warnings\n",
     0},

    // Names outside the slot are never deleted by the wrapper; an output archive there and a
    // fraction-done file that is one of the wrapper's own are refused.
    {"NamesOutsideTheSlotAndTheWrappersOwnFiles",
     job(std::string(kApp) +
         "    <fraction_done_filename>../progress</fraction_done_filename>\n"
         "  </task>\n" +
         kApp +
         "    <fraction_done_filename>/tmp/p/progress</fraction_done_filename>\n"
         "  </task>\n" +
         kApp +
         "    <fraction_done_filename>wrapper_checkpoint.txt"
         "</fraction_done_filename>\n  </task>\n" +
         kApp + "    <fraction_done_filename>./job.xml</fraction_done_filename>\n  </task>\n" + kApp +
         "    <fraction_done_filename>init_data.xml</fraction_done_filename>\n  </task>\n" + kApp +
         "    <fraction_done_filename>vorna_lockfile</fraction_done_filename>\n  </task>\n" + kApp +
         "    <fraction_done_filename>data/progress</fraction_done_filename>\n  </task>\n"
         "  <unzip_input>\n    <zipfilename>/projects/shared/in.zip</zipfilename>\n"
         "    <zipfilename>work/../../in.zip</zipfilename>\n    <zipfilename>in.zip</zipfilename>\n"
         "  </unzip_input>\n"
         "  <zip_output>\n    <zipfilename>../out.zip</zipfilename>\n    <filename>x</filename>\n"
         "  </zip_output>\n"),
     {},
     "job.xml:4: note: <fraction_done_filename> \"../progress\" is outside the slot: the wrapper "
     "does not delete it when the task starts, so a value left there by an earlier run counts "
     "until the task writes its own\n"
     "job.xml:8: note: <fraction_done_filename> \"/tmp/p/progress\" is outside the slot: the "
     "wrapper does not delete it when the task starts, so a value left there by an earlier run "
     "counts until the task writes its own\n"
     "job.xml:12: <fraction_done_filename> \"wrapper_checkpoint.txt\" is one of the wrapper's own "
     "files; the wrapper refuses the job file and fails the job\n"
     "job.xml:16: <fraction_done_filename> \"./job.xml\" is one of the wrapper's own files; the "
     "wrapper refuses the job file and fails the job\n"
     "job.xml:20: <fraction_done_filename> \"init_data.xml\" is one of the wrapper's own files; "
     "the wrapper refuses the job file and fails the job\n"
     "job.xml:24: <fraction_done_filename> \"vorna_lockfile\" is one of the wrapper's own files; "
     "the wrapper refuses the job file and fails the job\n"
     "job.xml:31: note: input archive \"/projects/shared/in.zip\" is outside the slot: the wrapper "
     "unpacks it but does not delete it, so a restart unpacks it again over the files it brought\n"
     "job.xml:32: note: input archive \"work/../../in.zip\" is outside the slot: the wrapper "
     "unpacks it but does not delete it, so a restart unpacks it again over the files it brought\n"
     "job.xml:36: output archive \"../out.zip\" is outside the slot; the wrapper refuses the job "
     "file and fails the job\n"
     "job.xml: 5 findings\n",
     1},

    // A soft-link file at the output archive's name that leads outside the slot and the project
    // directory makes the wrapper refuse the job file; one into the project directory is fine.
    {"OutputArchiveLinkedOutside",
     job(std::string(kApp) + "  </task>\n  <zip_output>\n    <zipfilename>away.zip</zipfilename>\n"
                             "    <filename>^out</filename>\n  </zip_output>\n  <zip_output>\n"
                             "    <zipfilename>kept.zip</zipfilename>\n  </zip_output>\n"),
     {"--slot", "@/slot", "--project-dir", "@/project"},
     "job.xml:3: warning: application \"worker\" is a script (\"#!/bin/sh\") and the task is not "
     "<multi_process/>: a suspend stops only its first process, and the programs it may start keep "
     "running. <multi_process/> in the task makes a suspend reach them all, does no harm to a "
     "program that starts none, and silences this warning\n"
     "job.xml:6: output archive \"away.zip\" leads outside the slot and the project directory (to "
     "\"@/away/result.zip\"); the wrapper refuses the job file and fails the job\n"
     "job.xml:10: <zipfilename> of the output archive is given again (first at line 6); the last one "
     "counts\n"
     "job.xml: 2 findings, 1 warning\n",
     1},

    // In a slot where the wrapper has run, the input archives it unpacked are gone by design;
    // one outside the slot is never deleted, so its absence is still a finding.
    {"InputArchivesGoneAfterARun",
     job("  <unzip_input>\n    <zipfilename>in.zip</zipfilename>\n"
         "    <zipfilename>/nowhere/in.zip</zipfilename>\n  </unzip_input>\n"
         "  <task>\n    <application>packed_tool</application><multi_process/>\n  </task>\n"),
     {"--slot", "@/ran"},
     "job.xml:1: note: the slot's wrapper_checkpoint.txt counts 0 of 1 tasks done, with 0.0 s of CPU "
     "time: a start resumes at task 1 (packed_tool)\n"
     "job.xml:3: note: input archive \"in.zip\" is not in the slot, which a run has used (it "
     "holds wrapper_checkpoint.txt): the wrapper deletes an archive's name once it has unpacked "
     "it, and a restart does not unpack it again\n"
     "job.xml:4: note: input archive \"/nowhere/in.zip\" is outside the slot: the wrapper unpacks "
     "it but does not delete it, so a restart unpacks it again over the files it brought\n"
     "job.xml:4: input archive \"/nowhere/in.zip\" is not in the slot (/nowhere/in.zip); the "
     "wrapper skips it without a word\n"
     "job.xml: 1 finding\n",
     1},

    // The output archive is one of the wrapper's files too, wherever <zip_output> stands; a
    // daemon's fraction-done name is refused like a task's.
    {"FractionDoneNamedAfterTheOutputArchive",
     job(std::string(kApp) +
         "    <fraction_done_filename>./results.zip</fraction_done_filename>\n"
         "  </task>\n" +
         kApp +
         "    <daemon/>\n"
         "    <fraction_done_filename>stderr.txt</fraction_done_filename>\n  </task>\n" +
         kApp +
         "    <fraction_done_filename>results.zip.part</fraction_done_filename>\n  </task>\n"
         "  <zip_output>\n    <zipfilename>results.zip</zipfilename>\n    <filename>x</filename>\n"
         "  </zip_output>\n"),
     {},
     "job.xml:4: <fraction_done_filename> \"./results.zip\" is one of the wrapper's own files; the "
     "wrapper refuses the job file and fails the job\n"
     "job.xml:9: <fraction_done_filename> has no effect on a daemon\n"
     "job.xml:9: <fraction_done_filename> \"stderr.txt\" is one of the wrapper's own files; the "
     "wrapper refuses the job file and fails the job\n"
     "job.xml: 3 findings\n",
     1},

    // Without a slot a logical name is a file of that name in the project directory, and
    // $PROJECT_DIR in an application is that directory.
    {"FilesMissingInTheProjectDirectory",
     job("  <task>\n    <application>worker.sh</application><multi_process/>\n  </task>\n"
         "  <task>\n    <application>$PROJECT_DIR/bin/tool</application><multi_process/>\n  </task>\n"
         "  <task>\n    <application>$PROJECT_DIR/bin/none</application>\n  </task>\n"
         "  <task>\n    <application>worker</application>\n  </task>\n"),
     {"--project-dir", "@/project"},
     "job.xml:6: note: <application> is the program \"@/project/bin/tool\"\n"
     "job.xml:9: note: <application> is the program \"@/project/bin/none\"\n"
     "job.xml:9: application \"$PROJECT_DIR/bin/none\" does not exist in the project directory "
     "(@/project/bin/none); the wrapper stops with exit status 1 before it unpacks the input "
     "archives; did you mean \"tool\"?\n"
     "job.xml:12: application \"worker\" is not in the project directory (@/project/worker); the "
     "wrapper stops with exit status 1; did you mean \"worker.sh\"?\n"
     "job.xml: 2 findings\n",
     1},

    {"MacrosLeftAndTheirExpansion",
     job(std::string(kApp) +
         "    <command_line>-t $NTHREADS -g $GPU_DEVICE_NUM -d $PROJECT_DIR"
         "</command_line>\n    <setenv>HOME=$HOME</setenv>\n    <setenv>N=$NTHREAD</setenv>\n"
         "    <stdout_filename>$PROJECT_DIR/out</stdout_filename>\n  </task>\n"),
     {"--nthreads", "4"},
     "job.xml:4: <command_line> keeps $GPU_DEVICE_NUM as written: no GPU device is given "
     "(--device, or gpu_device_num in the init data)\n"
     "job.xml:4: note: <command_line> expands to \"-t 4 -g $GPU_DEVICE_NUM -d .\"\n"
     "job.xml:5: <setenv> keeps $HOME as written: the wrapper replaces only $PROJECT_DIR, "
     "$NTHREADS and $GPU_DEVICE_NUM, and no shell sees the text\n"
     "job.xml:6: <setenv> keeps $NTHREAD as written: the wrapper replaces only $PROJECT_DIR, "
     "$NTHREADS and $GPU_DEVICE_NUM, and no shell sees the text; did you mean $NTHREADS?\n"
     "job.xml:7: <stdout_filename> takes no macros; the name is used as written\n"
     "job.xml: 4 findings\n",
     1},

    // The init data's GPU overrides --device, as in the wrapper; its project directory is
    // $PROJECT_DIR.
    {"MacrosFromTheInitData",
     job(std::string(kApp) + "    <command_line>-g $GPU_DEVICE_NUM -d $PROJECT_DIR</command_line>\n"
                             "    <exec_dir>$PROJECT_DIR</exec_dir>\n  </task>\n"),
     {"--device", "3", "--init-data", "@/init_data.xml"},
     "job.xml:4: note: <command_line> expands to \"-g 1 -d /projects/p\"\n"
     "job.xml:5: note: <exec_dir> expands to \"/projects/p\"\n"
     "job.xml: no findings\n",
     0},

    {"WeightsThatAddUpToZero",
     job(std::string(kApp) + "    <weight>0</weight>\n  </task>\n" + kApp +
         "    <weight>0.0</weight>\n  </task>\n" + kApp + "    <daemon/>\n  </task>\n"),
     {},
     "job.xml:2: the weights of the tasks add up to 0; the wrapper counts each task as an equal "
     "share of the fraction done\n"
     "job.xml: 1 finding\n",
     1},

    {"DaemonSettingsWithoutEffect",
     job(std::string(kApp) +
         "    <daemon/>\n    <time_limit>60</time_limit>\n"
         "    <fraction_done_filename>fd</fraction_done_filename>\n"
         "    <checkpoint_filename>cp</checkpoint_filename>\n  </task>\n" +
         kApp + "  </task>\n"),
     {},
     "job.xml:5: <time_limit> has no effect on a daemon\n"
     "job.xml:6: <fraction_done_filename> has no effect on a daemon\n"
     "job.xml:7: <checkpoint_filename> has no effect on a daemon\n"
     "job.xml: 3 findings\n",
     1},

    {"TaskSettingsThatMisfire",
     job("  <task>\n    <command_line>-v</command_line>\n    <command_line>-q</command_line>\n"
         "    <time_limit>-1</time_limit>\n    <exec_dir>work</exec_dir>\n"
         "    <fraction_done_filename>progress</fraction_done_filename>\n  </task>\n"),
     {},
     "job.xml:2: the task has no <application>; the wrapper stops with \"application  missing\" "
     "and exit status 1\n"
     "job.xml:4: <command_line> is given again (first at line 3); the last one counts\n"
     "job.xml:5: a negative <time_limit> ends the task at its first poll, and it counts as done\n"
     "job.xml:7: <fraction_done_filename> \"progress\" is looked for in the slot directory, not in "
     "<exec_dir> \"work\" where the task runs\n"
     "job.xml: 4 findings\n",
     1},

    {"DocumentThatIsNoJob",
     "<?xml version=\"1.0\"?>\n<job>\n</job>\n",
     {},
     "job.xml:2: the document starts with <job>, not <job_desc>; the wrapper cannot read the job "
     "and fails it (-112)\n"
     "job.xml: 1 finding\n",
     1},

    {"TextBeforeTheJob",
     "hello\n<job_desc>\n</job_desc>\n",
     {},
     "job.xml:1: text before <job_desc>: \"hello\"; the wrapper cannot read the job and fails it (-112)\n"
     "job.xml: 1 finding\n",
     1},

    {"EmptyFile",
     "\n\n",
     {},
     "job.xml:1: the file holds no <job_desc> element; the wrapper fails the job (-112)\n"
     "job.xml: 1 finding\n",
     1},

    {"EverythingAfterTheJobIsIgnored",
     job(std::string(kApp) + "  </task>\n") + "<task>\n</task>\n",
     {},
     "job.xml:6: what follows </job_desc> is never read by the wrapper\n"
     "job.xml: 1 finding\n",
     1},

    {"JobWithoutTasks",
     job("  <task/>\n"),
     {},
     "job.xml:1: the job has no task; the wrapper finishes at once\n"
     "job.xml:2: <task/> is empty; the wrapper passes over it\n"
     "job.xml: 2 findings\n",
     1},

    {"AttributesAndTheSlashInThem",
     job("  <task name=\"a/b\">\n    <application>worker</application>\n  </task>\n"),
     {},
     "job.xml:1: the job has no task; the wrapper finishes at once\n"
     "job.xml:2: attributes are ignored: <task name=\"a/b\">; the \"/\" in them makes the wrapper "
     "read <task/>\n"
     "job.xml:2: <task/> is empty; the wrapper passes over it\n"
     "job.xml:3: <application> belongs inside <task>, not in <job_desc>, where the wrapper passes "
     "over it\n"
     "job.xml:4: </task> closes nothing in <job_desc> and is passed over\n"
     "job.xml: 5 findings\n",
     1},

    // The confine element: its children by the wrapper's table, and each allow_write directory
    // looked for (relative ones below the slot) and refused when it would undo the confinement.
    {"ConfineCleanAndEmpty",
     job(std::string(kApp) +
         "    <multi_process/>\n  </task>\n  <confine>\n    <allow_write>work</allow_write>\n"
         "    <allow_write>/tmp</allow_write>\n    <allow_network/>\n  </confine>\n"),
     {"--slot", "@/slot"},
     "job.xml: no findings\n",
     0},

    {"ConfineMisspelledAndUndoingPaths",
     job(std::string(kApp) +
         "    <multi_process/>\n  </task>\n  <confine>\n    <allow_writes>x</allow_writes>\n"
         "    <allow_network/>\n    <allow_write>/</allow_write>\n"
         "    <allow_write>/home/volunteer/</allow_write>\n    <allow_write>/root</allow_write>\n"
         "    <allow_write>~/cache</allow_write>\n    <allow_write>missing</allow_write>\n"
         "    <allow_write>input.dat</allow_write>\n    <allow_write>/nonexistent-vorna</allow_write>\n"
         "  </confine>\n  <confine/>\n  <confin/>\n"),
     {"--slot", "@/slot"},
     "job.xml:7: unknown element <allow_writes> in <confine> is passed over; did you mean allow_write?\n"
     "job.xml:9: <allow_write> / opens the whole file system to writing: nothing of the files is confined\n"
     "job.xml:10: <allow_write> \"/home/volunteer/\" is a home directory or holds one: the job could write "
     "into "
     "the volunteer's files\n"
     "job.xml:11: <allow_write> \"/root\" is a home directory or holds one: the job could write into the "
     "volunteer's files\n"
     "job.xml:12: <allow_write> \"~/cache\": the wrapper replaces neither ~ nor $HOME; the path is taken as "
     "written, below the slot\n"
     "job.xml:13: <allow_write> directory \"@/slot/missing\" does not exist; the wrapper logs it and writing "
     "there stays refused\n"
     "job.xml:14: <allow_write> \"@/slot/input.dat\" is not a directory; the wrapper logs it and writing "
     "there "
     "stays refused\n"
     "job.xml:15: <allow_write> directory \"/nonexistent-vorna\" does not exist; the wrapper logs it and "
     "writing "
     "there stays refused\n"
     "job.xml:17: note: <confine> is given again (first at line 6); the wrapper reads both, each allow_write "
     "adding to the others\n"
     "job.xml:18: unknown element <confin> in <job_desc> is passed over; did you mean confine?\n"
     "job.xml: 9 findings\n",
     1},

    {"ItemTooLongForTheScanner",
     "<job_desc>\n" + std::string(5000, 'x') + "\n</job_desc>\n",
     {},
     "job.xml:1: <job_desc> is never closed; the wrapper fails the job (-112)\n"
     "job.xml:2: this item is longer than the wrapper reads (4095 characters); it stops reading here\n"
     "job.xml: 2 findings\n",
     1},

    {"NulByteEndsTheInput",
     "<job_desc>\n  <task>\n    <application>worker</application>\n" + std::string(1, '\0') +
         "  </task>\n</job_desc>\n",
     {},
     "job.xml:1: <job_desc> is never closed; the wrapper fails the job (-112)\n"
     "job.xml:2: <task> is never closed; the wrapper drops the task and fails the job (-112)\n"
     "job.xml:4: a NUL byte here ends the wrapper's reading of the file\n"
     "job.xml: 3 findings\n",
     1},
};

// Runs the checker as a process of its own, so that option parsing, the text of the report and the
// exit status are tested together. SetUp has laid out the common files by now; what is added here
// are two broken archives, the init data and the row's job.
TEST_P(JobCheck, ReportsExactlyTheseFindings) {
  const CHECK_CASE& c = GetParam();
  // InputArchivesThatAreNoZip names this file and cut.zip. The two are broken in different places
  // and have different messages: here there is no end record to be found, hence "no ZIP central
  // directory".
  dir_.write("slot/text.zip", "This text has no ZIP directory at its end, only words.\n");
  // The end record of a real archive, without the directory it points at.
  const std::string zip = dir_.read("project/in.zip");
  // The substr below starts at the size minus 22. For a shorter text the unsigned subtraction
  // would wrap round and substr would throw, so the assertion ends the test first.
  ASSERT_GT(zip.size(), 22u);
  // 22 bytes is the length of a ZIP end record that carries no archive comment, and it stands at
  // the very end of the file. The copy still states the size and place of the central directory,
  // but those bytes are gone, so the checker reports the directory as cut short.
  dir_.write("slot/cut.zip", zip.substr(zip.size() - 22));
  // The job file goes beside the slot and not into it; the slot comes into play through the --slot
  // option of a row.
  dir_.write("job.xml", c.job);
  // The file is there for each row but counts where --init-data names it:
  // MacrosLeftAndTheirExpansion does not pass that option and expects $GPU_DEVICE_NUM to stay as
  // written. In MacrosFromTheInitData the device 1 from here wins over --device 3, and
  // $PROJECT_DIR becomes /projects/p.
  dir_.write("init_data.xml",
             "<app_init_data>\n<project_dir>/projects/p</project_dir>\n"
             "<gpu_device_num>1</gpu_device_num>\n</app_init_data>\n");
  std::vector<std::string> argv{binary_path("tools/jobcheck/vorna_jobcheck")};
  for (const std::string& a : c.args) argv.push_back(expand(a));
  // The job file comes last and by its bare name. The program's working directory is the row's
  // directory, so the reports begin with "job.xml:" and need no path in front of it.
  argv.push_back("job.xml");
  std::string output;
  int status = run_tool(argv, dir_.path(), &output);
  // An EXPECT, so a wrong report does not keep the exit status from being compared as well.
  EXPECT_EQ(output, expand(c.report));
  EXPECT_EQ(status, c.status) << output;
}

INSTANTIATE_TEST_SUITE_P(Cases, JobCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CHECK_CASE>& info) {
                           // Takes the place of googletest's running number, so a failure reads
                           // Cases/JobCheck.ReportsExactlyTheseFindings/EmptyFile, and a single
                           // row can be picked with --gtest_filter.
                           return std::string(info.param.name);
                         });

// The client puts job.xml into the slot as a soft-link file; the checker reads the file it names,
// as the wrapper does: an absolute name, or a relative one from the slot (with --slot) or from
// the soft-link file's directory. The findings name the file read and its lines.
TEST(JobCheckProgram, FollowsASoftLinkFileGivenAsTheJobFile) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("slot").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("project").c_str(), 0755), 0);
  // The one misspelt element gives two findings: tsk is unknown, and since it is passed over, the
  // job is left without a task. The findings stay the same however the file is reached; the path
  // in front of them is what changes.
  dir.write("project/job_1.xml", "<job_desc>\n  <tsk/>\n</job_desc>\n");
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  // Builds the expected findings for the path under which the checker opened the job file. The
  // path stands in front of each finding and of the summary, so a link that is resolved from the
  // wrong directory shows in the output.
  auto report = [](const std::string& file) {
    return file + ":1: the job has no task; the wrapper finishes at once\n" + file +
           ":2: unknown element <tsk> in <job_desc> is passed over; did you mean task?\n" + file +
           ": 2 findings\n";
  };
  // An absolute link is used as it is. A relative one is joined to its base without being tidied:
  // slot and ../project/job_1.xml give slot/../project/job_1.xml, and with an absolute --slot the
  // joined path is absolute too. The third row has no --slot, so the directory of slot/job.xml is
  // the base. In the last row the target is missing, and the message names both the target and the
  // soft-link file.
  struct {
    std::string link;
    std::vector<std::string> args;
    std::string output;
    int status;
  } rows[] = {
      {dir.file("project/job_1.xml"),
       {"--slot", "slot", "slot/job.xml"},
       "slot/job.xml: note: a soft-link file; the wrapper reads the job file " +
           dir.file("project/job_1.xml") + "\n" + report(dir.file("project/job_1.xml")),
       1},
      {"../project/job_1.xml",
       {"--slot", dir.file("slot"), "slot/job.xml"},
       "slot/job.xml: note: a soft-link file; the wrapper reads the job file " +
           dir.file("slot/../project/job_1.xml") + "\n" + report(dir.file("slot/../project/job_1.xml")),
       1},
      {"../project/job_1.xml",
       {"slot/job.xml"},
       "slot/job.xml: note: a soft-link file; the wrapper reads the job file slot/../project/job_1.xml\n" +
           report("slot/../project/job_1.xml"),
       1},
      {"../project/none.xml",
       {"--slot", "slot", "slot/job.xml"},
       "vorna_jobcheck: cannot read slot/../project/none.xml (named by the soft-link file "
       "slot/job.xml)\n",
       2},
  };
  for (const auto& row : rows) {
    // Written anew in each round over the one before, while project/job_1.xml stays the same, so
    // the link and the options are what differs between rows.
    dir.write("slot/job.xml", "<soft_link>" + row.link + "</soft_link>\n");
    std::vector<std::string> argv{checker};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string output;
    // The relative names in the rows, slot and slot/job.xml, are resolved from dir.path(), which
    // is the program's working directory here.
    EXPECT_EQ(run_tool(argv, dir.path(), &output), row.status) << row.link;
    EXPECT_EQ(output, row.output);
  }
}

// The mistakes job authors make, each a job folder of its own checked as the emulator would run
// it (--project-dir), or a slot with a checkpoint file (--slot): a script without its "#!" line,
// shell syntax in the command line, a misspelt absolute program, a name without its extension,
// a single-process script without multi_process (a warning only), and checkpoint files that the
// wrapper rejects or starts over from.
TEST(JobCheckProgram, CarelessJobFiles) {
  // A file to put into the row's folder. The mode counts: the scripts in these rows have 0755, so
  // that the checker gets past the question whether they can be executed and reaches the mistake
  // that the row is about.
  struct FILE_IN_DIR {
    const char* name;
    const char* text;
    int mode;
  };
  // One folder and the report expected on it. job.xml is not among the files, because the loop
  // below builds it from the tasks.
  struct ROW {
    const char* name;
    std::vector<FILE_IN_DIR> files;  // in the job folder (which is the slot with "--slot")
    std::string tasks;               // the tasks of job.xml
    // Either option gets the row's own directory as its value. With --project-dir the directory is
    // where application names are looked for; with --slot it is the slot, and the
    // wrapper_checkpoint.txt in it is held against the job's tasks.
    const char* option;              // "--project-dir" or "--slot"
    // The loop below adds "job.xml:" in front of the first line; further lines have to carry the
    // prefix themselves. As in the table of JobCheck, "@" stands for the directory.
    std::string report;              // after "job.xml:"
    int status;
  };
  const std::string multi = "<multi_process/>";
  // The second parameter is multi_process unless a row says otherwise, which keeps the warning
  // about scripts out of the rows that test something else. The default is spelled out because a
  // default argument cannot use the local variable multi. The row for the single-process script
  // passes an empty text to get that warning.
  auto task = [&](const std::string& app, const std::string& rest = "<multi_process/>") {
    return "  <task><application>" + app + "</application>" + rest + "</task>\n";
  };
  // The checkpoint rows show how the file is read: "1 3.98 7.0 0.5" gives 1 of 2 tasks done, 4.0 s
  // after rounding and a start at task 2, and a fourth number is allowed. Commas or a negative
  // number mean that it is no checkpoint, and a count of 5 is too large for 3 tasks. The row for
  // /usr/bin/sortt looks at the host itself, so it relies on a sort in /usr/bin and on there being
  // no sortt.
  const ROW rows[] = {
      {"a script without #!",
       {{"run.sh", "echo hello\n", 0755}},
       task("run.sh"),
       "--project-dir",
       "2: application \"run.sh\" (@/run.sh) has no \"#!\" line and is no program of this machine: the task "
       "fails with exit code 108 (\"execv() failed: Exec format error\"); begin a script with a line such as "
       "#!/bin/sh\njob.xml: 1 finding\n",
       1},
      {"shell syntax in the command line",
       {{"run.sh", "#!/bin/sh\n", 0755}},
       task("run.sh", multi + "<command_line>data.txt &gt; out.txt</command_line>") +
           task("run.sh", multi + "<command_line>a.txt | gzip</command_line>") +
           task("run.sh", multi + "<command_line>x; y</command_line>") +
           task("run.sh", multi + "<command_line>make &amp;&amp; make check</command_line>") +
           task("run.sh", multi + "<command_line>*.txt</command_line>") +
           task("run.sh", multi + "<command_line>$(cat list)</command_line>") +
           task("run.sh", multi + "<command_line>--sep '|' \"a &gt; b\"</command_line>"),
       "--project-dir",
       [] {
         // Puts together the six warnings, which differ in their line number and token. The row
         // has seven tasks: in the last one the pipe and the redirection stand inside quotes,
         // where they are plain text of an argument, so no seventh warning is expected.
         std::string r;
         // In the order of the tasks above. The redirection and the double ampersand are escaped
         // in the job file, as XML requires, and the warning shows them decoded. The last token
         // opens a command substitution; it is reported as shell syntax and not as a macro left
         // unexpanded.
         const char* tokens[] = {">", "|", ";", "&&", "*", "$("};
         for (int i = 0; i < 6; ++i) {
           r += std::string(i ? "job.xml:" : "") + std::to_string(i + 2) +
                ": warning: <command_line> holds \"" + tokens[i] +
                "\", which only a shell understands, and no shell reads the command line: the program gets "
                "it as an argument. To redirect, pipe, chain or expand, make <application> a script that "
                "does it (#!/bin/sh, then the command as a shell would read it); <stdout_filename> and "
                "<stdin_filename> redirect without one\n";
         }
         // Warnings alone do not make a finding, so the summary says "no findings" and the row
         // expects status 0.
         return r + "job.xml: no findings, 6 warnings\n";
       }(),
       0},
      {"a misspelt absolute program",
       {},
       task("/usr/bin/sortt"),
       "--project-dir",
       "2: note: <application> \"/usr/bin/sortt\" is an absolute path, used as it is: the program must be "
       "there on every host that runs the job\njob.xml:2: application \"/usr/bin/sortt\" does not exist on "
       "this host (/usr/bin/sortt); the wrapper stops with exit status 1 before it unpacks the input "
       "archives; did you mean \"sort\"?\njob.xml: 1 finding\n",
       1},
      {"a name without its extension",
       {{"mc_pi.py", "#!/usr/bin/env python3\n", 0755}},
       task("mc_pi"),
       "--project-dir",
       "2: application \"mc_pi\" is not in the project directory (@/mc_pi); the wrapper stops with exit "
       "status 1; did you mean \"mc_pi.py\"?\njob.xml: 1 finding\n",
       1},
      {"a single-process script without multi_process",
       {{"run.sh", "#!/bin/sh\necho one\n", 0755}},
       task("run.sh", ""),
       "--project-dir",
       "2: warning: application \"run.sh\" is a script (\"#!/bin/sh\") and the task is not "
       "<multi_process/>: a suspend stops only its first process, and the programs it may start keep "
       "running. <multi_process/> in the task makes a suspend reach them all, does no harm to a program "
       "that starts none, and silences this warning\njob.xml: no findings, 1 warning\n",
       0},
      {"a checkpoint with commas",
       {{"run.sh", "#!/bin/sh\n", 0755}, {"wrapper_checkpoint.txt", "1,3.5,4.0,0.5\n", 0644}},
       task("run.sh") + task("run.sh"),
       "--slot",
       "1: the slot's wrapper_checkpoint.txt holds \"1,3.5,4.0,0.5\", which the wrapper does not read as a "
       "checkpoint (three numbers, none negative): it starts the job over from its first task, and the tasks "
       "done run again\njob.xml: 1 finding\n",
       1},
      {"a checkpoint with a negative time",
       {{"run.sh", "#!/bin/sh\n", 0755}, {"wrapper_checkpoint.txt", "0 -3 2.0\n", 0644}},
       task("run.sh"),
       "--slot",
       "1: the slot's wrapper_checkpoint.txt holds \"0 -3 2.0\", which the wrapper does not read as a "
       "checkpoint (three numbers, none negative): it starts the job over from its first task, and the tasks "
       "done run again\njob.xml: 1 finding\n",
       1},
      {"a checkpoint counting more tasks than the job has",
       {{"run.sh", "#!/bin/sh\n", 0755}, {"wrapper_checkpoint.txt", "5 1.0 2.0\n", 0644}},
       task("run.sh") + task("run.sh") + task("run.sh"),
       "--slot",
       "1: the slot's wrapper_checkpoint.txt counts 5 completed tasks, but the job has 3: the wrapper stops "
       "with exit status 1 (\"Checkpoint file: ntasks_completed too large\")\njob.xml: 1 finding\n",
       1},
      {"a checkpoint to resume from",
       {{"run.sh", "#!/bin/sh\n", 0755}, {"wrapper_checkpoint.txt", "1 3.98 7.0 0.5\n", 0644}},
       task("run.sh") + task("run.sh"),
       "--slot",
       "1: note: the slot's wrapper_checkpoint.txt counts 1 of 2 tasks done, with 4.0 s of CPU time: a start "
       "resumes at task 2 (run.sh)\njob.xml: no findings\n",
       0},
  };
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  for (const ROW& row : rows) {
    // A new directory for each row: a wrapper_checkpoint.txt left over from one row would change
    // the report of the next, and a left-over run.sh could turn a missing program into a found
    // one.
    TempDir dir;
    for (const FILE_IN_DIR& f : row.files) dir.write(f.name, f.text, f.mode);
    // job.xml goes into the same folder as the row's files, so that folder is the job's home, the
    // value of the option and the working directory at once.
    dir.write("job.xml", "<job_desc>\n" + row.tasks + "</job_desc>\n");
    std::string output;
    const int status = run_tool({checker, row.option, dir.path(), "job.xml"}, dir.path(), &output);
    std::string expected = "job.xml:" + row.report;
    // Does here what JobCheck::expand does for the table, which this test cannot use because it
    // has no fixture. After each replacement the search resumes one character past the start of
    // the path just put in.
    for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + 1)) {
      expected.replace(at, 1, dir.path());
    }
    EXPECT_EQ(expected, output) << row.name;
    EXPECT_EQ(row.status, status) << row.name;
  }
}

// A job folder that names its programs by logical names lists them in "emulator_links"; with
// --project-dir the checker looks for each listed name as its file, as the emulator links it, and
// a line that is not NAME=FILE stops the check as it stops the emulator.
TEST(JobCheckProgram, ReadsTheProjectDirectorysLinkList) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("job").c_str(), 0755), 0);
  dir.write("job/run.sh", "#!/bin/sh\nexit 0\n", 0755);
  dir.write("job/job.xml",
            job("  <task>\n    <application>run</application>\n    <multi_process/>\n  </task>\n"
                "  <task>\n    <application>lost</application>\n  </task>\n"));
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  std::string output;
  // The comment line and the blank line are passed over. run leads to run.sh and raises nothing.
  // lost leads to lost.sh, which is absent, and the report names that file and not one called
  // lost. Its path is job/lost.sh because --project-dir was given as a relative name.
  dir.write("job/emulator_links", "# names of job.xml\n\nrun=run.sh\nlost=lost.sh\n");
  EXPECT_EQ(run_tool({checker, "--project-dir", "job", "job/job.xml"}, dir.path(), &output), 1);
  EXPECT_EQ(output,
            "job/job.xml:7: application \"lost\" is not in the project directory (job/lost.sh); the wrapper "
            "stops with exit status 1\njob/job.xml: 1 finding\n");
  // The second line has no equals sign. The check ends with status 2 and this one message; no
  // finding about the job is printed, not even one for lost, which the list no longer mentions.
  dir.write("job/emulator_links", "run=run.sh\nrun.sh\n");
  EXPECT_EQ(run_tool({checker, "--project-dir", "job", "job/job.xml"}, dir.path(), &output), 2);
  EXPECT_EQ(output, "vorna_jobcheck: job/emulator_links line 2: not NAME=FILE: run.sh\n");
}

// A file that cannot be read, an unreadable init data file and a wrong command line end with
// status 2 and a message on standard error; --help with 0 and the usage.
TEST(JobCheckProgram, StatusTwoWhenNothingCanBeChecked) {
  TempDir dir;
  dir.write("job.xml", "<job_desc>\n</job_desc>\n");
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  // A file that cannot be used gets a message that names it; a wrong command line gets its message
  // and a pointer to --help. The name "." exists but is a directory, so it cannot be read as a
  // job. The second init data row passes job.xml, which can be read but is no init data, so it
  // yields a parse error with its code in place of a read error.
  struct {
    std::vector<std::string> args;
    std::string output;
  } rows[] = {
      {{"absent.xml"}, "vorna_jobcheck: cannot read absent.xml\n"},
      {{"."}, "vorna_jobcheck: cannot read .\n"},
      {{"--init-data", "absent.xml", "job.xml"},
       "vorna_jobcheck: cannot read the init data file absent.xml\n"},
      {{"--init-data", "job.xml", "job.xml"},
       "vorna_jobcheck: cannot parse the init data file job.xml (-112)\n"},
      {{}, "vorna_jobcheck: no job file given\nTry 'vorna_jobcheck --help'.\n"},
      {{"--slot"}, "vorna_jobcheck: --slot needs a value\nTry 'vorna_jobcheck --help'.\n"},
      {{"--verbose", "job.xml"}, "vorna_jobcheck: unknown option --verbose\nTry 'vorna_jobcheck --help'.\n"},
      {{"job.xml", "job.xml"},
       "vorna_jobcheck: more than one job file given\nTry 'vorna_jobcheck --help'.\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv{checker};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // The messages appear on standard error and are still found here, so run_tool has to collect
    // that stream as well as standard output.
    std::string output;
    EXPECT_EQ(run_tool(argv, dir.path(), &output), 2) << row.output;
    EXPECT_EQ(output, row.output);
  }
  std::string usage;
  EXPECT_EQ(run_tool({checker, "--help"}, dir.path(), &usage), 0);
  // rfind with position 0 tries the start of the text and nothing further, so this tests for a
  // prefix; the rest of the usage may change without breaking the test.
  EXPECT_EQ(usage.rfind("Usage: vorna_jobcheck [options] JOB_XML\n", 0), 0u) << usage;
}

// A value that each reader of a child takes.
std::string value_of(const ELEMENT_DESC& e) {
  // 7 differs from what a task holds by default (weight and priority are 1 and time_limit is 0, as
  // NumbersAndFlagsThatDoNotConvert shows), so KnowsTheTaskElementsThatTheWrapperReads can see
  // that the value was taken. A numeric element whose default is 7 would need another value here.
  if (e.kind == ELEMENT_VALUE::DOUBLE || e.kind == ELEMENT_VALUE::INT) return "7";
  // A flag element accepts 1, and "v" is not empty, so it can be told from a string that was left
  // unset.
  return e.kind == ELEMENT_VALUE::BOOL ? "1" : "v";
}

// Whether two members of row e's kind hold the same value.
bool same_value(const ELEMENT_DESC& e, const void* a, const void* b) {
  // The pointers carry no type; the row's kind says what they point at. The kind in the table and
  // the type of the member have to agree, because reading through a pointer of another type is
  // undefined behaviour.
  switch (e.kind) {
    case ELEMENT_VALUE::STRING:
    case ELEMENT_VALUE::TEXT:
      // An element that may repeat collects its texts in a vector of strings, while one that may
      // not has a single string, where the last occurrence counts. The flag therefore decides
      // which of the two casts is valid.
      if (e.repeats) {
        return *static_cast<const std::vector<std::string>*>(a) ==
               *static_cast<const std::vector<std::string>*>(b);
      }
      return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
    case ELEMENT_VALUE::DOUBLE:
      // Comparing doubles exactly works here, because both sides come either from the same default
      // or from a plain 7, which a double holds without rounding.
      return *static_cast<const double*>(a) == *static_cast<const double*>(b);
    case ELEMENT_VALUE::INT:
      return *static_cast<const int*>(a) == *static_cast<const int*>(b);
    case ELEMENT_VALUE::BOOL:
      return *static_cast<const bool*>(a) == *static_cast<const bool*>(b);
    // A container has no single value to compare, so two of them count as the same. If
    // task_elements() gained a container row, that row would look as if the wrapper had not taken
    // it, and the test below would fail.
    case ELEMENT_VALUE::CONTAINER:
      break;
  }
  return true;
}

// The checker knows every child of job_desc, unzip_input and zip_output that the wrapper's
// readers take, from their tables, and a name outside a table as unknown there.
TEST(JobCheckProgram, KnowsTheArchiveAndJobElementsThatTheWrapperReads) {
  TempDir dir;
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  // One of the wrapper's tables together with the place in a job file where its elements belong.
  // Since the names come from the tables, an element added to one of them is tested here without a
  // change to this code.
  struct LEVEL {
    std::vector<ELEMENT_DESC> children;
    std::string open, close;  // around the child
  };
  // The first level has nothing to open or close, because the loop writes job_desc around each job
  // anyway. The other three wrap the child in the element whose table is being tried.
  const LEVEL levels[] = {
      {job_desc_elements().descs(), "", ""},
      {unzip_input_elements().descs(), "<unzip_input>", "</unzip_input>"},
      {zip_output_elements().descs(), "<zip_output>", "</zip_output>"},
      {confine_elements().descs(), "<confine>", "</confine>"},
  };
  for (const LEVEL& level : levels) {
    std::vector<ELEMENT_DESC> children = level.children;
    // A control row, added to a copy of the table: a misspelt name that the checker has to call
    // unknown at each level. Without it, a checker that accepted everything would pass this test.
    children.push_back({"zipfilenam", ELEMENT_VALUE::STRING, 0, false, false, 0, false});
    for (const ELEMENT_DESC& e : children) {
      const bool known = std::string(e.name) != "zipfilenam";
      // A container takes elements and no text, so it is written as an empty pair of tags; the
      // other kinds get a value that their reader accepts, which keeps a complaint about the value
      // out of the way.
      const std::string child = e.kind == ELEMENT_VALUE::CONTAINER
                                    ? "<" + std::string(e.name) + "></" + e.name + ">"
                                    : "<" + std::string(e.name) + ">" + value_of(e) + "</" + e.name + ">";
      // The task after the child gives the job a program to run at each level. With neither --slot
      // nor --project-dir on the command line, the program a is not looked for on disk.
      dir.write("job.xml", "<job_desc>\n  " + level.open + child + level.close +
                               "\n  <task><application>a</application></task>\n</job_desc>\n");
      std::string output;
      // The exit status is not looked at. Some of these small jobs earn other findings, such as an
      // unzip_input that names no zipfilename, and the test asks about one message alone.
      run_tool({checker, "job.xml"}, dir.path(), &output);
      // One comparison covers both directions: a name from the table must not be called unknown,
      // and the control name must be. On failure the level, the name and the whole report are
      // shown.
      EXPECT_EQ(!known, output.find("unknown element <" + std::string(e.name) + ">") != std::string::npos)
          << level.open << e.name << "\n"
          << output;
    }
  }
}

// The wrapper's parse and the checker read the task element by one table: each element in it is
// taken by TASK::parse and known to the checker, given twice it is reported exactly when it does
// not repeat, and a name outside the table is neither taken nor known.
TEST(JobCheckProgram, KnowsTheTaskElementsThatTheWrapperReads) {
  TempDir dir;
  const std::string checker = binary_path("tools/jobcheck/vorna_jobcheck");
  // What is expected of one element. known and repeats are held against two programs in turn: what
  // TASK::parse stores, and what the checker prints.
  struct ROW {
    std::string name;
    std::string value;
    bool known;
    bool repeats;
  };
  std::vector<ROW> rows;
  for (const ELEMENT_DESC& e : task_elements()) rows.push_back({e.name, value_of(e), true, e.repeats});
  // The control row: a misspelt name that is in no table, expected to change nothing in the task
  // and to be reported as unknown.
  rows.push_back({"applicaton", "v", false, false});
  for (const ROW& row : rows) {
    const std::string child = "<" + row.name + ">" + row.value + "</" + row.name + ">";
    // The parse: the element changes the record from what a task without it holds.
    auto parse = [](const std::string& body) {
      // The text is a lone task element without a job_desc around it, because TASK::parse is
      // called directly here and reads up to the closing tag of the task.
      const std::string doc = "<task>" + body + "</task>";
      TEXT_IO tio;
      tio.init_read_buffer(doc.c_str());
      XML_READER xp(tio);
      TASK task;
      // Takes the opening task tag off the input, since TASK::parse begins with what stands inside
      // the element. The checks in this lambda are EXPECT and not ASSERT because it returns a
      // value, and a failed ASSERT returns without one, which would not compile.
      EXPECT_FALSE(xp.next_tag());
      EXPECT_EQ(0, task.parse(xp, TASK_MACROS()));
      return task;
    };
    TASK with = parse(child);
    // An empty task read by the same code, not a TASK that was merely constructed, so whatever
    // parse sets in any case is equal on both sides and a difference can come from the child
    // alone.
    TASK without = parse("");
    bool taken = false;
    // Goes over the members of the whole table and not just the one for this row, so the misspelt
    // name is shown to change none of them. With a weight of 7 the member differs from its default
    // of 1, and taken becomes true.
    for (const ELEMENT_FIELD<TASK>& e : task_elements()) taken |= !same_value(e, e.at(with), e.at(without));
    EXPECT_EQ(row.known, taken) << row.name;
    // The checker, with the element given twice.
    dir.write("job.xml",
              "<job_desc>\n  <task>\n    " + child + "\n    " + child + "\n  </task>\n</job_desc>\n");
    std::string output;
    run_tool({checker, "job.xml"}, dir.path(), &output);
    // The report is searched and not compared as a whole, because other findings are to be
    // expected: a task made of two weight elements, for example, has no application.
    EXPECT_EQ(!row.known, output.find("unknown element <" + row.name + ">") != std::string::npos)
        << row.name << "\n"
        << output;
    EXPECT_EQ(
        row.known && !row.repeats,
        output.find("job.xml:4: <" + row.name + "> is given again (first at line 3)") != std::string::npos)
        << row.name << "\n"
        << output;
  }
}

}  // namespace
