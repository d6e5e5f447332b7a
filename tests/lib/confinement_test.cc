/*
 * Checks which file operations a process may still do after it has confined itself with Landlock,
 * and how the result is described. A test calls prepare() in its own process, then
 * in_confined_child() forks, applies the ruleset in the child and hands back the errno of one
 * operation as the exit status, so the test process stays unrestricted. Tests that imitate another
 * kernel replace an entry of the shared table behind landlock_calls() and hold a CALLS_GUARD to
 * undo it. Those that need the real Landlock skip themselves when the kernel's ABI is too low.
 */
#include "lib/system/confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using vorna_test::TempDir;

// Puts the system's calls back when the case ends.
struct CALLS_GUARD {
  // The table outlives a single test, so a replaced entry would stay in force for the tests that
  // run later in this process.
  ~CALLS_GUARD() { landlock_calls() = landlock_system_calls(); }
};

// Fails as the system call does on a kernel without Landlock, which landlock_abi() turns into 0.
long no_landlock(const void*, size_t, uint32_t) {
  errno = ENOSYS;
  return -1;
}

// A kernel that reports the ABI `stood_in_abi`; rulesets are made by the real one, and the size
// of each ruleset attribute it is given is kept.
int stood_in_abi = 0;
size_t last_ruleset_size = 0;
long abi_stand_in(const void* attr, size_t size, uint32_t flags) {
  // A version query makes no ruleset, so it is answered before the size is recorded and leaves the
  // last real size in place.
  if (flags & LANDLOCK_CREATE_RULESET_VERSION) return stood_in_abi;
  last_ruleset_size = size;
  return syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

// errno of an operation run in a child that first applies confinement; 0 when it succeeded;
// -1 when applying failed.
int in_confined_child(const CONFINEMENT& confinement, const std::function<int()>& operation) {
  pid_t child = fork();
  if (child == 0) {
    if (confinement.apply_in_child() != 0) _exit(255);
    // An exit status holds only eight bits: the errno values expected here fit, and 255 is
    // reserved for a failed apply. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(operation());
  }
  int status = 0;
  // The result -2 marks a child that did not exit normally, for example one ended by a signal, and
  // so cannot be mistaken for an errno.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

int create_file(const std::string& path) {
  // O_EXCL refuses an existing file, so 0 means that the file was really created by this call.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int write_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno;
  // The errno of a failed write is taken before close, which could overwrite it.
  int result = write(fd, "x", 1) == 1 ? 0 : errno;
  close(fd);
  return result;
}

int truncate_file(const std::string& path) { return truncate(path.c_str(), 0) == 0 ? 0 : errno; }

int rename_file(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

TEST(Confinement, WithoutLandlockNothingIsAppliedAndTheLineSaysSo) {
  CALLS_GUARD guard;
  landlock_calls().create_ruleset = no_landlock;
  EXPECT_EQ(0, landlock_abi());
  TempDir dir;
  CONFINEMENT confinement;
  // The first list holds directories to allow with all below them, the second single files, and
  // the flag tells whether the network stays open.
  confinement.prepare({{dir.path()}, {"/dev/null"}, false});
  EXPECT_FALSE(confinement.active());
  EXPECT_EQ(0, confinement.abi);
  EXPECT_EQ("confine: this kernel has no Landlock; the job runs unconfined", confinement.summary());
  // The child goes on unrestricted: it may still create a file outside the allowed directory.
  TempDir outside;
  EXPECT_EQ(0, in_confined_child(confinement, [&] { return create_file(outside.file("made")); }));
  EXPECT_TRUE(outside.exists("made"));
}

// What each ABI restricts, and the size of the ruleset attribute an older kernel is given (it
// refuses one longer than it knows unless the rest is zero; a shorter one loses rights).
struct ABI_CASE {
  const char* name;
  int abi;
  bool allow_network;
  size_t ruleset_size;
  const char* summary;
};

// The attribute consists of 64-bit fields for files, network and signals, in that order, and is
// cut after the last one in use. With the network allowed, ABI 4 therefore needs only 8 bytes, but
// ABI 6 still needs 24, because the signal field lies behind the unused network field.
const ABI_CASE kAbiCases[] = {
    {"Abi1FilesOnly", 1, false, 8,
     "confined: files; not confined: truncation, network, signals (this kernel has Landlock ABI 1)"},
    {"Abi3Truncation", 3, false, 8,
     "confined: files; not confined: network, signals (this kernel has Landlock ABI 3)"},
    {"Abi4Network", 4, false, 16,
     "confined: files, network; not confined: signals (this kernel has Landlock ABI 4)"},
    {"Abi4NetworkAllowed", 4, true, 8,
     "confined: files; not confined: network (allowed by the job), signals (this kernel has Landlock ABI 4)"},
    {"Abi6Everything", 6, false, 24, "confined: files, network, signals"},
    {"Abi6NetworkAllowed", 6, true, 24,
     "confined: files, signals; not confined: network (allowed by the job)"},
};

class ConfinementAbi : public ::testing::TestWithParam<ABI_CASE> {};

TEST_P(ConfinementAbi, AsksForWhatTheKernelOffersAndSaysWhatIsLeft) {
  const ABI_CASE& c = GetParam();
  if (landlock_abi() < c.abi) GTEST_SKIP() << "this kernel has Landlock ABI " << landlock_abi();
  CALLS_GUARD guard;
  landlock_calls().create_ruleset = abi_stand_in;
  stood_in_abi = c.abi;
  TempDir dir;
  CONFINEMENT confinement;
  confinement.prepare({{dir.path()}, {"/dev/null"}, c.allow_network});
  ASSERT_TRUE(confinement.active()) << confinement.failure;
  EXPECT_EQ(c.ruleset_size, last_ruleset_size);
  EXPECT_EQ(c.summary, confinement.summary());
  EXPECT_TRUE(confinement.missing.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ConfinementAbi, ::testing::ValuesIn(kAbiCases),
                         [](const ::testing::TestParamInfo<ABI_CASE>& info) { return info.param.name; });

class ConfinedChild : public ::testing::Test {
 protected:
  void SetUp() override {
    // ABI 3 is the first that restricts truncation, which one of the tests expects to be refused.
    // Skipping here also keeps the test body from running.
    if (landlock_abi() < 3) GTEST_SKIP() << "this kernel has Landlock ABI " << landlock_abi();
    allowed_.write("kept", "k");
    outside_.write("theirs", "t");
    confinement_.prepare({{allowed_.path()}, {"/dev/null"}, false});
    ASSERT_TRUE(confinement_.active()) << confinement_.failure;
  }
  TempDir allowed_, outside_;
  CONFINEMENT confinement_;
};

TEST_F(ConfinedChild, WritesBelowTheAllowedDirectoryOnly) {
  EXPECT_EQ(0, in_confined_child(confinement_, [&] { return create_file(allowed_.file("new")); }));
  EXPECT_EQ(0, in_confined_child(confinement_, [&] { return write_file(allowed_.file("kept")); }));
  EXPECT_EQ(0, in_confined_child(confinement_, [] { return write_file("/dev/null"); }));
  EXPECT_EQ(EACCES, in_confined_child(confinement_, [&] { return create_file(outside_.file("new")); }));
  EXPECT_EQ(EACCES, in_confined_child(confinement_, [&] { return write_file(outside_.file("theirs")); }));
  EXPECT_EQ(EACCES, in_confined_child(confinement_, [&] { return truncate_file(outside_.file("theirs")); }));
  EXPECT_EQ("t", outside_.read("theirs"));
  EXPECT_FALSE(outside_.exists("new"));
}

TEST_F(ConfinedChild, RenamesNoFileOutOfTheAllowedDirectory) {
  // Landlock may refuse a move between directories with EXDEV, as if they lay on different file
  // systems, so either errno counts.
  int refused = in_confined_child(confinement_,
                                  [&] { return rename_file(allowed_.file("kept"), outside_.file("moved")); });
  EXPECT_TRUE(refused == EACCES || refused == EXDEV) << refused;
  EXPECT_TRUE(allowed_.exists("kept"));
  EXPECT_FALSE(outside_.exists("moved"));
  // Within the allowed tree renaming stays possible, into a subdirectory too.
  ASSERT_EQ(0, mkdir(allowed_.file("sub").c_str(), 0755));
  EXPECT_EQ(0, in_confined_child(confinement_,
                                 [&] { return rename_file(allowed_.file("kept"), allowed_.file("sub/k")); }));
}

TEST_F(ConfinedChild, LeavesTheParentFreeAndTheRulesetOutOfTheExec) {
  // The child's refusal comes first, so the parent's success in the same directory shows that the
  // restriction stayed in the child.
  EXPECT_EQ(EACCES, in_confined_child(confinement_, [&] { return create_file(outside_.file("child")); }));
  EXPECT_EQ(0, create_file(outside_.file("parent")));
  EXPECT_EQ(FD_CLOEXEC, fcntl(confinement_.ruleset_fd, F_GETFD) & FD_CLOEXEC);
}

TEST(Confinement, APathThatCannotBeOpenedIsNamedAndTheRestStillConfined) {
  if (landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir allowed, outside;
  outside.write("plain", "p");
  CONFINEMENT confinement;
  confinement.prepare({{allowed.path(), allowed.file("gone"), outside.file("plain")}, {"/dev/null"}, false});
  ASSERT_TRUE(confinement.active());
  // The missing entries keep the order in which the paths were given. A plain file in the
  // directory list is reported and gets no rights, so writing to it is refused below.
  ASSERT_EQ(2u, confinement.missing.size());
  EXPECT_EQ(allowed.file("gone") + ": No such file or directory", confinement.missing[0]);
  EXPECT_EQ(outside.file("plain") + ": not a directory", confinement.missing[1]);
  EXPECT_EQ(EACCES, in_confined_child(confinement, [&] { return write_file(outside.file("plain")); }));
  EXPECT_EQ(0, in_confined_child(confinement, [&] { return create_file(allowed.file("made")); }));
}

TEST(Confinement, PreparingAgainReplacesTheRuleset) {
  if (landlock_abi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir first, second;
  CONFINEMENT confinement;
  confinement.prepare({{first.path()}, {}, false});
  confinement.prepare({{second.path()}, {}, false});
  // The first directory is refused now, so a second prepare does not add to the rights of the
  // first.
  EXPECT_EQ(EACCES, in_confined_child(confinement, [&] { return create_file(first.file("x")); }));
  EXPECT_EQ(0, in_confined_child(confinement, [&] { return create_file(second.file("x")); }));
}

}  // namespace
