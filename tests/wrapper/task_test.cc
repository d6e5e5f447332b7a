// The task element, its macros, command-line splitting and the progress files a task writes.
#include "wrapper/task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/records/app_init_data.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

// Parses "<task>" + body (the caller includes the end tag when it wants one).
int parse_task(const std::string& body, TASK& task, const TASK_MACROS& macros = TASK_MACROS()) {
  std::string doc = "<task>" + body;
  TEXT_IO tio;
  tio.init_read_buffer(doc.c_str());
  XML_READER xp(tio);
  // Reads the opening tag, which parse expects to be consumed already; next_tag returns false when
  // it found one.
  EXPECT_FALSE(xp.next_tag());
  EXPECT_TRUE(xp.tag_is("task"));
  return task.parse(xp, macros);
}

class TaskParse : public ::testing::Test {
 protected:
  APP_INIT_DATA init_data;
};

// A repeated setenv adds to the list in document order. The flags are given as empty elements
// here, and daemon is left out to show that it stays false beside them.
TEST_F(TaskParse, EveryElementReachesItsField) {
  TASK t;
  ASSERT_EQ(0, parse_task("<application>app</application>"
                          "<exec_dir>dir</exec_dir>"
                          "<setenv>A=1</setenv><setenv>B=2</setenv>"
                          "<stdin_filename>in</stdin_filename>"
                          "<stdout_filename>out</stdout_filename>"
                          "<stderr_filename>err</stderr_filename>"
                          "<command_line>-v x</command_line>"
                          "<checkpoint_filename>ck</checkpoint_filename>"
                          "<fraction_done_filename>fd</fraction_done_filename>"
                          "<weight>2.5</weight><multi_process/><append_cmdline_args/>"
                          "<time_limit>10</time_limit><priority>4</priority></task>",
                          t));
  EXPECT_EQ("app", t.application);
  EXPECT_EQ("dir", t.exec_dir);
  EXPECT_EQ((std::vector<std::string>{"A=1", "B=2"}), t.setenv);
  EXPECT_EQ("in", t.stdin_filename);
  EXPECT_EQ("out", t.stdout_filename);
  EXPECT_EQ("err", t.stderr_filename);
  EXPECT_EQ("-v x", t.command_line);
  EXPECT_EQ("ck", t.checkpoint_filename);
  EXPECT_EQ("fd", t.fraction_done_filename);
  EXPECT_DOUBLE_EQ(2.5, t.weight);
  EXPECT_FALSE(t.daemon);
  EXPECT_TRUE(t.multi_process);
  EXPECT_TRUE(t.append_cmdline_args);
  EXPECT_DOUBLE_EQ(10, t.time_limit);
  EXPECT_EQ(4, t.priority);
}

// The task is filled with stale values first, and the body names only the application. So parse
// itself must restore the defaults, run-time fields such as pid included, and a TASK used before
// carries nothing over. The defaults for weight and priority are 1, not 0.
TEST_F(TaskParse, DefaultsAreSetBeforeReading) {
  TASK t;
  t.weight = 7;
  t.priority = 3;
  t.daemon = true;
  t.pid = 42;
  t.cpu_time_seen = 5;
  t.first_checkpoint_check = false;
  ASSERT_EQ(0, parse_task("<application>a</application></task>", t));
  EXPECT_DOUBLE_EQ(1.0, t.weight);
  EXPECT_EQ(1, t.priority);
  EXPECT_FALSE(t.daemon);
  EXPECT_EQ(0, t.pid);
  EXPECT_DOUBLE_EQ(0, t.cpu_time_seen);
  EXPECT_TRUE(t.first_checkpoint_check);
  EXPECT_DOUBLE_EQ(0, t.time_limit);
}

// An empty element means true, and with a value the value decides, so <daemon>0</daemon> is the
// same as leaving the element out.
TEST_F(TaskParse, DaemonFlagForms) {
  struct {
    const char* body;
    bool daemon;
  } cases[] = {
      {"<daemon/></task>", true},
      {"<daemon>1</daemon></task>", true},
      {"<daemon>0</daemon></task>", false},
  };
  for (const auto& c : cases) {
    TASK t;
    ASSERT_EQ(0, parse_task(c.body, t)) << c.body;
    EXPECT_EQ(c.daemon, t.daemon) << c.body;
  }
}

// Input that ends inside the element drops the task.
TEST_F(TaskParse, EndOfInputInsideTaskIsAnError) {
  TASK t;
  // The application has been read in full by then, but without the end tag parse still returns an
  // error instead of a task that may be cut short.
  EXPECT_EQ(-112, parse_task("<application>a</application>", t));
}

// An unknown tag is passed over by itself, not together with its contents. The text inside it is
// therefore reported like text directly in the task, and reading goes on to the application.
TEST_F(TaskParse, TextIsReportedAndUnknownTagsPassSilently) {
  TASK t;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, parse_task("stray<bogus>inner</bogus><application>a</application></task>", t));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find(" TASK::parse(): unexpected text stray\n")) << err;
  EXPECT_NE(std::string::npos, err.find(" TASK::parse(): unexpected text inner\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("bogus")) << err;
  EXPECT_EQ("a", t.application);
}

// Only exec_dir, setenv and command_line take macros; the application keeps its text for launch.
TEST_F(TaskParse, MacrosAreReplacedInTheirThreeElements) {
  // Must be set before task_macros is called, because that call takes the values from init_data.
  std::strcpy(init_data.project_dir, "/proj");
  TASK t;
  ASSERT_EQ(0, parse_task("<application>$PROJECT_DIR/app</application>"
                          "<exec_dir>$PROJECT_DIR/run</exec_dir>"
                          "<setenv>N=$NTHREADS</setenv>"
                          "<command_line>--gpu $GPU_DEVICE_NUM --dir $PROJECT_DIR</command_line>"
                          "<stdout_filename>$NTHREADS</stdout_filename></task>",
                          t, task_macros(init_data, 4, 2)));
  // The application and stdout_filename hold macro text too, and both come through unchanged. The
  // launch replaces $PROJECT_DIR in the application later, so doing it here as well would change
  // what the launch sees.
  EXPECT_EQ("$PROJECT_DIR/app", t.application);
  EXPECT_EQ("/proj/run", t.exec_dir);
  EXPECT_EQ("N=4", t.setenv.at(0));
  EXPECT_EQ("--gpu 2 --dir /proj", t.command_line);
  EXPECT_EQ("$NTHREADS", t.stdout_filename);
}

// An empty project directory becomes ".". A device of -1 means that none is known, and then the
// macro is left in the text, while 0 is a real device and is inserted. The thread count is 1
// throughout, so "t=$NTHREADS$NTHREADS" gives "t=11", two expansions side by side.
TEST_F(TaskParse, MacroTable) {
  struct {
    const char* project_dir;
    int init_gpu;
    int device;
    const char* in;
    const char* out;
    int device_after;
  } cases[] = {
      {"", -1, -1, "$PROJECT_DIR/x", "./x", -1},
      {"/p", -1, -1, "$PROJECT_DIR$PROJECT_DIR", "/p/p", -1},
      {"", -1, -1, "gpu=$GPU_DEVICE_NUM", "gpu=$GPU_DEVICE_NUM", -1},
      {"", -1, 3, "gpu=$GPU_DEVICE_NUM", "gpu=3", 3},
      {"", 1, 3, "gpu=$GPU_DEVICE_NUM", "gpu=1", 1},  // the init data overrides --device
      {"", 0, -1, "gpu=$GPU_DEVICE_NUM", "gpu=0", 0},
      {"", -1, -1, "t=$NTHREADS$NTHREADS", "t=11", -1},
      {"", -1, -1, "no macros", "no macros", -1},
  };
  for (const auto& c : cases) {
    // A fresh record for each row keeps the project directory and device of the row before out of
    // this one.
    init_data = APP_INIT_DATA();
    std::strcpy(init_data.project_dir, c.project_dir);
    init_data.gpu_device_num = c.init_gpu;
    const TASK_MACROS macros = task_macros(init_data, 1, c.device);
    std::string text = c.in;
    substitute_macros(text, macros);
    EXPECT_EQ(c.out, text) << c.in;
    // task_macros settles which device applies, and substitute_macros only inserts it. Checking
    // the field as well covers the rows whose text names no device.
    EXPECT_EQ(c.device_after, macros.gpu_device) << c.in;
  }
}

// Expansions are not held to the reader's 8192-byte buffer.
TEST_F(TaskParse, LongExpansionsAreKeptWhole) {
  std::string dir(200, 'd');
  std::strcpy(init_data.project_dir, dir.c_str());
  std::string body;
  // The element's text is 100 times 13 characters, 1300 in all, and fits the reader's buffer. Only
  // the expansion, about 20000 characters, is longer than it.
  for (int i = 0; i < 100; ++i) body += "$PROJECT_DIR ";
  TASK t;
  ASSERT_EQ(0,
            parse_task("<command_line>" + body + "</command_line></task>", t, task_macros(init_data, 1, -1)));
  // Each round gives 200 characters and a space, 100 * 201 = 20100. One is taken off because the
  // space at the end of the element is trimmed, which leaves 20099.
  EXPECT_EQ(100u * (dir.size() + 1) - 1, t.command_line.size());
  EXPECT_EQ(std::string::npos, t.command_line.find('$'));
}

TEST(ReplaceAllOccurrences, InsertedTextIsNotSearchedAgain) {
  std::string s = "aXbXc";
  // The replacement contains the pattern. The search must go on behind the inserted text, or it
  // would find X again each time and never end.
  replace_all_occurrences(s, "X", "XX");
  EXPECT_EQ("aXXbXXc", s);
  s = "abab";
  replace_all_occurrences(s, "ab", "");
  EXPECT_EQ("", s);
  s = "unchanged";
  // An empty pattern would match at every position, so it is treated as nothing to replace.
  replace_all_occurrences(s, "", "x");
  EXPECT_EQ("unchanged", s);
}

// A quote opens a quoted word only where a word starts, so the one in e'f is an ordinary
// character. The closing quote ends the word even without a space: 'a'b gives a and b. Two quotes
// with nothing between them give an empty word, the other kind of quote is kept inside, and a
// quote never closed runs to the end of the text.
TEST(SplitCommandLine, Cases) {
  struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"a", {"a"}},
      {"  a  b\tc  ", {"a", "b", "c"}},
      {"--in 'a b' e'f", {"--in", "a b", "e'f"}},
      {"--in \"a b\" e\"f", {"--in", "a b", "e\"f"}},
      {"'a'b", {"a", "b"}},
      {"'' x", {"", "x"}},
      {"\"\"", {""}},
      {"'it\"s'", {"it\"s"}},
      {"x 'open to the end", {"x", "open to the end"}},
  };
  for (const auto& c : cases) {
    // The function takes a char*, so the text is copied into a writable buffer together with its
    // final zero. The buffer lives until the words have been compared.
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    std::vector<char*> argv;
    int n = split_command_line(buf.data(), argv);
    ASSERT_EQ(c.words.size(), static_cast<size_t>(n)) << "[" << c.text << "]";
    // The vector has one entry more than the returned count: the null pointer that the exec
    // functions need at the end of an argument list.
    ASSERT_EQ(c.words.size() + 1, argv.size()) << c.text;
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(c.words[i], argv[i]) << c.text;
    EXPECT_EQ(nullptr, argv.back()) << c.text;
  }
}

// A command line of many words gets a vector of its own size.
TEST(SplitCommandLine, ManyWords) {
  std::string text;
  // The text ends with a space, which must not add an empty word: the count is 1000, from w0 to
  // w999.
  for (int i = 0; i < 1000; ++i) text += "w" + std::to_string(i) + " ";
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  std::vector<char*> argv;
  ASSERT_EQ(1000, split_command_line(buf.data(), argv));
  EXPECT_STREQ("w999", argv[999]);
}

// Numbers outside 1 to 5, zero and negative ones included, give 0, the same as priority 3. A task
// without a priority element has 1 and so gets 19, the lowest scheduling priority in the table.
TEST(PriorityToNice, Table) {
  const int table[][2] = {{1, 19}, {2, 10}, {3, 0}, {4, -10}, {5, -16}, {0, 0}, {7, 0}, {-1, 0}};
  for (const auto& row : table) EXPECT_EQ(row[1], priority_to_nice(row[0])) << row[0];
}

TEST(BuildEnvironment, PointsAtTheStringsAndEndsWithNull) {
  TASK t;
  t.setenv = {"A=1", "LD_LIBRARY_PATH=."};
  std::vector<char*> env = t.build_environment();
  ASSERT_EQ(3u, env.size());
  // This compares addresses, not text: the entries point into the task's own strings. The result
  // of build_environment is usable only while setenv is neither changed nor destroyed.
  EXPECT_EQ(t.setenv[0].c_str(), env[0]);
  EXPECT_STREQ("LD_LIBRARY_PATH=.", env[1]);
  EXPECT_EQ(nullptr, env[2]);
}

class TaskFiles : public ::testing::Test {
 protected:
  TempDir dir;
  // Has to follow dir, so that the directory is there to change into. Tests can then use bare
  // names such as "fd" both for the task and for the C library calls.
  ScopedCwd cwd{dir.path()};
  TASK task;
};

// The last line that holds a usable number wins, and it is clamped to 0 to 1. A line with nan is
// passed over, so 0.3 before it stays. The long row has 41 bytes; its last 32 begin inside "0.3",
// and the cut number does no harm because later ones follow.
TEST_F(TaskFiles, FractionDoneTakesTheLastNumberNearTheEnd) {
  task.fraction_done_filename = "fd";
  struct {
    const char* contents;
    double value;
  } cases[] = {
      {"0.25\n0.5\n", 0.5},
      {"1.7\n", 1},
      {"-0.5\n", 0},
      {"letters only\n", 0},
      {"0.3\nnan\n", 0.3},
      {"", 0},
      {"0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n0.7\n0.8\n0.9\n0.95\n", 0.95},
      {"0.4", 0.4},  // a last line without newline counts
  };
  for (const auto& c : cases) {
    dir.write("fd", c.contents);
    EXPECT_DOUBLE_EQ(c.value, task.read_fraction_done()) << c.contents;
  }
  // A missing file and a task without a file name both count as no progress, not as an error.
  std::remove("fd");
  EXPECT_DOUBLE_EQ(0, task.read_fraction_done());
  task.fraction_done_filename.clear();
  EXPECT_DOUBLE_EQ(0, task.read_fraction_done());
}

// Only the last 32 bytes are read: a number further back is not seen.
TEST_F(TaskFiles, FractionDoneReadsOnlyTheTail) {
  task.fraction_done_filename = "fd";
  // The file has 46 bytes, so the last 32 are 31 times x and the newline. 0.75 lies wholly before
  // them.
  dir.write("fd", "0.75\n" + std::string(40, 'x') + "\n");
  EXPECT_DOUBLE_EQ(0, task.read_fraction_done());
}

// Only a regular file is read, and never more than its tail: a name linked to /dev/zero once
// made the poll read for ever, and a FIFO would hold it. A link to a regular file is followed.
TEST_F(TaskFiles, FractionDoneReadsOnlyRegularFiles) {
  task.fraction_done_filename = "fd";
  dir.write("real", "0.6\n");
  struct {
    const char* name;
    // Makes "fd" as the kind of file the row names. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer.
    void (*plant)(const TempDir&);
    double value;
  } cases[] = {
      {"link to /dev/zero", [](const TempDir& d) { symlink("/dev/zero", d.file("fd").c_str()); }, 0},
      {"link to /dev/urandom", [](const TempDir& d) { symlink("/dev/urandom", d.file("fd").c_str()); }, 0},
      {"FIFO", [](const TempDir& d) { mkfifo(d.file("fd").c_str(), 0600); }, 0},
      {"directory", [](const TempDir& d) { mkdir(d.file("fd").c_str(), 0700); }, 0},
      {"link to a regular file", [](const TempDir& d) { symlink("real", d.file("fd").c_str()); }, 0.6},
  };
  for (const auto& c : cases) {
    c.plant(dir);
    EXPECT_DOUBLE_EQ(c.value, task.read_fraction_done()) << c.name;
    // Frees the name for the next row. For a link this deletes the link and not its target, so
    // "real" is still there for the last row.
    if (remove("fd") != 0) rmdir("fd");
  }
}

// However long the file, only its last 32 bytes are read.
TEST_F(TaskFiles, FractionDoneTailOfALongFile) {
  task.fraction_done_filename = "fd";
  std::string text;
  for (int i = 0; i < 10000; i++) text += "0.000001\n";
  dir.write("fd", text + "0.123456789012345678901234567\n");  // the last line alone is 30 bytes
  // The 32 bytes also take in the last two of the line before, "1" and its newline. That fragment
  // reads as 1, and the result is right only because the complete last line is taken after it.
  EXPECT_DOUBLE_EQ(0.123456789012345678901234567, task.read_fraction_done());
  // 34 bytes: "0." falls before the tail, which reads as 1234...901 and is clamped to 1.
  dir.write("fd", text + "0.1234567890123456789012345678901\n");
  EXPECT_DOUBLE_EQ(1, task.read_fraction_done());
}

void set_mtime(const std::string& path, time_t sec) {
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  // Sets the access and modification times to a whole second, so the tests need not wait for the
  // clock. A failed ASSERT here leaves only this function; the calling test goes on.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// The first sighting only stores the file's time for later calls to compare with. While the file
// is missing nothing is stored and the first check is still to come. Each call also stores what it
// saw, so the order of calls matters: the change to 2000 is reported once, and the next call finds
// nothing new.
TEST_F(TaskFiles, CheckpointFirstSightingIsNoCheckpoint) {
  task.checkpoint_filename = "ck";
  EXPECT_FALSE(task.checkpoint_file_changed());  // missing
  EXPECT_TRUE(task.first_checkpoint_check);
  dir.write("ck", "x");
  set_mtime("ck", 1000);
  EXPECT_FALSE(task.checkpoint_file_changed());  // first sighting
  EXPECT_FALSE(task.first_checkpoint_check);
  EXPECT_FALSE(task.checkpoint_file_changed());  // unchanged
  set_mtime("ck", 2000);
  EXPECT_TRUE(task.checkpoint_file_changed());
  EXPECT_FALSE(task.checkpoint_file_changed());
  set_mtime("ck", 1000);  // any change counts, backwards too
  EXPECT_TRUE(task.checkpoint_file_changed());
}

// Two checkpoints within one second are told apart by the sub-second part of the time.
TEST_F(TaskFiles, CheckpointSubSecondChangeCounts) {
  task.checkpoint_filename = "ck";
  dir.write("ck", "x");
  struct timespec t1[2] = {{1000, 100}, {1000, 100}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "ck", t1, 0));
  EXPECT_FALSE(task.checkpoint_file_changed());
  // The second is the same and only the nanoseconds differ, 200 after 100. A comparison of whole
  // seconds would miss it, and the test needs a file system that keeps times this fine.
  struct timespec t2[2] = {{1000, 200}, {1000, 200}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, "ck", t2, 0));
  EXPECT_TRUE(task.checkpoint_file_changed());
}

}  // namespace
