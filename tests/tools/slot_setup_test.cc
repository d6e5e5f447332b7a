// Slot preparation as the client does it: soft-link files that the wrapper's own resolution
// follows into the project directory, copies where asked, an init data file that the wrapper's
// reader takes field by field, and refusals that keep the client's own files the client's.
#include "tools/emulator/slot_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/records/app_init_data.h"
#include "lib/slot/soft_link.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::ScopedCwd;
using vorna_test::TempDir;

class SlotSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root_.file("job").c_str(), 0755));
    root_.write("job/job.xml", "<job_desc/>\n");
    root_.write("job/worker.sh", "#!/bin/sh\nexit 0\n", 0755);
    root_.write("job/input.dat", "12345\n");
    setup_.job_dir = root_.file("job");
    setup_.slot_dir = root_.file("slot");
    setup_.project_dir = root_.file("project");
  }

  // The physical name the wrapper finds for a logical name in the slot.
  std::string resolve(const std::string& name) {
    ScopedCwd cwd(setup_.slot_dir);
    std::string physical;
    EXPECT_EQ(0, vorna_physical_name(name.c_str(), physical));
    return physical;
  }

  TempDir root_;
  SLOT_SETUP setup_;
  std::string error_;
};

TEST_F(SlotSetupTest, JobFilesBecomeSoftLinksIntoTheProjectDirectory) {
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  for (const char* name : {"job.xml", "worker.sh", "input.dat"}) {
    EXPECT_EQ(root_.file("project/") + name, resolve(name)) << name;
    EXPECT_EQ(root_.read(std::string("job/") + name), root_.read(std::string("project/") + name));
  }
  EXPECT_EQ("<soft_link>" + root_.file("project/worker.sh") + "</soft_link>\n", root_.read("slot/worker.sh"));
  struct stat st;
  ASSERT_EQ(0, stat(root_.file("project/worker.sh").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);  // the task program stays executable
}

TEST_F(SlotSetupTest, CopyNamesArePutIntoTheSlotThemselves) {
  setup_.copy_names = {"input.dat"};
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_EQ("12345\n", root_.read("slot/input.dat"));
  EXPECT_EQ(root_.file("project/job.xml"), resolve("job.xml"));
}

// --confine: the slot's job.xml is a copy with the element; the project's copy stays as written.
TEST_F(SlotSetupTest, ConfineGivesTheSlotACopyOfJobXmlWithTheElement) {
  root_.write("job/job.xml", "<?xml version=\"1.0\"?>\n<job_desc>\n<task/>\n</job_desc>\n");
  setup_.confine = true;
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_EQ("<?xml version=\"1.0\"?>\n<job_desc>\n<confine/>\n<task/>\n</job_desc>\n",
            root_.read("slot/job.xml"));
  EXPECT_EQ(root_.read("job/job.xml"), root_.read("project/job.xml"));
  EXPECT_EQ(root_.file("project/worker.sh"), resolve("worker.sh"));
}

TEST(JobWithConfine, AddsTheElementOnlyWhereItIsMissing) {
  struct {
    const char* job;
    const char* result;
  } cases[] = {
      {"<job_desc>\n</job_desc>", "<job_desc>\n<confine/>\n</job_desc>"},
      {"<job_desc><confine><allow_network/></confine></job_desc>",
       "<job_desc><confine><allow_network/></confine></job_desc>"},
      {"<job_desc/>", "<job_desc/>"},
      {"<task/>", "<task/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, job_with_confine(c.job)) << c.job;
}

// job.xml may name a program by a logical name other than its file's name.
TEST_F(SlotSetupTest, LinksGiveFurtherLogicalNames) {
  setup_.links = {{"worker", "worker.sh"}};
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_EQ(root_.file("project/worker.sh"), resolve("worker"));
  EXPECT_EQ(root_.file("project/worker.sh"), resolve("worker.sh"));
}

// The job folder's "emulator_links" gives the same names without options; a --link of the same
// name wins over its line, and the list itself is the emulator's: neither copied nor linked.
TEST_F(SlotSetupTest, TheJobFoldersLinkListGivesFurtherNames) {
  root_.write("job/emulator_links", "# logical names\n\nworker=worker.sh\r\ndata=input.dat\n");
  setup_.links = {{"data", "job.xml"}};
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_EQ(root_.file("project/worker.sh"), resolve("worker"));
  EXPECT_EQ(root_.file("project/job.xml"), resolve("data"));
  EXPECT_FALSE(root_.exists("slot/emulator_links"));
  EXPECT_FALSE(root_.exists("project/emulator_links"));
}

TEST_F(SlotSetupTest, ABadLinkListLineIsNamed) {
  const struct {
    const char* list;
    std::string error;
  } rows[] = {
      {"worker=worker.sh\nworker\n", "line 2: not NAME=FILE: worker"},
      {"=worker.sh\n", "line 1: not NAME=FILE: =worker.sh"},
      {"worker=\n", "line 1: not NAME=FILE: worker="},
      {"worker=absent.sh\n", "emulator_links: worker=absent.sh: no such file in the job folder"},
      {"vorna_x=worker.sh\n", "emulator_links: vorna_x: not a name the slot can hold"},
  };
  for (const auto& row : rows) {
    root_.write("job/emulator_links", row.list);
    SLOT_SETUP s = setup_;
    EXPECT_EQ(-178, prepare_slot(s, error_)) << row.list;
    EXPECT_NE(error_.find(row.error), std::string::npos) << error_;
  }
}

// A path with '&' or '<' must survive the soft-link file's entity decoding.
TEST(SoftLinkText, PathsWithMarkupCharactersResolveUnchanged) {
  TempDir dir;
  const std::string physical = "/projects/a&b/<x> y";
  dir.write("name", soft_link_text(physical));
  ScopedCwd cwd(dir.path());
  std::string resolved;
  ASSERT_EQ(0, vorna_physical_name("name", resolved));
  EXPECT_EQ(physical, resolved);
}

// A rerun in the same slot is a restart: what the earlier run left must not be mistaken for
// this run's result, and a link planted in the slot must not redirect a write.
TEST_F(SlotSetupTest, ReusedSlotDropsOldExitFilesAndReplacesLinks) {
  ASSERT_EQ(0, mkdir(setup_.slot_dir.c_str(), 0755));
  root_.write("slot/vorna_finish_called", "0\n");
  root_.write("slot/vorna_temporary_exit", "600\n");
  root_.write("slot/wrapper_checkpoint.txt", "1 2.000000 3.000000\n");
  root_.write("outside.txt", "keep\n");
  ASSERT_EQ(0, symlink(root_.file("outside.txt").c_str(), root_.file("slot/job.xml").c_str()));
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_FALSE(root_.exists("slot/vorna_finish_called"));
  EXPECT_FALSE(root_.exists("slot/vorna_temporary_exit"));
  EXPECT_EQ("1 2.000000 3.000000\n", root_.read("slot/wrapper_checkpoint.txt"));
  EXPECT_EQ("keep\n", root_.read("outside.txt"));
  struct stat st;
  ASSERT_EQ(0, lstat(root_.file("slot/job.xml").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A slot that has been run holds init_data.xml: the next start is a restart, and the slot stays
// as the wrapper left it. The wrapper deletes an input archive's name once it is unpacked, and a
// task may change its input; writing the job's files again would undo both.
TEST_F(SlotSetupTest, RestartKeepsTheSlotAsTheWrapperLeftIt) {
  setup_.copy_names = {"input.dat"};
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_FALSE(setup_.restart);
  ASSERT_EQ(0, write_init_data(setup_.slot_dir, CLIENT_INIT_DATA{}));
  root_.write("slot/input.dat", "edited\n");
  ASSERT_EQ(0, unlink(root_.file("slot/worker.sh").c_str()));  // as for an unpacked archive
  root_.write("slot/vorna_temporary_exit", "600\n");
  root_.write("job/job.xml", "<job_desc>changed</job_desc>\n");

  SLOT_SETUP again = setup_;
  again.links = {{"extra", "job.xml"}};
  ASSERT_EQ(0, prepare_slot(again, error_)) << error_;
  EXPECT_TRUE(again.restart);
  EXPECT_FALSE(again.finished_before);
  EXPECT_EQ("edited\n", root_.read("slot/input.dat"));
  EXPECT_FALSE(root_.exists("slot/worker.sh"));
  EXPECT_FALSE(root_.exists("slot/extra"));
  EXPECT_EQ("<job_desc/>\n", root_.read("project/job.xml"));
  EXPECT_FALSE(root_.exists("slot/vorna_temporary_exit"));

  // Nor is the job folder needed any more.
  again.job_dir = root_.file("gone");
  EXPECT_EQ(0, prepare_slot(again, error_)) << error_;
}

TEST_F(SlotSetupTest, FinishedJobLeavesTheSlotUntouched) {
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  ASSERT_EQ(0, write_init_data(setup_.slot_dir, CLIENT_INIT_DATA{}));
  root_.write("slot/vorna_finish_called", "0\n");
  root_.write("slot/vorna_temporary_exit", "600\n");
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_TRUE(setup_.restart);
  EXPECT_TRUE(setup_.finished_before);
  EXPECT_EQ("0\n", setup_.finish_text);
  EXPECT_EQ("0\n", root_.read("slot/vorna_finish_called"));
  EXPECT_TRUE(root_.exists("slot/vorna_temporary_exit"));
}

TEST_F(SlotSetupTest, RefusalsNameTheProblem) {
  struct CASE {
    const char* label;
    void (*damage)(TempDir&, SLOT_SETUP&);
    int code;
  };
  const CASE cases[] = {
      {"init data in the job", [](TempDir& r, SLOT_SETUP&) { r.write("job/init_data.xml", "x"); }, -178},
      {"client file name", [](TempDir& r, SLOT_SETUP&) { r.write("job/vorna_mmap_file", "x"); }, -178},
      {"unknown copy name", [](TempDir&, SLOT_SETUP& s) { s.copy_names = {"absent"}; }, -178},
      {"unknown link file",
       [](TempDir&, SLOT_SETUP& s) {
         s.links = {{"a", "absent"}};
       },
       -178},
      {"link to a client file",
       [](TempDir&, SLOT_SETUP& s) {
         s.links = {{"init_data.xml", "job.xml"}};
       },
       -178},
      {"link outside the slot",
       [](TempDir&, SLOT_SETUP& s) {
         s.links = {{"../x", "job.xml"}};
       },
       -178},
      {"slot is the project", [](TempDir&, SLOT_SETUP& s) { s.project_dir = s.slot_dir; }, -178},
      {"no job folder", [](TempDir& r, SLOT_SETUP& s) { s.job_dir = r.file("nothing"); }, -111},
      {"no parent for the slot", [](TempDir& r, SLOT_SETUP& s) { s.slot_dir = r.file("a/b"); }, -192},
  };
  for (const CASE& c : cases) {
    TempDir root;
    ASSERT_EQ(0, mkdir(root.file("job").c_str(), 0755));
    root.write("job/job.xml", "<job_desc/>\n");
    SLOT_SETUP s;
    s.job_dir = root.file("job");
    s.slot_dir = root.file("slot");
    s.project_dir = root.file("project");
    c.damage(root, s);
    std::string error;
    EXPECT_EQ(c.code, prepare_slot(s, error)) << c.label;
    EXPECT_FALSE(error.empty()) << c.label;
  }
}

TEST_F(SlotSetupTest, RelativeDirectoriesBecomeAbsolute) {
  ScopedCwd cwd(root_.path());
  setup_.job_dir = "job";
  setup_.slot_dir = "./slot";
  setup_.project_dir = "project";
  ASSERT_EQ(0, prepare_slot(setup_, error_)) << error_;
  EXPECT_EQ(root_.file("slot"), setup_.slot_dir);
  EXPECT_EQ(root_.file("project"), setup_.project_dir);
  EXPECT_EQ("<soft_link>" + root_.file("project/job.xml") + "</soft_link>\n", root_.read("slot/job.xml"));
}

// Every field the emulator sets must arrive in the wrapper's record as it was meant.
TEST(InitData, TheWrappersReaderGetsEveryField) {
  CLIENT_INIT_DATA d;
  d.project_dir = "/p/a&b<c";
  d.wu_name = "demo";
  d.shm_key = 123456;
  d.slot = 3;
  d.client_pid = 4242;
  d.wu_cpu_time = 12.5;
  d.checkpoint_period = 60;
  d.fraction_done_start = 0.25;
  d.fraction_done_end = 0.75;
  d.gpu_device_num = 1;
  TempDir dir;
  ASSERT_EQ(0, write_init_data(dir.path(), d));
  FILE* f = fopen(dir.file("init_data.xml").c_str(), "r");
  ASSERT_NE(nullptr, f);
  APP_INIT_DATA aid;
  EXPECT_EQ(0, parse_init_data_file(f, aid));
  fclose(f);
  EXPECT_STREQ("/p/a&b<c", aid.project_dir);
  EXPECT_STREQ("demo", aid.wu_name);
  EXPECT_STREQ("demo_0", aid.result_name);
  EXPECT_EQ(123456, aid.shm_key);
  EXPECT_EQ(3, aid.slot);
  EXPECT_EQ(4242, aid.client_pid);
  EXPECT_DOUBLE_EQ(12.5, aid.wu_cpu_time);
  EXPECT_DOUBLE_EQ(60, aid.checkpoint_period);
  EXPECT_DOUBLE_EQ(0.25, aid.fraction_done_start);
  EXPECT_DOUBLE_EQ(0.75, aid.fraction_done_end);
  EXPECT_EQ(1, aid.gpu_device_num);
}

TEST(InitData, DefaultsSelectTheMappedFileAndNoGpu) {
  const std::string text = format_init_data(CLIENT_INIT_DATA{});
  EXPECT_NE(std::string::npos, text.find("<shm_key>-1</shm_key>\n"));
  EXPECT_NE(std::string::npos, text.find("<client_pid>0</client_pid>\n"));
  EXPECT_NE(std::string::npos, text.find("<gpu_device_num>-1</gpu_device_num>\n"));
  EXPECT_NE(std::string::npos, text.find("<checkpoint_period>300.000000</checkpoint_period>\n"));
  EXPECT_EQ(0u, text.find("<app_init_data>\n"));
  EXPECT_EQ(text.size() - 17, text.rfind("</app_init_data>\n"));
}

}  // namespace
