// A slot that someone else can write, or that a careless job has left strange: links planted at
// the wrapper's own file names, FIFOs and devices at names it reads, a log it cannot open. The
// real wrapper runs in each; nothing outside the slot may change, nothing may block it, and it
// never runs a job it cannot report on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/owned_segment.h"
#include "tests/support/process_family.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::prog;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

constexpr char kRuntimeRetry[] = "600\nThe client runtime could not be started.\n";

std::string outside_path(const WRAPPER_SLOT& slot) { return slot.path() + "/../outside"; }

bool is_regular_file(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A task that leaves "ran" in the slot, then sleeps the given seconds.
std::string marking_task(const std::string& seconds, const std::string& extra = "") {
  return task_element("/bin/sh", "-c 'echo yes > ran; sleep " + seconds + "'", extra);
}

// True when the process (a child of the test, not yet reaped) has ended within the time.
bool ended_within(pid_t pid, double seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    const char state = vorna_test::proc_state(pid);
    if (state == '?' || state == 'Z') return true;
    usleep(20000);
  }
  return false;
}

struct PLANT_CASE {
  const char* name;
  const char* planted;   // the slot name at which a link to the file outside is put
  std::string elements;  // of job_desc
  std::vector<std::string> args;
  // What the run must have left, beyond the file outside keeping its bytes.
  std::function<void(const WRAPPER_SLOT&, const WRAPPER_RESULT&)> check;
};

void finished_normally(const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(slot.exists("ran"));
}

const PLANT_CASE kPlantCases[] = {
    {"CheckpointTemporary",
     "wrapper_checkpoint.tmp",
     marking_task("0"),
     {},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       finished_normally(slot, r);
       EXPECT_TRUE(is_regular_file(slot.file("wrapper_checkpoint.txt")));
       EXPECT_EQ(0u, slot.read("wrapper_checkpoint.txt").find("1 ")) << slot.read("wrapper_checkpoint.txt");
       EXPECT_FALSE(slot.exists("wrapper_checkpoint.tmp"));
     }},
    {"InitialListTemporary",
     "initial_file_list_temp",
     marking_task("0") +
         "<zip_output><zipfilename>results.zip</zipfilename><filename>^ran$</filename></zip_output>",
     {},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       finished_normally(slot, r);
       EXPECT_TRUE(is_regular_file(slot.file("initial_file_list")));
       EXPECT_NE(std::string::npos, slot.read("initial_file_list").find("job.xml\n"));
       EXPECT_TRUE(slot.exists("results.zip"));
     }},
    {"TrickleFile",
     "trickle_up.xml",
     marking_task("2.5"),
     {"--trickle", "1"},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) { finished_normally(slot, r); }},
    {"GraphicsStatus",
     "graphics_status.xml",
     marking_task("2.5") + "<enable_graphics_support/>",
     {},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) { finished_normally(slot, r); }},
    {"FinishFile",
     "vorna_finish_called",
     marking_task("0"),
     {},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       finished_normally(slot, r);
       EXPECT_TRUE(is_regular_file(slot.file("vorna_finish_called")));
     }},
    // The log cannot be had: the wrapper leaves at once through a temporary exit, its reason on
    // its own standard error, and runs nothing.
    {"Log",
     "stderr.txt",
     marking_task("0"),
     {},
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       ASSERT_TRUE(r.exited) << r.console;
       EXPECT_EQ(0, r.exit_code);
       EXPECT_FALSE(r.has_finish);
       EXPECT_EQ(kRuntimeRetry, slot.read("vorna_temporary_exit"));
       EXPECT_NE(std::string::npos, r.console.find("vorna_runtime_start(): -108")) << r.console;
       EXPECT_FALSE(slot.exists("ran"));
     }},
};

void PrintTo(const PLANT_CASE& c, std::ostream* os) { *os << c.name; }

class PlantedLink : public testing::TestWithParam<PLANT_CASE> {};

// A link at one of the wrapper's own names, pointing out of the slot: nothing is written
// through it, and the job still ends as it should.
TEST_P(PlantedLink, NothingOutsideChanges) {
  const PLANT_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  {
    FILE* f = fopen(outside_path(slot).c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("keep", f);
    fclose(f);
  }
  ASSERT_EQ(0, symlink(outside_path(slot).c_str(), slot.file(c.planted).c_str()));
  slot.write("job.xml", job_xml(c.elements));
  WRAPPER_RESULT r = slot.run(c.args, 30);
  EXPECT_EQ("keep", vorna_test::read_file(outside_path(slot))) << r.stderr_txt;
  c.check(slot, r);
}

INSTANTIATE_TEST_SUITE_P(OwnFiles, PlantedLink, testing::ValuesIn(kPlantCases),
                         [](const testing::TestParamInfo<PLANT_CASE>& info) { return info.param.name; });

// A log that cannot be opened, with a client watching: the wrapper does not run the job deaf
// to the client's quit and abort, but leaves at once through a temporary exit (a FIFO at the
// name must not block it); when not even that file can be written it leaves all the same.
TEST(UnusableLog, LeavesAtOnceAndRunsNothing) {
  struct Case {
    const char* name;
    void (*plant)(const WRAPPER_SLOT&);
    const char* temporary_exit;  // null: none can be written
  } cases[] = {
      {"FIFO", [](const WRAPPER_SLOT& s) { mkfifo(s.file("stderr.txt").c_str(), 0600); }, kRuntimeRetry},
      {"directory", [](const WRAPPER_SLOT& s) { mkdir(s.file("stderr.txt").c_str(), 0700); }, kRuntimeRetry},
      {"directory, and no temporary exit either",
       [](const WRAPPER_SLOT& s) {
         mkdir(s.file("stderr.txt").c_str(), 0700);
         mkdir(s.file("vorna_temporary_exit").c_str(), 0700);
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WRAPPER_SLOT slot;
    slot.connect_client();
    c.plant(slot);
    slot.write("job.xml", job_xml(marking_task("30")));
    pid_t wrapper = slot.start();
    // The end is seen before the wait collects the slot: reading a FIFO at stderr.txt there
    // would block the test itself, so whatever stands at the name goes first.
    bool ended = ended_within(wrapper, 10);
    std::remove(slot.file("stderr.txt").c_str());
    WRAPPER_RESULT r = slot.wait(wrapper, ended ? 15 : 0.1);
    EXPECT_TRUE(ended) << "the wrapper did not leave at once";
    ASSERT_TRUE(r.exited) << r.console;
    EXPECT_EQ(0, r.exit_code);
    EXPECT_FALSE(r.has_finish);
    EXPECT_FALSE(slot.exists("ran"));
    if (c.temporary_exit != nullptr) {
      EXPECT_EQ(c.temporary_exit, slot.read("vorna_temporary_exit"));
    }
    EXPECT_NE(std::string::npos, r.console.find("vorna_runtime_start(): -108")) << r.console;
  }
}

// FIFOs at a task's logical stream names: resolving the names must not open them (the open
// waits for a writer, and a read would take what a daemon meant for the task). The task itself
// waits in its open; the wrapper keeps reporting and obeys the client's quit.
TEST(FifoAtLogicalName, WrapperKeepsServingTheClient) {
  struct Case {
    const char* name;
    const char* element;
  } cases[] = {
      {"stdin", "<stdin_filename>in.fifo</stdin_filename>"},
      {"stdout", "<stdout_filename>in.fifo</stdout_filename>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WRAPPER_SLOT slot;
    slot.connect_client();
    ASSERT_EQ(0, mkfifo(slot.file("in.fifo").c_str(), 0600));
    slot.write("job.xml", job_xml(task_element(prog("sleeper.sh"), "30", c.element)));
    pid_t wrapper = slot.start();
    slot.serve_for(2.5);
    bool sent = false;
    for (int i = 0; i < 100 && !sent; ++i) {
      sent = slot.send_control("<quit/>");
      if (!sent) slot.serve_for(0.05);
    }
    ASSERT_TRUE(sent);
    WRAPPER_RESULT r = slot.wait(wrapper, 20);
    ASSERT_TRUE(r.exited) << "the wrapper did not obey the quit: " << r.stderr_txt;
    EXPECT_EQ(0, r.exit_code);
    EXPECT_FALSE(r.has_finish);
    EXPECT_GE(r.status_messages.size(), 1u) << r.stderr_txt;
  }
}

// FIFOs at the names the wrapper itself reads before and while it starts the job: none may
// hold it. Nobody ever writes these FIFOs, so any open or read of one would wait for good.
struct FIFO_CASE {
  const char* name;
  const char* fifo;
  std::string elements;  // of job_desc; none: no job.xml is written
  std::function<void(const WRAPPER_SLOT&, const WRAPPER_RESULT&)> check;
};

const FIFO_CASE kFifoCases[] = {
    {"InitData", "init_data.xml", marking_task("0"),
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       finished_normally(slot, r);
       EXPECT_NE(std::string::npos, r.stderr_txt.find("Can't open init data file")) << r.stderr_txt;
     }},
    {"Checkpoint", "wrapper_checkpoint.txt", marking_task("0"),
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       finished_normally(slot, r);
       EXPECT_TRUE(is_regular_file(slot.file("wrapper_checkpoint.txt")));
     }},
    {"JobFile", "job.xml", "",
     [](const WRAPPER_SLOT&, const WRAPPER_RESULT& r) {
       ASSERT_TRUE(r.exited) << r.console;
       EXPECT_EQ(-108 & 0xff, r.exit_code);
       EXPECT_EQ("-108\n", r.finish);
     }},
    {"InputArchive", "in.zip",
     "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>" + marking_task("0"),
     [](const WRAPPER_SLOT& slot, const WRAPPER_RESULT& r) {
       ASSERT_TRUE(r.exited) << r.console;
       EXPECT_EQ(1, r.exit_code);
       EXPECT_NE(std::string::npos, (r.console + r.stderr_txt).find("in.zip: not a regular file"))
           << r.console << r.stderr_txt;
       EXPECT_FALSE(slot.exists("ran"));
     }},
    {"Application", "app", task_element("app", ""),
     [](const WRAPPER_SLOT&, const WRAPPER_RESULT& r) {
       ASSERT_TRUE(r.exited) << r.console;
       EXPECT_NE(0, r.exit_code);
       EXPECT_NE(std::string::npos, r.stderr_txt.find("execv() failed")) << r.stderr_txt;
     }},
};

void PrintTo(const FIFO_CASE& c, std::ostream* os) { *os << c.name; }

class FifoAtReadName : public testing::TestWithParam<FIFO_CASE> {};

TEST_P(FifoAtReadName, DoesNotHoldTheWrapper) {
  const FIFO_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  if (!c.elements.empty()) slot.write("job.xml", job_xml(c.elements));
  ASSERT_EQ(0, mkfifo(slot.file(c.fifo).c_str(), 0600));
  WRAPPER_RESULT r = slot.run({}, 20);
  EXPECT_FALSE(r.timed_out) << "held by the FIFO at " << c.fifo;
  c.check(slot, r);
}

INSTANTIATE_TEST_SUITE_P(Names, FifoAtReadName, testing::ValuesIn(kFifoCases),
                         [](const testing::TestParamInfo<FIFO_CASE>& info) { return info.param.name; });

// Client areas that someone other than us or the client could read and steer. Each holds a
// pending <abort/> in its control slot, as a stranger who made or may write the area would put
// there: a wrapper that accepted the area would end the job at once. Refused, the area is not
// touched (no status is written into it) and the job runs standalone to its end.
constexpr size_t kAreaBytes = 8192;
constexpr uid_t kStranger = 65534;

std::string area_with_abort() {
  std::string area(kAreaBytes, '\0');
  const char request[] = "<abort/>";
  std::memcpy(&area[1], request, sizeof request - 1);
  area[0] = 1;  // the control slot is full
  return area;
}

struct AREA_CASE {
  const char* name;
  bool needs_root;  // the area is another user's
  // Makes the area and writes init_data.xml; returns a reader of the area's bytes afterwards.
  std::function<std::function<std::string()>(const WRAPPER_SLOT&, vorna_test::OWNED_SEGMENT&)> plant;
  const char* refusal;  // in stderr.txt
};

void write_mapped_init_data(const WRAPPER_SLOT& slot) {
  slot.write("init_data.xml", "<app_init_data>\n<shm_key>-1</shm_key>\n</app_init_data>\n");
}

void write_segment_init_data(const WRAPPER_SLOT& slot, int key) {
  slot.write("init_data.xml",
             "<app_init_data>\n<shm_key>" + std::to_string(key) + "</shm_key>\n</app_init_data>\n");
}

const AREA_CASE kAreaCases[] = {
    {"MappedFileLinkedOutOfTheSlot", false,
     [](const WRAPPER_SLOT& slot, vorna_test::OWNED_SEGMENT&) {
       write_mapped_init_data(slot);
       const std::string outside = slot.path() + "/../outside_area";
       std::ofstream(outside) << area_with_abort();
       symlink(outside.c_str(), slot.file("vorna_mmap_file").c_str());
       return std::function<std::string()>([outside] { return vorna_test::read_file(outside); });
     },
     "attach_mapped_file: vorna_mmap_file is not a regular file"},
    {"MappedFileOthersMayWrite", false,
     [](const WRAPPER_SLOT& slot, vorna_test::OWNED_SEGMENT&) {
       write_mapped_init_data(slot);
       slot.write("vorna_mmap_file", area_with_abort());
       chmod(slot.file("vorna_mmap_file").c_str(), 0666);
       return std::function<std::string()>([&slot] { return slot.read("vorna_mmap_file"); });
     },
     "attach_mapped_file: vorna_mmap_file can be written by any user (mode 666)"},
    {"MappedFileOfAnotherUser", true,
     [](const WRAPPER_SLOT& slot, vorna_test::OWNED_SEGMENT&) {
       write_mapped_init_data(slot);
       slot.write("vorna_mmap_file", area_with_abort(), 0600);
       chown(slot.file("vorna_mmap_file").c_str(), kStranger, kStranger);
       return std::function<std::string()>([&slot] { return slot.read("vorna_mmap_file"); });
     },
     "belongs to uid 65534, not to us or the client"},
    {"SegmentMadeByAnotherUserMadeOverToUs", true,
     [](const WRAPPER_SLOT& slot, vorna_test::OWNED_SEGMENT& segment) {
       if (!segment.make(kStranger, geteuid(), kAreaBytes, 0600, area_with_abort()))
         return std::function<std::string()>();
       write_segment_init_data(slot, segment.key);
       return std::function<std::string()>([&segment] { return segment.read(kAreaBytes); });
     },
     "was made by uid 65534, not by us or the client"},
    {"SegmentOthersMayWrite", false,
     [](const WRAPPER_SLOT& slot, vorna_test::OWNED_SEGMENT& segment) {
       if (!segment.make(geteuid(), geteuid(), kAreaBytes, 0666, area_with_abort()))
         return std::function<std::string()>();
       write_segment_init_data(slot, segment.key);
       return std::function<std::string()>([&segment] { return segment.read(kAreaBytes); });
     },
     "can be written by any user (mode 666)"},
};

void PrintTo(const AREA_CASE& c, std::ostream* os) { *os << c.name; }

class RefusedClientArea : public testing::TestWithParam<AREA_CASE> {};

TEST_P(RefusedClientArea, IsNotUsedAndTheJobRunsStandalone) {
  const AREA_CASE& c = GetParam();
  if (c.needs_root && geteuid() != 0) GTEST_SKIP() << "an area of another user needs root";
  WRAPPER_SLOT slot;
  vorna_test::OWNED_SEGMENT segment;
  std::function<std::string()> area_bytes = c.plant(slot, segment);
  ASSERT_TRUE(area_bytes) << "the area could not be made";
  slot.write("job.xml", job_xml(marking_task("1")));
  WRAPPER_RESULT r = slot.run({}, 30);
  finished_normally(slot, r);
  EXPECT_NE(std::string::npos, r.stderr_txt.find(c.refusal)) << r.stderr_txt;
  EXPECT_NE(std::string::npos, r.stderr_txt.find("Will run in standalone mode")) << r.stderr_txt;
  EXPECT_TRUE(area_bytes() == area_with_abort()) << "the wrapper wrote into the area";
}

INSTANTIATE_TEST_SUITE_P(Areas, RefusedClientArea, testing::ValuesIn(kAreaCases),
                         [](const testing::TestParamInfo<AREA_CASE>& info) { return info.param.name; });

// A task that links its fraction-done name to /dev/zero: the wrapper reads nothing from the
// device, reports 0 and finishes the job when the task ends.
TEST(DeviceAsFractionFile, IsNotRead) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("job.xml", job_xml(task_element("/bin/sh", "-c 'ln -s /dev/zero frac; sleep 2.5'",
                                             "<fraction_done_filename>frac</fraction_done_filename>")));
  WRAPPER_RESULT r = slot.run({}, 20);
  ASSERT_TRUE(finished_with_success(r)) << "the wrapper kept reading the device";
  std::vector<double> fractions = vorna_test::status_values(r, "fraction_done");
  ASSERT_FALSE(fractions.empty());
  for (size_t i = 0; i + 1 < fractions.size(); ++i) EXPECT_EQ(0, fractions[i]) << i;
}

}  // namespace
