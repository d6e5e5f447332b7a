// The process table from stat lines, from a fixture /proc tree and from real processes: field
// order, names holding ')' and spaces, child links, walks and CPU totals, the latter both from
// the whole table and along the kernel's children lists.
#include "lib/system/process_table.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_family.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::FamilyOptions;
using vorna_test::ProcessFamily;
using vorna_test::TempDir;

struct StatValues {
  int pid;
  std::string name;
  int ppid = 1;
  unsigned long utime = 0;
  unsigned long stime = 0;
  int priority = 20;
  unsigned long vsize = 0;
  int rss = 0;
  unsigned long minflt = 0;
  unsigned long majflt = 0;
  int num_threads = 1;
  unsigned long start_time = 100;
};

// A stat line as the kernel writes it, with the given values and zeros elsewhere.
std::string stat_line(const StatValues& v) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "%d (%s) S %d 0 0 0 -1 4194304 %lu 0 %lu 0 %lu %lu 0 0 %d 0 %d 0 %lu %lu %d "
           "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
           v.pid, v.name.c_str(), v.ppid, v.minflt, v.majflt, v.utime, v.stime, v.priority, v.num_threads,
           v.start_time, v.vsize, v.rss);
  return buf;
}

// Every field holds its own position number, so a field read from the wrong place shows.
TEST(ParseProcStatTest, ReadsAllFieldsInKernelOrder) {
  std::string line = "1 (n) R";
  for (int field = 4; field <= 39; ++field) line += " " + std::to_string(field);
  PROC_STAT s;
  ASSERT_EQ(0, parse_proc_stat(line.c_str(), s));
  EXPECT_EQ(1, s.pid);
  EXPECT_STREQ("n", s.comm);
  EXPECT_EQ('R', s.state);
  const int64_t fields[] = {s.ppid,
                            s.pgrp,
                            s.session,
                            s.tty_nr,
                            s.tpgid,
                            static_cast<int64_t>(s.flags),
                            static_cast<int64_t>(s.minflt),
                            static_cast<int64_t>(s.cminflt),
                            static_cast<int64_t>(s.majflt),
                            static_cast<int64_t>(s.cmajflt),
                            static_cast<int64_t>(s.utime),
                            static_cast<int64_t>(s.stime),
                            s.cutime,
                            s.cstime,
                            s.priority,
                            s.nice,
                            s.num_threads,
                            s.itrealvalue,
                            static_cast<int64_t>(s.starttime),
                            static_cast<int64_t>(s.vsize),
                            s.rss,
                            static_cast<int64_t>(s.rsslim),
                            static_cast<int64_t>(s.startcode),
                            static_cast<int64_t>(s.endcode),
                            static_cast<int64_t>(s.startstack),
                            static_cast<int64_t>(s.kstkesp),
                            static_cast<int64_t>(s.kstkeip),
                            static_cast<int64_t>(s.signal),
                            static_cast<int64_t>(s.blocked),
                            static_cast<int64_t>(s.sigignore),
                            static_cast<int64_t>(s.sigcatch),
                            static_cast<int64_t>(s.wchan),
                            static_cast<int64_t>(s.nswap),
                            static_cast<int64_t>(s.cnswap),
                            s.exit_signal,
                            s.processor};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    EXPECT_EQ(static_cast<int64_t>(i) + 4, fields[i]) << "field " << i + 4;
  }
}

// A process may name itself anything; the name ends at the last ')'.
TEST(ParseProcStatTest, NamesWithParenthesesAndSpaces) {
  const char* names[] = {"bash", "a) (b", "x) R 1 2 3 (y", "my prog", "(sd-pam)", ")", "", "two\nlines"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    PROC_STAT s;
    ASSERT_EQ(0, parse_proc_stat(stat_line({42, name, 7, 250, 50}).c_str(), s));
    EXPECT_STREQ(name, s.comm);
    EXPECT_EQ(42, s.pid);
    EXPECT_EQ('S', s.state);
    EXPECT_EQ(7, s.ppid);
    EXPECT_EQ(250u, s.utime);
    EXPECT_EQ(50u, s.stime);
    EXPECT_EQ(3, s.processor);
  }
}

TEST(ParseProcStatTest, LongNameIsCutTo255Characters) {
  std::string name(400, 'n');
  PROC_STAT s;
  ASSERT_EQ(0, parse_proc_stat(stat_line({5, name}).c_str(), s));
  EXPECT_EQ(std::string(255, 'n'), s.comm);
}

TEST(ParseProcStatTest, RejectsIncompleteOrMalformedLines) {
  std::string full = stat_line({9, "ok"});
  std::string fields_38 = "9 (ok) R";
  for (int field = 4; field <= 38; ++field) fields_38 += " " + std::to_string(field);
  const std::string bad[] = {
      "",
      "garbage",
      "9 ok S 1 0 0 0 -1",                                               // no parentheses
      "9 (ok S 1 0 0 0 -1",                                              // name never closed
      "(ok) S 1",                                                        // no pid
      "9 (ok)",                                                          // nothing after the name
      fields_38 + "\n",                                                  // one field short
      "9 (ok) S 1 0 0 0 -1 x" + full.substr(full.find(" 4194304") + 8),  // a word for a number
  };
  for (const std::string& line : bad) {
    SCOPED_TRACE(line);
    PROC_STAT s;
    EXPECT_NE(0, parse_proc_stat(line.c_str(), s));
  }
}

// A /proc-like tree in a scratch directory.
class FixtureProcTest : public ::testing::Test {
 protected:
  void add(const StatValues& v) { write_stat(std::to_string(v.pid), stat_line(v)); }
  void write_stat(const std::string& entry, const std::string& text) {
    mkdir(dir_.file(entry).c_str(), 0755);
    dir_.write(entry + "/stat", text);
  }
  // The children list of thread `tid` of process `pid`, written the kernel's way ("12 34 ").
  void write_children(int pid, int tid, const std::vector<int>& ids) {
    std::string task = std::to_string(pid) + "/task";
    mkdir(dir_.file(std::to_string(pid)).c_str(), 0755);
    mkdir(dir_.file(task).c_str(), 0755);
    std::string thread = task + "/" + std::to_string(tid);
    mkdir(dir_.file(thread).c_str(), 0755);
    std::string text;
    for (int id : ids) text += std::to_string(id) + " ";
    dir_.write(thread + "/children", text + "\n");
  }
  void write_status(int pid, int tgid) {
    dir_.write(std::to_string(pid) + "/status", "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                                    std::to_string(tgid) + "\nNgid:\t0\nPid:\t" +
                                                    std::to_string(pid) + "\n");
  }
  double by_lists(int pid) const { return process_family_cpu_time_by_children_from(root(), pid); }
  double by_table(int pid) const { return process_family_cpu_time_from(root(), pid); }
  const char* root() const { return dir_.path().c_str(); }

  TempDir dir_;
};

TEST_F(FixtureProcTest, FillsRecordsAndSkipsWhatCannotBeRead) {
  add({3, "VoRnA_task", 1, 250, 125, 39, 8192, 3, 10, 2});
  add({1, "init", 0});
  add({7, "worker", 3});
  add({5, "helper", 3});
  write_stat("self", stat_line({99, "not a pid"}));
  write_stat("8", "garbage\n");
  write_stat("9", "");
  mkdir(dir_.file("10").c_str(), 0755);  // no stat file: the process has just ended

  PROCESS_TABLE table;
  ASSERT_EQ(0, procinfo_setup_from(root(), table));
  std::vector<int32_t> ids;
  for (const auto& entry : table) ids.push_back(entry.first);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 5, 7}), ids);

  const PROCINFO& p = table.at(3);
  EXPECT_EQ(3, p.id);
  EXPECT_EQ(1, p.parent_id);
  EXPECT_STREQ("VoRnA_task", p.command);
  EXPECT_DOUBLE_EQ(2.5, p.user_time);
  EXPECT_DOUBLE_EQ(1.25, p.kernel_time);
  EXPECT_DOUBLE_EQ(8192.0, p.swap_size);
  EXPECT_DOUBLE_EQ(3.0 * static_cast<double>(sysconf(_SC_PAGESIZE)), p.working_set_size);
  EXPECT_EQ(12u, p.page_fault_count);
  EXPECT_TRUE(p.is_job_process);  // "vorna" in any case
  EXPECT_TRUE(p.is_low_priority);
  EXPECT_FALSE(p.scanned);
  EXPECT_EQ((std::vector<int32_t>{5, 7}), p.children);

  EXPECT_FALSE(table.at(7).is_job_process);
  EXPECT_FALSE(table.at(7).is_low_priority);
  EXPECT_EQ((std::vector<int32_t>{3}), table.at(1).children);
}

TEST_F(FixtureProcTest, MissingProcDirGivesEmptyTableAndMessage) {
  PROCESS_TABLE table;
  std::string missing = dir_.file("absent");
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, procinfo_setup_from(missing.c_str(), table));
  EXPECT_EQ("procinfo_setup(): can't open /proc\n", testing::internal::GetCapturedStderr());
  EXPECT_TRUE(table.empty());
  std::vector<int32_t> out = {1, 2};
  testing::internal::CaptureStderr();
  list_descendants_from(missing.c_str(), 1, out);
  double cpu_time_s = process_family_cpu_time_from(missing.c_str(), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(0.0, cpu_time_s);
}

// Children in increasing id order; each child before its own subtree, after its elder
// siblings' whole subtrees.
TEST_F(FixtureProcTest, DescendantsDepthFirst) {
  add({1, "root", 0});
  add({5, "a", 1});
  add({9, "b", 1});
  add({6, "a1", 5});
  add({12, "a2", 5});
  add({8, "b1", 9});
  add({11, "a2x", 12});
  add({20, "other", 0});
  std::vector<int32_t> out = {99};
  list_descendants_from(root(), 1, out);
  EXPECT_EQ((std::vector<int32_t>{5, 6, 12, 11, 9, 8}), out);
  list_descendants_from(root(), 8, out);
  EXPECT_TRUE(out.empty());
  list_descendants_from(root(), 4242, out);
  EXPECT_TRUE(out.empty());
}

// A process named with ") (" must stay linked, or it and its children would escape
// suspension, termination and CPU accounting.
TEST_F(FixtureProcTest, NameWithParenthesisStaysInTree) {
  add({10, "task", 1, 100, 0});
  add({20, "evil) (name", 10, 200, 100});
  add({30, "grandchild", 20, 50, 50});
  std::vector<int32_t> out;
  list_descendants_from(root(), 10, out);
  EXPECT_EQ((std::vector<int32_t>{20, 30}), out);
  EXPECT_DOUBLE_EQ(5.0, process_family_cpu_time_from(root(), 10));
}

TEST_F(FixtureProcTest, FamilyCpuTimeSumsTheSubtreeOnly) {
  add({1, "init", 0, 1000, 1000});
  add({4, "task", 1, 120, 30});
  add({6, "child", 4, 40, 10});
  add({7, "grandchild", 6, 25, 25});
  add({5, "sibling", 1, 500, 500});
  EXPECT_DOUBLE_EQ(2.5, process_family_cpu_time_from(root(), 4));
  EXPECT_DOUBLE_EQ(1.0, process_family_cpu_time_from(root(), 6));
  EXPECT_DOUBLE_EQ(0.0, process_family_cpu_time_from(root(), 4242));
}

// Parent links read while pids are reused can form a cycle; walks must end, count each
// process once and never list the starting process.
TEST_F(FixtureProcTest, CycleEndsWalks) {
  add({40, "a", 41, 100, 0});
  add({41, "b", 40, 100, 0});
  add({42, "c", 40, 100, 0});
  std::vector<int32_t> out;
  list_descendants_from(root(), 40, out);
  EXPECT_EQ((std::vector<int32_t>{41, 42}), out);
  EXPECT_DOUBLE_EQ(3.0, process_family_cpu_time_from(root(), 40));
}

TEST_F(FixtureProcTest, TotalsOverSeveralRootsCountEachProcessOnce) {
  add({2, "task", 1, 100, 0});
  add({3, "child", 2, 100, 0});
  add({4, "vorna_app", 1, 100, 0});
  add({5, "daemon", 1, 100, 0});
  add({6, "other", 1, 100, 0});
  PROCESS_TABLE table;
  procinfo_setup_from(root(), table);
  PROCINFO acc;
  acc.id = 2;
  std::vector<int32_t> further = {3, 5};
  add_process_totals(acc, &further, "other", table);
  EXPECT_DOUBLE_EQ(3.0, acc.user_time);
  EXPECT_TRUE(table.at(3).is_job_process);
  EXPECT_TRUE(table.at(5).is_job_process);
  EXPECT_TRUE(table.at(6).is_job_process);  // named, not counted
  EXPECT_FALSE(table.at(6).scanned);
}

// The children lists reach the same processes as the parent links, so for the same tree both
// walks give the same total, summed in the same order. Thread 11 of process 9 is found only
// through 9's task directory, and the lists are not in id order.
TEST_F(FixtureProcTest, ChildrenListsGiveTheWholeTableTotal) {
  add({1, "init", 0, 1000, 1000});
  add({4, "task", 1, 120, 30});
  add({6, "child", 4, 40, 10});
  add({7, "grandchild", 6, 25, 25});
  add({9, "threaded", 4, 10, 5, 20, 0, 0, 0, 0, 3});
  add({12, "of thread 10", 9, 7, 3});
  add({13, "of thread 11", 9, 1, 1});
  add({5, "sibling", 1, 500, 500});
  write_children(1, 1, {5, 4});
  write_children(4, 4, {9, 6});
  write_children(6, 6, {7});
  write_children(7, 7, {});
  write_children(9, 9, {});
  write_children(9, 10, {12});
  write_children(9, 11, {13});
  write_status(9, 9);
  write_children(12, 12, {});
  write_children(13, 13, {});
  write_children(5, 5, {});
  const struct {
    int pid;
    double total;
  } cases[] = {{4, 2.77}, {6, 1.0}, {7, 0.5}, {9, 0.27}, {13, 0.02}, {1, 32.77}, {4242, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_NEAR(c.total, by_lists(c.pid), 1e-9);
    EXPECT_EQ(by_table(c.pid), by_lists(c.pid));
  }
}

// The lists, not the parent links, decide who is in the family: here they disagree, as they
// never do on a real /proc, to show which walk ran. Without the starting process's own list
// (a kernel built without children lists), or without the status of a threaded one, the whole
// table answers.
TEST_F(FixtureProcTest, ChildrenListsAreFollowedWhereTheyExist) {
  add({4, "task", 1, 100, 0});
  add({6, "listed only", 1, 10, 0});
  add({7, "linked only", 4, 1, 0});
  write_children(4, 4, {6});
  EXPECT_DOUBLE_EQ(1.1, by_lists(4));
  EXPECT_DOUBLE_EQ(1.01, by_table(4));

  add({20, "no lists", 1, 100, 0});
  add({21, "child", 20, 100, 0});
  EXPECT_DOUBLE_EQ(2.0, by_lists(20));
  add({30, "threaded, no status", 1, 100, 0, 20, 0, 0, 0, 0, 2});
  add({31, "child", 30, 100, 0});
  write_children(30, 30, {});
  EXPECT_DOUBLE_EQ(2.0, by_lists(30));
}

// /proc answers for the id of a process's further thread without listing it: that id has no
// family, as it has no entry in the whole table of a real /proc.
TEST_F(FixtureProcTest, FurtherThreadIdHasNoFamily) {
  add({50, "thread of 49", 1, 100, 0, 20, 0, 0, 0, 0, 2});
  write_status(50, 49);
  write_children(50, 50, {});
  EXPECT_EQ(0.0, by_lists(50));
}

// Processes that end during the walk: 8 is gone altogether, 14 has lost its stat file (it and
// the child it leaves, 15, are out, as the whole table has no 14 to link 15 to), 16 ended
// after its stat line was read (counted, with no children).
TEST_F(FixtureProcTest, ProcessesEndingMidWalkCountAsInTheWholeTable) {
  add({4, "task", 1, 100, 0});
  add({15, "orphan", 14, 100, 0});
  add({16, "ending", 4, 100, 0});
  add({17, "child", 4, 100, 0});
  write_children(4, 4, {8, 14, 16, 17});
  mkdir(dir_.file("14").c_str(), 0755);
  write_children(14, 14, {15});
  write_children(15, 15, {});
  write_children(17, 17, {});
  EXPECT_DOUBLE_EQ(3.0, by_lists(4));
  EXPECT_EQ(by_table(4), by_lists(4));
}

// A pid reused while the lists are read can make a process its own descendant or list it
// twice; the walk ends and counts each process once.
TEST_F(FixtureProcTest, CycleInChildrenListsEndsTheWalk) {
  add({40, "a", 41, 100, 0});
  add({41, "b", 40, 100, 0});
  add({42, "c", 40, 100, 0});
  write_children(40, 40, {41, 42});
  write_children(41, 41, {40, 42});
  write_children(42, 42, {41, 40});
  for (int pid : {40, 41, 42}) {
    SCOPED_TRACE(pid);
    EXPECT_DOUBLE_EQ(3.0, by_lists(pid));
  }
  EXPECT_EQ(by_table(40), by_lists(40));
}

// A list longer than one 4096-byte read: the id at offset 4090 ("3 " and then 511 ids of
// eight bytes before it) is cut by the read boundary and must still come out whole.
TEST_F(FixtureProcTest, LongChildrenListIsReadWhole) {
  add({2, "parent", 1, 0, 0});
  std::vector<int> ids = {3};
  for (int pid = 1000000; pid < 1000520; ++pid) ids.push_back(pid);
  for (int pid : ids) add({pid, "c", 2, 1, 0});
  write_children(2, 2, ids);
  EXPECT_NEAR(5.21, by_lists(2), 1e-9);
  EXPECT_EQ(by_table(2), by_lists(2));
}

// What a tree listing says of each process, for comparing two listings.
std::string summary(const std::vector<TREE_PROCESS>& tree) {
  std::string text;
  for (const TREE_PROCESS& t : tree) {
    char line[128];
    snprintf(line, sizeof line, "%d<%d %c start %llu cpu %.2f\n", t.id, t.parent_id, t.state,
             static_cast<unsigned long long>(t.start_time), t.cpu_s);
    text += line;
  }
  return text;
}

// The reader's listing under `root` against list_process_tree's, which opens every file afresh.
class TreeReaderTest : public FixtureProcTest {
 protected:
  // A root (1, only its list is read) over 2 and 5; 2 over 3 and 4; 2 has a second thread (9)
  // whose list holds 6.
  void add_tree() {
    add({1, "root", 0, 0, 0, 20, 0, 0, 0, 0, 2});
    add({2, "task", 1, 100, 50, 20, 0, 0, 0, 0, 2});
    add({3, "a", 2, 10, 0});
    add({4, "b", 2, 20, 0});
    add({5, "adopted", 1, 30, 0});
    add({6, "of thread 9", 2, 40, 0});
    write_children(1, 1, {5, 2});
    write_children(2, 2, {4, 3});
    write_children(2, 9, {6});
    for (int pid : {3, 4, 5, 6}) write_children(pid, pid, {});
  }
  std::string fresh(int root_pid) {
    std::vector<TREE_PROCESS> tree;
    list_process_tree_from(root(), root_pid, tree);
    return summary(tree);
  }
  std::string by_reader(PROCESS_TREE_READER& reader, int root_pid) {
    std::vector<TREE_PROCESS> tree = {TREE_PROCESS()};
    reader.list(root_pid, tree);
    return summary(tree);
  }
  // Ends process `pid` as the kernel shows it through a kept descriptor (its stat file reads
  // empty), then gives the id to a new process with its own files.
  void reuse_id(const StatValues& v, const std::vector<int>& children) {
    const std::string stat = std::to_string(v.pid) + "/stat";
    const std::string list = std::to_string(v.pid) + "/task/" + std::to_string(v.pid) + "/children";
    dir_.write(stat, "");
    dir_.write(list, "");
    ASSERT_EQ(0, unlink(dir_.file(stat).c_str()));
    ASSERT_EQ(0, unlink(dir_.file(list).c_str()));
    add(v);
    write_children(v.pid, v.pid, children);
  }
};

// The same processes in the same order with the same figures as the fresh walk, whether each
// process keeps its files or (over the bound) opens them at every reading; again at the second
// reading, when the kept files are read again.
TEST_F(TreeReaderTest, ListsWhatTheFreshWalkLists) {
  add_tree();
  const std::string expected = fresh(1);
  ASSERT_EQ(
      "2<1 S start 100 cpu 1.50\n3<2 S start 100 cpu 0.10\n4<2 S start 100 cpu 0.20\n"
      "6<2 S start 100 cpu 0.40\n5<1 S start 100 cpu 0.30\n",
      expected);
  for (size_t bound : {100u, 2u}) {
    SCOPED_TRACE(bound);
    PROCESS_TREE_READER reader(root(), bound);
    EXPECT_EQ(expected, by_reader(reader, 1));
    EXPECT_EQ(std::min<size_t>(bound, 5), reader.kept());
    add({3, "a", 2, 15, 0});  // ran on
    const std::string later = fresh(1);
    EXPECT_NE(expected, later);
    EXPECT_EQ(later, by_reader(reader, 1));
    add({3, "a", 2, 10, 0});
  }
}

// A process that has ended loses its files at the next reading, with what it left; an id given
// to a new process is read from the new process's files, never from the kept ones.
TEST_F(TreeReaderTest, EndedProcessesAndReusedIds) {
  add_tree();
  PROCESS_TREE_READER reader(root(), 100);
  by_reader(reader, 1);
  ASSERT_EQ(5u, reader.kept());

  dir_.write("3/stat", "");  // 3 ended and was waited for; 2's list no longer names it
  write_children(2, 2, {4});
  EXPECT_EQ(fresh(1), by_reader(reader, 1));
  EXPECT_EQ(4u, reader.kept());

  // 4 ended and its id went to a new child of 2, started later, with a child of its own.
  reuse_id({4, "new b", 2, 1, 0, 20, 0, 0, 0, 0, 1, 900}, {7});
  add({7, "its child", 4, 2, 0});
  write_children(7, 7, {});
  const std::string expected = fresh(1);
  ASSERT_NE(std::string::npos, expected.find("4<2 S start 900 cpu 0.01\n7<4 S start 100 cpu 0.02\n"));
  EXPECT_EQ(expected, by_reader(reader, 1));
  EXPECT_EQ(5u, reader.kept());

  // Everything below the root ended: no file is left open but the root's own list.
  write_children(1, 1, {});
  EXPECT_EQ("", by_reader(reader, 1));
  EXPECT_EQ(0u, reader.kept());
}

// The run time a process's schedstat file starts with.
void write_run_time(TempDir& dir, int pid, uint64_t ns) {
  dir.write(std::to_string(pid) + "/schedstat", std::to_string(ns) + " 0 1\n");
}

// A process whose run time has not moved is not read again: its line and lists are the last
// ones (shown here by a stat file changed behind an unchanged run time, which a real process
// cannot do). One whose run time moved, a threaded one, and every process at every
// kFullReadEvery-th reading are read again.
TEST_F(TreeReaderTest, ProcessesThatHaveNotRunAreNotReadAgain) {
  add_tree();
  for (int pid : {2, 3, 4, 5, 6}) write_run_time(dir_, pid, 1000);
  PROCESS_TREE_READER reader(root(), 100);
  const std::string first = by_reader(reader, 1);
  EXPECT_EQ(fresh(1), first);
  EXPECT_EQ(5u, reader.stat_reads());
  add({3, "a", 2, 15, 0});  // behind an unchanged run time: not seen
  add({4, "b", 2, 25, 0});
  write_run_time(dir_, 4, 2000);  // 4 ran: read again
  const std::string second = by_reader(reader, 1);
  EXPECT_NE(std::string::npos, second.find("3<2 S start 100 cpu 0.10\n4<2 S start 100 cpu 0.25\n")) << second;
  EXPECT_EQ(2u, reader.stat_reads());  // 4, and 2, which has two threads
  // Readings 3 to 9 reuse the same, the tenth reads every process.
  for (uint64_t round = 3; round < PROCESS_TREE_READER::kFullReadEvery; ++round) by_reader(reader, 1);
  EXPECT_EQ(1u, reader.stat_reads());
  EXPECT_EQ(fresh(1), by_reader(reader, 1));
  EXPECT_EQ(5u, reader.stat_reads());
}

// When a process of the tree has ended, the whole tree is read again at once: here its child
// has come to 2 (a subreaper), which has not run and is listed with its new child at the same
// reading. A process named by a list reused from an earlier reading that is not that list's
// owner's child any more (its id went to a process elsewhere) is left out, and the whole tree
// read again. A run time of 0 (a kernel without scheduler statistics) is never taken as "not
// run".
TEST_F(TreeReaderTest, EndedProcessesMakeTheWholeTreeBeReadAgain) {
  add({1, "root", 0, 0, 0});
  add({2, "subreaper", 1, 10, 0});
  add({3, "middle", 2, 20, 0});
  add({4, "leaf", 3, 30, 0});
  write_children(1, 1, {2});
  write_children(2, 2, {3});
  write_children(3, 3, {4});
  write_children(4, 4, {});
  for (int pid : {2, 3, 4}) write_run_time(dir_, pid, 1000);
  PROCESS_TREE_READER reader(root(), 100);
  by_reader(reader, 1);
  by_reader(reader, 1);
  ASSERT_EQ(0u, reader.stat_reads());

  dir_.write("3/stat", "");  // 3 ended and was waited for; 4 came to 2
  dir_.write("3/schedstat", "");
  write_children(2, 2, {4});
  add({4, "leaf", 2, 30, 0});
  EXPECT_EQ("2<1 S start 100 cpu 0.10\n4<2 S start 100 cpu 0.30\n", by_reader(reader, 1));

  // Over the bound of one kept process, 4 is read by its path each time, through 2's reused
  // list; its id goes to a process outside the tree.
  PROCESS_TREE_READER bounded(root(), 1);
  EXPECT_EQ("2<1 S start 100 cpu 0.10\n4<2 S start 100 cpu 0.30\n", by_reader(bounded, 1));
  add({4, "elsewhere", 77, 5, 0, 20, 0, 0, 0, 0, 1, 500});
  write_children(2, 2, {});
  EXPECT_EQ("2<1 S start 100 cpu 0.10\n", by_reader(bounded, 1));

  write_run_time(dir_, 2, 0);
  PROCESS_TREE_READER unknown(root(), 100);
  by_reader(unknown, 1);
  add({2, "subreaper", 1, 11, 0});
  EXPECT_EQ("2<1 S start 100 cpu 0.11\n", by_reader(unknown, 1));
}

// The root's own list is reused like any other: it is read at the first reading, after the
// root says it started or waited for a process (root_changed), at every kFullReadEvery-th
// reading, and after a walk that found a process run or ended; a change found then has the
// tree read again. A list changed behind processes that have not run (which only the root's
// own fork can do) shows the reuse.
TEST_F(TreeReaderTest, RootsListIsReadWhenSomethingBelowItMayHaveChanged) {
  add({1, "root", 0, 0, 0});
  add({2, "task", 1, 10, 0});
  add({3, "its child", 2, 20, 0});
  add({5, "second", 1, 50, 0});
  add({6, "adopted", 1, 60, 0});
  write_children(1, 1, {2});
  write_children(2, 2, {3});
  for (int pid : {3, 5, 6}) write_children(pid, pid, {});
  for (int pid : {2, 3, 5, 6}) write_run_time(dir_, pid, 1000);
  PROCESS_TREE_READER reader(root(), 100);
  const std::string one = "2<1 S start 100 cpu 0.10\n3<2 S start 100 cpu 0.20\n";
  EXPECT_EQ(one, by_reader(reader, 1));
  EXPECT_TRUE(reader.root_read());
  EXPECT_FALSE(reader.unchanged());
  EXPECT_EQ(one, by_reader(reader, 1));
  EXPECT_FALSE(reader.root_read());
  EXPECT_TRUE(reader.unchanged());

  write_children(1, 1, {2, 5});  // the root's own fork, not yet told
  EXPECT_EQ(one, by_reader(reader, 1));
  EXPECT_FALSE(reader.root_read());
  reader.root_changed();
  const std::string two = one + "5<1 S start 100 cpu 0.50\n";
  EXPECT_EQ(two, by_reader(reader, 1));
  EXPECT_TRUE(reader.root_read());

  // 3 ran (and, say, started and left 6, now the root's): read again with the root's list.
  write_run_time(dir_, 3, 2000);
  write_children(1, 1, {2, 5, 6});
  EXPECT_EQ(two + "6<1 S start 100 cpu 0.60\n", by_reader(reader, 1));
  EXPECT_TRUE(reader.root_read());
  EXPECT_FALSE(reader.unchanged());
  EXPECT_EQ(two + "6<1 S start 100 cpu 0.60\n", by_reader(reader, 1));
  EXPECT_FALSE(reader.root_read());

  // 2 ended and was waited for; 3 came to the root.
  dir_.write("2/stat", "");
  dir_.write("2/schedstat", "");
  add({3, "its child", 1, 20, 0});
  write_children(1, 1, {3, 5, 6});
  const std::string three = "3<1 S start 100 cpu 0.20\n5<1 S start 100 cpu 0.50\n6<1 S start 100 cpu 0.60\n";
  EXPECT_EQ(three, by_reader(reader, 1));
  EXPECT_TRUE(reader.root_read());
  EXPECT_EQ(3u, reader.kept());

  // 6 left the root's list behind processes that have not run: seen at the tenth reading.
  write_children(1, 1, {3, 5});
  for (uint64_t readings = 7; (readings + 1) % PROCESS_TREE_READER::kFullReadEvery != 0; ++readings) {
    EXPECT_EQ(three, by_reader(reader, 1));
    EXPECT_FALSE(reader.root_read());
  }
  EXPECT_EQ("3<1 S start 100 cpu 0.20\n5<1 S start 100 cpu 0.50\n", by_reader(reader, 1));
  EXPECT_TRUE(reader.root_read());
  EXPECT_EQ(2u, reader.kept());
}

// Without the root's own list (a kernel without children lists) the whole table answers.
TEST_F(TreeReaderTest, WithoutTheRootsListTheWholeTableAnswers) {
  add({10, "root", 1, 0, 0});
  add({11, "child", 10, 100, 0});
  PROCESS_TREE_READER reader(root(), 100);
  EXPECT_EQ("11<10 S start 100 cpu 1.00\n", by_reader(reader, 10));
  EXPECT_EQ(0u, reader.kept());
}

// The walk's set of visited ids: each id once per filling, emptied by clear() (ids of the
// filling before never count), growing past its first table with every id kept, colliding ids
// (the same slot for a table of 64) told apart.
TEST(PidSetTest, HoldsEachIdOncePerFilling) {
  PID_SET set;
  EXPECT_TRUE(set.insert(7));
  EXPECT_FALSE(set.insert(7));
  EXPECT_TRUE(set.insert(7 + 64));
  EXPECT_TRUE(set.insert(-1));
  EXPECT_EQ(3u, set.size());
  set.clear();
  EXPECT_EQ(0u, set.size());
  EXPECT_TRUE(set.insert(7));
  EXPECT_TRUE(set.insert(7 + 64));
  for (int32_t id = 1000; id < 1000 + 5000; ++id) ASSERT_TRUE(set.insert(id)) << id;
  for (int32_t id = 1000; id < 1000 + 5000; ++id) ASSERT_FALSE(set.insert(id)) << id;
  EXPECT_FALSE(set.insert(7));
  EXPECT_FALSE(set.insert(7 + 64));
  EXPECT_EQ(5002u, set.size());
  for (int round = 0; round < 3; ++round) {
    set.clear();
    for (int32_t id = 0; id < 100; ++id) ASSERT_TRUE(set.insert(id * 4099)) << round << " " << id;
    EXPECT_EQ(100u, set.size());
  }
}

// The bound picked from the descriptor limit leaves the first 256 descriptors to the rest of
// the process, and of the others uses three quarters at most (three for each kept process).
TEST(TreeReaderBound, FollowsTheDescriptorLimit) {
  struct rlimit limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const size_t expected = limit.rlim_cur == RLIM_INFINITY ? PROCESS_TREE_READER::kMaxKeptDefault
                          : limit.rlim_cur <= 256         ? 0
                                                          : std::min<size_t>((limit.rlim_cur - 256) / 4,
                                                                     PROCESS_TREE_READER::kMaxKeptDefault);
  EXPECT_EQ(expected, PROCESS_TREE_READER().max_kept());
  EXPECT_EQ(7u, PROCESS_TREE_READER("/proc", 7).max_kept());
}

// A real task with a child and a grandchild; the child carries a name that breaks a naive
// stat parser.
TEST(RealProcessTest, TreeAndCpuTimeOfARunningFamily) {
  FamilyOptions options;
  options.burn_cpu_s = 0.3;
  options.child_name = "x) R 1 (y";
  ProcessFamily family(options);
  ASSERT_TRUE(family.ok());

  std::vector<int32_t> out;
  list_descendants(getpid(), out);
  EXPECT_EQ((std::vector<int32_t>{family.child(), family.grandchild()}), out);

  PROCESS_TABLE table;
  procinfo_setup(table);
  ASSERT_EQ(1u, table.count(family.child()));
  EXPECT_STREQ("x) R 1 (y", table.at(family.child()).command);
  EXPECT_TRUE(table.at(getpid()).is_job_process);

  // Both members block after burning, so their times hold still while they are read.
  double from_proc =
      vorna_test::proc_cpu_seconds(family.child()) + vorna_test::proc_cpu_seconds(family.grandchild());
  EXPECT_NEAR(from_proc, process_family_cpu_time(family.child()), 1e-9);
  EXPECT_GE(process_family_cpu_time(family.child()), 0.5);
  EXPECT_NEAR(vorna_test::proc_cpu_seconds(family.grandchild()), process_family_cpu_time(family.grandchild()),
              1e-9);
  EXPECT_EQ(0, family.release_and_reap());
}

// On this host's /proc the children lists and the whole table give the same figure for a
// family that holds still.
TEST(RealProcessTest, ChildrenListsAndWholeTableAgree) {
  std::string list = "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) + "/children";
  if (access(list.c_str(), R_OK) != 0) GTEST_SKIP() << "kernel without children lists";
  FamilyOptions options;
  options.burn_cpu_s = 0.3;
  ProcessFamily family(options);
  ASSERT_TRUE(family.ok());
  for (pid_t pid : {family.child(), family.grandchild()}) {
    SCOPED_TRACE(pid);
    double by_lists = process_family_cpu_time_by_children_from("/proc", pid);
    EXPECT_EQ(process_family_cpu_time_from("/proc", pid), by_lists);
    EXPECT_EQ(by_lists, process_family_cpu_time(pid));
  }
  EXPECT_GE(process_family_cpu_time(family.child()), 0.5);
  EXPECT_EQ(0, family.release_and_reap());
}

// A thread's own id is answered by /proc but is no process: no family, by the children lists as
// by the whole table. The test process itself, with a second thread running, still has its own.
TEST(RealProcessTest, FurtherThreadIdHasNoFamily) {
  int release[2];
  ASSERT_EQ(0, pipe(release));
  std::promise<pid_t> tid;
  std::thread thread([&] {
    tid.set_value(gettid());
    char c;
    while (read(release[0], &c, 1) < 0) {
    }
  });
  pid_t thread_id = tid.get_future().get();
  double own = vorna_test::proc_cpu_seconds(getpid());
  EXPECT_EQ(0.0, process_family_cpu_time(thread_id));
  EXPECT_EQ(0.0, process_family_cpu_time_from("/proc", thread_id));
  // The family sums user and system seconds apart ((7 / 100) + (3 / 100) is a little less than
  // 10 / 100 in floating point): a tolerance far below one tick.
  EXPECT_GE(process_family_cpu_time(getpid()), own - 1e-9);
  close(release[1]);
  thread.join();
  close(release[0]);
}

// Descriptors open in this process now.
size_t open_descriptors() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// On the real /proc: the reader lists the family as the fresh walk does, holds three
// descriptors for each of its processes and the root's list, and closes them as the family ends.
TEST(RealProcessTest, TreeReaderKeepsAndClosesTheFamilysFiles) {
  const std::string list =
      "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(getpid()) + "/children";
  if (access(list.c_str(), R_OK) != 0) GTEST_SKIP() << "kernel without children lists";
  const size_t before = open_descriptors();
  PROCESS_TREE_READER reader;
  {
    FamilyOptions options;
    options.burn_cpu_s = 0.1;
    ProcessFamily family(options);
    ASSERT_TRUE(family.ok());
    std::vector<TREE_PROCESS> fresh, kept;
    list_process_tree(getpid(), fresh);
    reader.list(getpid(), kept);
    EXPECT_EQ(summary(fresh), summary(kept));
    ASSERT_EQ(2u, kept.size());
    EXPECT_EQ(family.child(), kept[0].id);
    EXPECT_EQ(family.grandchild(), kept[1].id);
    EXPECT_EQ(2u, reader.kept());
    const size_t during = open_descriptors();
    reader.list(getpid(), kept);  // read again through the same descriptors
    EXPECT_EQ(summary(fresh), summary(kept));
    EXPECT_EQ(0u, reader.stat_reads()) << "both sleep: nothing to read again";
    EXPECT_EQ(during, open_descriptors());
    EXPECT_EQ(0, family.release_and_reap());
  }
  std::vector<TREE_PROCESS> none;
  reader.list(getpid(), none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(0u, reader.kept());
  EXPECT_EQ(before + 1, open_descriptors());  // the root's list
  reader.close_all();
  EXPECT_EQ(before, open_descriptors());
}

TEST(RealProcessTest, AbsentPidHasNoTimeAndNoDescendants) {
  long pid_max = 0;
  FILE* f = fopen("/proc/sys/kernel/pid_max", "r");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(1, fscanf(f, "%ld", &pid_max));
  fclose(f);
  int32_t absent = static_cast<int32_t>(pid_max + 1);
  EXPECT_EQ(0.0, process_family_cpu_time(absent));
  std::vector<int32_t> out = {1};
  list_descendants(absent, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace
