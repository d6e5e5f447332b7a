// The lines a job author needs when a task's files say something other than the author meant:
// a fraction-done file holding a percentage or words, and a checkpoint file the task never
// changes. Each row is a real run of the wrapper with a task that keeps running for a few polls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/e2e.h"

namespace {

using vorna_test::contains;
using vorna_test::count_of;
using vorna_test::finished_with_success;
using vorna_test::job_xml;
using vorna_test::task_element;
using vorna_test::WRAPPER_RESULT;
using vorna_test::WRAPPER_SLOT;

struct FRACTION_CASE {
  const char* name;
  const char* script;        // the task: writes the file "fd", sleeping so that several polls read it
  const char* line;          // the one line expected, after the prefix; "" for none
  const char* not_expected;  // a text the log must not hold
};

void PrintTo(const FRACTION_CASE& c, std::ostream* os) { *os << c.name; }

class FractionDoneFile : public ::testing::TestWithParam<FRACTION_CASE> {};

const FRACTION_CASE kFractionCases[] = {
    {"APercentageIsNamedOnce",
     "echo 0.1 > fd; sleep 1.5; echo 10 >> fd; sleep 2.5; echo '20%' >> fd; sleep 1.5",
     " wrapper: fraction done file fd holds \"10\", outside 0 to 1 (a fraction, not a percentage); reported "
     "as 1\n",
     "\"20%\""},
    {"APercentSignTooIsNamed", "echo '10%' > fd; sleep 2.5",
     " wrapper: fraction done file fd holds \"10%\", outside 0 to 1 (a fraction, not a percentage); reported "
     "as 1\n",
     ""},
    {"ANegativeValueIsNamed", "echo -0.5 > fd; sleep 2.5",
     " wrapper: fraction done file fd holds \"-0.5\", outside 0 to 1 (a fraction, not a percentage); "
     "reported as 0\n",
     ""},
    {"WordsAreNamedAndTheLastNumberStays", "echo 0.25 > fd; echo half >> fd; sleep 2.5",
     " wrapper: fraction done file fd holds \"half\", not a number; the fraction done stays 0.25\n", ""},
    {"FractionsAndBlankLinesSayNothing",
     "echo 0.2 > fd; sleep 1.5; printf '0.5\\n\\n  \\n' >> fd; sleep 1.5; echo 1 >> fd; sleep 1.5", "",
     "fraction done file"},
};

TEST_P(FractionDoneFile, AValueOutsideTheRangeOrNoNumberIsLoggedOnce) {
  const FRACTION_CASE& c = GetParam();
  WRAPPER_SLOT slot;
  slot.write("task.sh", std::string("#!/bin/sh\n") + c.script + "\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("task.sh"), "",
                                             "<fraction_done_filename>fd</fraction_done_filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  if (*c.line) {
    EXPECT_EQ(1u, count_of(r.stderr_txt, c.line)) << r.stderr_txt;
    EXPECT_EQ(1u, count_of(r.stderr_txt, " wrapper: fraction done file ")) << r.stderr_txt;
  }
  if (*c.not_expected) {
    EXPECT_FALSE(contains(r.stderr_txt, c.not_expected)) << r.stderr_txt;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FractionDoneFile, ::testing::ValuesIn(kFractionCases),
                         [](const ::testing::TestParamInfo<FRACTION_CASE>& info) {
                           return std::string(info.param.name);
                         });

const char kNeverChanged[] = " wrapper: the checkpoint file ck of ";

// A task that names a checkpoint file and never changes it gets a note at its end.
TEST(CheckpointFileNote, ATaskThatNeverChangesItsCheckpointFileIsTold) {
  WRAPPER_SLOT slot;
  slot.write("ck", "written before the job\n");  // and never by the task
  slot.write("task.sh", "#!/bin/sh\nsleep 2.5\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("task.sh"), "",
                                             "<checkpoint_filename>ck</checkpoint_filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_TRUE(
      contains(r.stderr_txt, std::string(kNeverChanged) + slot.file("task.sh") +
                                 " never changed while the task ran: no checkpoint of it was recorded\n"))
      << r.stderr_txt;
}

// Ended on a quit, the note adds what a restart will do.
TEST(CheckpointFileNote, OnAQuitTheNoteSaysARestartStartsOver) {
  WRAPPER_SLOT slot;
  slot.connect_client();
  slot.write("task.sh", "#!/bin/sh\necho $$ > t.pid\nexec sleep 60\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("task.sh"), "",
                                             "<checkpoint_filename>ck</checkpoint_filename>")));
  pid_t wrapper = slot.start();
  ASSERT_TRUE(slot.wait_for_file("t.pid", ""));
  slot.serve_for(1.5);
  ASSERT_TRUE(slot.send_control("<quit/>"));
  WRAPPER_RESULT r = slot.wait(wrapper);
  ASSERT_TRUE(r.exited) << r.stderr_txt;
  EXPECT_EQ(0, r.exit_code);
  EXPECT_TRUE(
      contains(r.stderr_txt, std::string(kNeverChanged) + slot.file("task.sh") +
                                 " never changed while the task ran: no checkpoint of it was recorded, and a "
                                 "restart runs the task from its start with none of this run's CPU time\n"))
      << r.stderr_txt;
}

// A task whose checkpoint file changes while it runs gets no note.
TEST(CheckpointFileNote, ATaskThatCheckpointsIsNotTold) {
  WRAPPER_SLOT slot;
  slot.write("task.sh", "#!/bin/sh\necho 1 > ck\nsleep 1.5\necho 2 >> ck\nsleep 1.5\n", 0755);
  slot.write("job.xml", job_xml(task_element(slot.file("task.sh"), "",
                                             "<checkpoint_filename>ck</checkpoint_filename>")));
  WRAPPER_RESULT r = slot.run();
  ASSERT_TRUE(finished_with_success(r));
  EXPECT_FALSE(contains(r.stderr_txt, kNeverChanged)) << r.stderr_txt;
}

// A checkpoint file that is not one: the start says what it read and that the job starts over,
// and the first task runs again.
TEST(DamagedCheckpoint, TheStartSaysWhatItReadAndStartsOver) {
  for (const char* damaged : {"1,3.5,4.0,0.5", "0 -3 2.0", "tasks_done=1"}) {
    WRAPPER_SLOT slot;
    slot.write("wrapper_checkpoint.txt", std::string(damaged) + "\n");
    slot.write("job.xml", job_xml(task_element(vorna_test::prog("append_line.sh"), "ran.txt first") +
                                  task_element(vorna_test::prog("append_line.sh"), "ran.txt second")));
    WRAPPER_RESULT r = slot.run();
    ASSERT_TRUE(finished_with_success(r)) << damaged;
    EXPECT_EQ("first\nsecond\n", slot.read("ran.txt")) << damaged;
    EXPECT_TRUE(contains(
        r.stderr_txt, std::string(" wrapper: the checkpoint file wrapper_checkpoint.txt holds \"") + damaged +
                          "\", which is not \"TASKS_DONE CPU_TIME RUN_TIME\" (three numbers, none "
                          "negative); the job starts over from its first task\n"))
        << r.stderr_txt;
  }
}

}  // namespace
