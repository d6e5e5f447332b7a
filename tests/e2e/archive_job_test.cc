// Jobs with input and output archives, run end to end: archives made and read back by Info-ZIP
// and Python's zipfile, the initial file list across restarts, a bad pattern at start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::contains;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

// Runs a shell command in the slot; its exit status.
int sh(const WRAPPER_SLOT& slot, const std::string& command) {
  return std::system(("cd '" + slot.path() + "' && " + command).c_str());
}

// The member names of an archive in the slot, sorted, each followed by a blank.
std::string members(const WRAPPER_SLOT& slot, const std::string& archive) {
  std::string out = slot.file("members.txt");
  sh(slot, "unzip -Z1 " + archive + " | sort | tr '\\n' ' ' > '" + out + "'");
  std::string text = slot.read("members.txt");
  std::remove(out.c_str());
  return text;
}

// Makes inputs.zip in the slot with Python's zipfile from (name, data) pairs (a Python list),
// stored with the given method (ZIP_STORED, ZIP_DEFLATED); false when that fails.
bool make_input_archive(const WRAPPER_SLOT& slot, const std::string& members, const std::string& method) {
  return sh(slot, "python3 -c \"import zipfile\nwith zipfile.ZipFile('inputs.zip', 'w', zipfile." + method +
                      ") as z:\n    for n, d in " + members + ": z.writestr(n, d)\"") == 0;
}

// Runs a job that unpacks inputs.zip and then a task that writes never.out.
WRAPPER_RESULT run_unzip_job(WRAPPER_SLOT& slot) {
  slot.write("job.xml", job_xml("<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>" +
                                task_element(prog("append_line.sh"), "never.out x")));
  return slot.run();
}

std::string zip_output(const std::string& patterns) {
  return "<zip_output><zipfilename>results.zip</zipfilename>" + patterns + "</zip_output>";
}

// An input archive made by Info-ZIP, with a subdirectory and an executable script that the
// task runs, is unpacked and its name deleted; the task's new outputs, and only they, arrive
// deflated under bare names in an output archive that unzip and zipfile both accept.
TEST(ArchiveJob, UnpacksInputsAndPacksNewOutputs) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  ASSERT_EQ(
      sh(slot,
         "mkdir -p pack/tools && printf '#!/bin/sh\\nseq 1 2000 > \"$1\"\\n' > pack/tools/make_output.sh"
         " && chmod 755 pack/tools/make_output.sh && printf 'in\\n' > pack/input.dat"
         " && (cd pack && zip -qr ../inputs.zip tools input.dat) && rm -r pack"),
      0);
  slot.write("old.out", "present before the job: stays out of the archive");
  slot.write("job.xml", job_xml("<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>" +
                                task_element(prog("archive_task.sh"), "result.out") +
                                zip_output("<filename>\\.out$</filename><filename>^result</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_FALSE(slot.exists("inputs.zip"));
  EXPECT_TRUE(slot.exists("input.dat"));
  EXPECT_FALSE(slot.exists("temp.zip"));
  ASSERT_TRUE(slot.exists("results.zip"));
  EXPECT_EQ(sh(slot, "unzip -tq results.zip >/dev/null"), 0);
  EXPECT_EQ(members(slot, "results.zip"), "result.out ");
  EXPECT_EQ(
      sh(slot,
         "python3 -c 'import zipfile,sys; i=zipfile.ZipFile(\"results.zip\").getinfo(\"result.out\");"
         " sys.exit(0 if i.compress_type == zipfile.ZIP_DEFLATED and i.compress_size < i.file_size else 1)'"),
      0);
  EXPECT_EQ(sh(slot, "unzip -p results.zip result.out | cmp -s - result.out"), 0);
  // seq 1 2000: 9 lines of 2 bytes, 90 of 3, 900 of 4, 1001 of 5. Both patterns matched it.
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: packed 1 file, 8893 bytes into results.zip\n"))
      << r.stderr_txt;
  EXPECT_FALSE(contains(r.stderr_txt, "matched no file")) << r.stderr_txt;
}

// Patterns that match nothing still give an archive, an empty one; the log says what was
// packed and names each pattern that matched no file, one that matched only a file that was
// there at the first start included.
TEST(ArchiveJob, PatternsThatMatchNothingAreNamed) {
  WRAPPER_SLOT slot;
  slot.write("old.dat", "present before the job");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), "result.txt 12345") +
                                zip_output("<filename>\\.out$</filename><filename>^result</filename>"
                                           "<filename>\\.dat$</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ(members(slot, "results.zip"), "result.txt ");
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: packed 1 file, 6 bytes into results.zip\n")) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: output pattern \\.out$ matched no file\n")) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: output pattern \\.dat$ matched no file\n")) << r.stderr_txt;
  EXPECT_FALSE(contains(r.stderr_txt, "pattern ^result matched")) << r.stderr_txt;

  WRAPPER_SLOT empty;
  empty.write("job.xml", job_xml(task_element(prog("append_line.sh"), "result.txt 1") +
                                 zip_output("<filename>\\.out$</filename>")));
  r = empty.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ(sh(empty,
               "unzip -tq results.zip >/dev/null 2>&1 || python3 -c 'import zipfile; "
               "assert zipfile.ZipFile(\"results.zip\").namelist() == []'"),
            0);
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: packed 0 files, 0 bytes into results.zip\n")) << r.stderr_txt;
  EXPECT_TRUE(contains(r.stderr_txt, " wrapper: output pattern \\.out$ matched no file\n")) << r.stderr_txt;
}

// A misspelt absolute program is missed before the input archives are unpacked: the job stops
// with 1 at once, its archive still packed, the line with its prefix in stderr.txt.
TEST(ArchiveJob, AMissingAbsoluteProgramStopsTheJobBeforeTheArchives) {
  WRAPPER_SLOT slot;
  ASSERT_TRUE(make_input_archive(slot, "[('big.dat', 'x' * 100000)]", "ZIP_DEFLATED"));
  slot.write("job.xml", job_xml("<unzip_input><zipfilename>inputs.zip</zipfilename></unzip_input>" +
                                task_element(prog("append_line.sh"), "first.out x") +
                                task_element("/usr/bin/sortt", "big.dat")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console;
  EXPECT_EQ(1, r.exit_code);
  EXPECT_FALSE(r.has_finish);
  EXPECT_TRUE(slot.exists("inputs.zip"));
  EXPECT_FALSE(slot.exists("big.dat"));
  EXPECT_FALSE(slot.exists("first.out"));  // no task ran
  EXPECT_TRUE(contains(r.stderr_txt, "): application /usr/bin/sortt missing\n")) << r.stderr_txt;
}

// The daemons have ended before the output files are chosen: a daemon's last record, written
// as it acts on SIGTERM, is in the archive, and a scratch file it removes then is not (nor does
// its disappearance fail the packing).
TEST(ArchiveJob, DaemonsHaveEndedBeforeOutputsArePacked) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element(prog("record_daemon.sh"), "", "<daemon/>") +
                                task_element(prog("wait_for_file.sh"), ".daemon_ready") +
                                zip_output("<filename>^out_</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  ASSERT_TRUE(slot.exists("results.zip")) << r.stderr_txt;
  EXPECT_EQ(members(slot, "results.zip"), "out_daemon.log ");
  EXPECT_EQ(sh(slot, "unzip -p results.zip out_daemon.log > unpacked.log"), 0);
  EXPECT_EQ(slot.read("unpacked.log"), "first record\nlast record\n");
  EXPECT_FALSE(contains(r.stderr_txt, "sending SIGKILL")) << r.stderr_txt;
}

// A restart after the first task: the initial list of the first start still holds, so the first
// task's output, written before the restart, is packed with the second's; init_data.xml never is.
TEST(ArchiveJob, RestartKeepsInitialListAndPacksEarlierOutputs) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("initial_file_list", "job.xml\nwrapper_checkpoint.txt\nvorna_mmap_file\n");
  slot.write("wrapper_checkpoint.txt", "1 0.500000 3.000000\n");
  slot.write("one.out", "from the first run");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), "one.out again") +
                                task_element(prog("append_line.sh"), "two.out second") +
                                zip_output("<filename>\\.out$</filename><filename>^init_data</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(r.exit_code, 0) << r.console << r.stderr_txt;
  EXPECT_EQ(slot.read("one.out"), "from the first run");  // the first task did not run again
  EXPECT_EQ(members(slot, "results.zip"), "one.out two.out ");
}

// A lost checkpoint must not record the list again: that would leave earlier outputs out.
TEST(ArchiveJob, LostCheckpointDoesNotRecordListAgain) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("initial_file_list", "job.xml\n");
  slot.write("earlier.out", "an earlier task's output");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), "later.out x") +
                                zip_output("<filename>\\.out$</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited) << r.console << r.stderr_txt;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(slot.read("initial_file_list"), "job.xml\n");
  EXPECT_EQ(members(slot, "results.zip"), "earlier.out later.out ");
}

// An output archive already in place (an earlier run packed it and was then interrupted) is left
// as it is.
TEST(ArchiveJob, ArchiveAlreadyPackedIsKept) {
  WRAPPER_SLOT slot;
  slot.write("results.zip", "packed before");
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), "new.out x") +
                                zip_output("<filename>\\.out$</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(slot.read("results.zip"), "packed before");
}

// A pattern that does not compile stops start-up with the compiler's line and its own, exit 1
// and no finish file.
TEST(ArchiveJob, BadPatternStopsStartUp) {
  WRAPPER_SLOT slot;
  slot.write("job.xml", job_xml(task_element(prog("append_line.sh"), "never.out x") +
                                zip_output("<filename>[a-</filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.console, "REGEXP ERROR: ")) << r.console;
  EXPECT_TRUE(contains(r.console, "re_comp_w() failed: -")) << r.console;
  EXPECT_FALSE(r.has_finish);
  EXPECT_FALSE(slot.exists("never.out"));
}

// A damaged input archive ends start-up with exit 1 before any task runs.
TEST(ArchiveJob, DamagedInputArchiveStopsStartUp) {
  WRAPPER_SLOT slot;
  slot.write("inputs.zip", "PK\x03\x04 but nothing more");
  WRAPPER_RESULT r = run_unzip_job(slot);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.console, "vorna_unzip() error: ")) << r.console;
  EXPECT_FALSE(r.has_finish);
  EXPECT_FALSE(slot.exists("never.out"));
}

// A hostile input archive (a member climbing out of the slot) is refused whole: nothing lands
// beside the slot, and the job does not start.
TEST(ArchiveJob, HostileInputArchiveIsRefused) {
  WRAPPER_SLOT slot;
  ASSERT_TRUE(make_input_archive(slot, "[('fine.txt', 'ok'), ('../escaped.txt', 'out')]", "ZIP_STORED"));
  WRAPPER_RESULT r = run_unzip_job(slot);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(slot.exists("../escaped.txt"));
  EXPECT_FALSE(slot.exists("fine.txt"));
}

// Input archives the wrapper refuses as a whole, before anything of them is written: one holding
// a member that would stand in for the checkpoint (the job would skip its tasks), and ones whose
// members take more than the disk budget of init_data.xml: a 2 KB archive of 2 MiB, and 300
// empty directories, each charged a block and its name. The messages, given before the log
// exists, reach stderr.txt as well, appended to what an earlier run left there.
TEST(ArchiveJob, RefusedInputArchivesStopStartUp) {
  const struct {
    const char* what;
    const char* members;  // Python: (name, data) pairs
    const char* init_data;
    const char* message;
  } cases[] = {
      {"own file", "[('fine.txt', 'ok'), ('wrapper_checkpoint.txt', '9 0 0')]", "",
       "unzip error: member is one of the wrapper's own files (wrapper_checkpoint.txt)\nvorna_unzip() error: "
       "12\n"},
      {"over the disk budget", "[('fine.txt', 'ok'), ('zeros.bin', bytes(2 << 20))]",
       "<rsc_disk_bound>1000000</rsc_disk_bound>",
       "unzip error: archive larger than the disk budget (inputs.zip: 2101265 bytes, budget 1000000 bytes)\n"
       "vorna_unzip() error: 13\n"},
      {"empty directories over the disk budget",
       "[('fine.txt', 'ok')] + [('d%d/' % k, '') for k in range(300)]",
       "<rsc_disk_bound>1000000</rsc_disk_bound>",
       "unzip error: archive larger than the disk budget (inputs.zip: 1233994 bytes, budget 1000000 bytes)\n"
       "vorna_unzip() error: 13\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WRAPPER_SLOT slot;
    slot.connect_client(c.init_data);
    ASSERT_TRUE(make_input_archive(slot, c.members, "ZIP_DEFLATED"));
    slot.write("stderr.txt", "an earlier run's line\n");
    WRAPPER_RESULT r = run_unzip_job(slot);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.console, c.message)) << r.console;
    EXPECT_EQ(r.stderr_txt, std::string("an earlier run's line\n") + c.message);
    EXPECT_FALSE(r.has_finish);
    EXPECT_FALSE(slot.exists("fine.txt"));
    EXPECT_FALSE(slot.exists("wrapper_checkpoint.txt"));
    EXPECT_FALSE(slot.exists("never.out"));
    EXPECT_TRUE(slot.exists("inputs.zip"));
  }
}

// One disk budget for every input archive of a start: of three archives of 900,000 bytes each
// under a budget of 1,000,000, the first is unpacked and the second refused with the total of
// both (220 blocks and the name's 8 bytes each); the task never runs.
TEST(ArchiveJob, InputArchivesShareOneDiskBudget) {
  WRAPPER_SLOT slot;
  slot.connect_client("<rsc_disk_bound>1000000</rsc_disk_bound>");
  ASSERT_EQ(sh(slot,
               "python3 -c \"import zipfile\nfor k in (1, 2, 3):\n"
               "    with zipfile.ZipFile('in%d.zip' % k, 'w', zipfile.ZIP_DEFLATED) as z: "
               "z.writestr('big%d.dat' % k, bytes(900000))\""),
            0);
  slot.write("job.xml",
             job_xml("<unzip_input><zipfilename>in1.zip</zipfilename><zipfilename>in2.zip</zipfilename>"
                     "<zipfilename>in3.zip</zipfilename></unzip_input>" +
                     task_element(prog("append_line.sh"), "never.out x")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(
      contains(r.console,
               "unzip error: archive larger than the disk budget (in2.zip: 1802256 bytes, budget 1000000 "
               "bytes)\nvorna_unzip() error: 13\n"))
      << r.console;
  EXPECT_TRUE(slot.exists("big1.dat"));
  EXPECT_FALSE(slot.exists("big2.dat"));
  EXPECT_FALSE(slot.exists("big3.dat"));
  EXPECT_TRUE(slot.exists("in2.zip"));
  EXPECT_FALSE(slot.exists("never.out"));
}

// An archive that zip wrote from a pipe records its member with a FIFO's mode: the member is
// unpacked as a plain file and the job runs.
TEST(ArchiveJob, MemberZippedFromAPipeIsUnpacked) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  ASSERT_EQ(sh(slot, "echo hello | zip -q - - > inputs.zip"), 0);
  WRAPPER_RESULT r = run_unzip_job(slot);
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_EQ(slot.read("-"), "hello\n");
  EXPECT_TRUE(slot.exists("never.out"));
}

}  // namespace
