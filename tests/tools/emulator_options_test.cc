// The emulator's command line: each option reaches the session it configures, wrapper
// arguments pass through unchanged, and malformed input is refused with a reason.
#include "tools/emulator/emulator_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the parser as main would: the program's name goes in front, because the parser expects its
// first argument at index 1. The vector is taken by value, so the rows of the tables below stay as
// they are. Unlike main's argv, the array has no null pointer after its last entry; the count
// alone says where it ends.
int parse(std::vector<const char*> args, EMULATOR_OPTIONS& o, std::string& error) {
  args.insert(args.begin(), "vorna_emulator");
  return parse_emulator_options(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(EmulatorOptions, EveryOptionReachesTheSession) {
  EMULATOR_OPTIONS o;
  std::string error;
  // One long command line sets the options together, so the test also shows that none of them
  // takes a value meant for its neighbour. Everything behind the bare "--" belongs to the wrapper,
  // and the job folder has to stand before it.
  ASSERT_EQ(0, parse({"--wrapper",
                      "/w",
                      "--slot",
                      "/s",
                      "--project-dir",
                      "/p",
                      "--copy",
                      "in.dat",
                      "--mmap",
                      "--link",
                      "app=app.sh",
                      "--slot-number",
                      "2",
                      "--cpu-time",
                      "7.5",
                      "--checkpoint-period",
                      "60",
                      "--fraction-range",
                      "0.2",
                      "0.6",
                      "--gpu-device",
                      "1",
                      "--suspend-at",
                      "3",
                      "--resume-at",
                      "1.5",
                      "--quit-at",
                      "9",
                      "--abort-at",
                      "10",
                      "--kill-client-at",
                      "4",
                      "--no-heartbeat",
                      "--confine",
                      "--deadline",
                      "30",
                      "--lines",
                      "jobs/demo/",
                      "--",
                      "--trickle",
                      "5",
                      "--lines"},
                     o, error))
      << error;
  const SESSION_OPTIONS& s = o.session;
  EXPECT_EQ("/w", s.wrapper);
  EXPECT_EQ("/s", s.slot.slot_dir);
  EXPECT_EQ("/p", s.slot.project_dir);
  EXPECT_EQ(std::vector<std::string>{"in.dat"}, s.slot.copy_names);
  EXPECT_TRUE(s.slot.confine);
  // The argument app=app.sh is split at the equals sign: the name the job uses comes first, the
  // file in the job folder second.
  ASSERT_EQ(1u, s.slot.links.size());
  EXPECT_EQ("app", s.slot.links[0].first);
  EXPECT_EQ("app.sh", s.slot.links[0].second);
  EXPECT_EQ("jobs/demo/", s.slot.job_dir);
  // The name is the last part of the job folder's path. The trailing slash stays in job_dir but is
  // passed over here; otherwise the name would be empty.
  EXPECT_EQ("demo", s.init_data.wu_name);
  EXPECT_EQ(AREA_KIND::MAPPED_FILE, s.area_kind);
  EXPECT_EQ(2, s.init_data.slot);
  EXPECT_DOUBLE_EQ(7.5, s.init_data.wu_cpu_time);
  EXPECT_DOUBLE_EQ(60, s.init_data.checkpoint_period);
  EXPECT_DOUBLE_EQ(0.2, s.init_data.fraction_done_start);
  EXPECT_DOUBLE_EQ(0.6, s.init_data.fraction_done_end);
  EXPECT_EQ(1, s.init_data.gpu_device_num);
  EXPECT_TRUE(s.stand_in_client);  // implied by --kill-client-at
  EXPECT_FALSE(s.heartbeat);
  EXPECT_DOUBLE_EQ(30, s.deadline_s);
  // The same word appears twice on the command line. The --lines before "--" sets this flag, and
  // the one after it is handed to the wrapper among wrapper_args without being looked at.
  EXPECT_TRUE(o.plain_lines);
  EXPECT_EQ((std::vector<std::string>{"--trickle", "5", "--lines"}), s.wrapper_args);
  // The script keeps the order of the command line and is not sorted by time: the suspend at 3 s
  // is entry 0 although the resume is due at 1.5 s, and the client is killed at 4 s by entry 4,
  // behind the quit at 9 s and the abort at 10 s.
  ASSERT_EQ(5u, s.script.size());
  EXPECT_EQ(CLIENT_REQUEST::SUSPEND, s.script[0].request);
  EXPECT_DOUBLE_EQ(3, s.script[0].at_s);
  EXPECT_EQ(CLIENT_REQUEST::KILL_CLIENT, s.script[4].request);
}

TEST(EmulatorOptions, DefaultsAreThoseOfAPlainClient) {
  EMULATOR_OPTIONS o;
  std::string error;
  ASSERT_EQ(0, parse({"--wrapper", "w", "job"}, o, error)) << error;
  EXPECT_EQ(AREA_KIND::SYSTEM_V, o.session.area_kind);
  EXPECT_TRUE(o.session.heartbeat);
  EXPECT_FALSE(o.session.stand_in_client);
  // The option itself refuses 0, so a deadline of 0 in the session means that none was given.
  EXPECT_EQ(0, o.session.deadline_s);
  // Device numbers on the command line must not be negative, as the refused -2 below shows, so -1
  // can stand for a GPU that was not given.
  EXPECT_EQ(-1, o.session.init_data.gpu_device_num);
  EXPECT_DOUBLE_EQ(300, o.session.init_data.checkpoint_period);
  EXPECT_TRUE(o.session.wrapper_args.empty());
  EXPECT_FALSE(o.plain_lines);
}

TEST(EmulatorOptions, HelpNeedsNothingElse) {
  EMULATOR_OPTIONS o;
  std::string error;
  // --help lifts the demand for a wrapper and a job folder, whose absence is an error in
  // MalformedCommandLinesAreRefused.
  ASSERT_EQ(0, parse({"--help"}, o, error));
  EXPECT_TRUE(o.help);
  const std::string usage = emulator_usage();
  // The names are written out here and not taken from the parser, so a new option is covered once
  // it is added to this list. The last two entries are files that the usage text has to mention.
  for (const char* name : {"--wrapper",
                           "--slot",
                           "--mmap",
                           "--client-pid",
                           "--suspend-at",
                           "--resume-at",
                           "--quit-at",
                           "--abort-at",
                           "--kill-client-at",
                           "--no-heartbeat",
                           "--deadline",
                           "--fraction-range",
                           "--gpu-device",
                           "--cpu-time",
                           "--checkpoint-period",
                           "--copy",
                           "--link",
                           "--lines",
                           "--restart-at",
                           "vorna_emulator_timeline.svg",
                           "vorna_emulator_runs"}) {
    EXPECT_NE(std::string::npos, usage.find(name)) << name;
  }
}

TEST(EmulatorOptions, MalformedCommandLinesAreRefused) {
  // The line "--wrapper w job" is accepted in the test of the defaults, so what a row adds to it
  // or takes away is what gets it refused. Numbers have to be finite, in range and free of
  // trailing text, and names given to --copy and --link have to stay inside the job folder.
  const std::vector<std::vector<const char*>> cases = {
      {"job"},                                                      // no wrapper
      {"--wrapper", "w"},                                           // no job folder
      {"--wrapper"},                                                // missing value
      {"--wrapper", "w", "job", "extra"},                           // stray argument
      {"--wrapper", "w", "--bogus", "job"},                         // unknown option
      {"--wrapper", "w", "--suspend-at", "soon", "job"},            // not a number
      {"--wrapper", "w", "--quit-at", "-1", "job"},                 // negative time
      {"--wrapper", "w", "--deadline", "0", "job"},                 // no time at all
      {"--wrapper", "w", "--cpu-time", "inf", "job"},               // not finite
      {"--wrapper", "w", "--fraction-range", "0.6", "0.2", "job"},  // reversed
      {"--wrapper", "w", "--fraction-range", "0", "1.5", "job"},    // beyond 1
      {"--wrapper", "w", "--fraction-range", "0.5"},                // second value missing
      {"--wrapper", "w", "--slot-number", "2x", "job"},             // trailing text
      {"--wrapper", "w", "--gpu-device", "-2", "job"},              // negative device
      {"--wrapper", "w", "--copy", "../x", "job"},                  // not a name in the job folder
      {"--wrapper", "w", "--link", "app", "job"},                   // no file
      {"--wrapper", "w", "--link", "=app.sh", "job"},               // no name
      {"--wrapper", "w", "--link", "app=../app.sh", "job"},         // file outside the job folder
      {"--wrapper", "w", "--restart-at", "later", "job"},           // not a number
      {"--wrapper", "w", "--restart-at", "-3", "job"},              // negative time
  };
  for (const auto& args : cases) {
    // The options and the error text are new for each row; a text left over from the row before
    // would make the check for a non-empty reason pass by itself.
    EMULATOR_OPTIONS o;
    std::string error;
    std::string shown;
    for (const char* a : args) shown += std::string(a) + " ";
    EXPECT_EQ(-178, parse(args, o, error)) << shown;
    EXPECT_FALSE(error.empty()) << shown;
  }
}

// An unknown option that begins a known one is answered with that option as the usage shows it.
TEST(EmulatorOptions, AnUnknownOptionNamesTheOptionsItBegins) {
  // The unknown word is compared with the beginnings of the known options. --slot-n fits one of
  // them, --sl fits two and both are offered, and --bogus fits none, so its message stops after
  // the name. The suggestion includes the placeholders for the values, such as A B.
  const struct {
    const char* option;
    std::string error;
  } rows[] = {
      {"--suspend", "unknown option --suspend; did you mean --suspend-at S?"},
      {"--restart", "unknown option --restart; did you mean --restart-at S?"},
      {"--fraction", "unknown option --fraction; did you mean --fraction-range A B?"},
      {"--slot-n", "unknown option --slot-n; did you mean --slot-number N?"},
      {"--kill", "unknown option --kill; did you mean --kill-client-at S?"},
      {"--sl", "unknown option --sl; did you mean --slot DIR, --slot-number N?"},
      {"--bogus", "unknown option --bogus"},
      {"-x", "unknown option -x"},
  };
  for (const auto& row : rows) {
    EMULATOR_OPTIONS o;
    std::string error;
    EXPECT_EQ(-178, parse({"--wrapper", "w", row.option, "job"}, o, error)) << row.option;
    EXPECT_EQ(row.error, error);
  }
}

// Each run of a --restart-at command line gets the requests of its share of the time, counted
// from its own start, and the quit that ends it.
TEST(EmulatorOptions, RestartsShareTheScriptOutAmongTheRuns) {
  EMULATOR_OPTIONS o;
  std::string error;
  ASSERT_EQ(
      0, parse({"--wrapper", "w", "--restart-at", "20", "--suspend-at", "2", "--resume-at", "10",
                "--restart-at", "10", "--abort-at", "25", "--suspend-at", "12", "--resume-at", "30", "job"},
               o, error))
      << error;
  // The restart times were given as 20 and then 10; the list is sorted, because each time ends one
  // run and begins the share of the next.
  EXPECT_EQ((std::vector<double>{10, 20}), o.restart_at);
  struct CASE {
    size_t run;
    double start_s;
    std::vector<std::pair<double, CLIENT_REQUEST>> script;  // in the order of the command line
  };
  // The share of run 1 goes from 10, exclusive, to 20. It starts at 13 s, so the suspend at 12
  // would be due at -1 and is moved to 0, and the quit at 20 comes after 20 - 13 = 7 s. Run 2
  // starts at 24 s: the abort at 25 becomes 1 and the resume at 30 becomes 6, with no quit because
  // no restart follows. The resume at exactly 10 still belongs to run 0, ahead of the quit at the
  // same moment. Run 3 has no share at all.
  const CASE cases[] = {
      {0, 0, {{2, CLIENT_REQUEST::SUSPEND}, {10, CLIENT_REQUEST::RESUME}, {10, CLIENT_REQUEST::QUIT}}},
      // The second run starts 13 s after the first: the suspend at 12 fell into the pause.
      {1, 13, {{0, CLIENT_REQUEST::SUSPEND}, {7, CLIENT_REQUEST::QUIT}}},
      {2, 24, {{1, CLIENT_REQUEST::ABORT}, {6, CLIENT_REQUEST::RESUME}}},
      {3, 40, {}},
  };
  for (const CASE& c : cases) {
    SESSION_OPTIONS s = session_options_for_run(o, c.run, c.start_s);
    ASSERT_EQ(c.script.size(), s.script.size()) << "run " << c.run;
    for (size_t i = 0; i < c.script.size(); ++i) {
      EXPECT_DOUBLE_EQ(c.script[i].first, s.script[i].at_s) << "run " << c.run << " request " << i;
      EXPECT_EQ(c.script[i].second, s.script[i].request) << "run " << c.run << " request " << i;
    }
    EXPECT_EQ("w", s.wrapper);
  }
  // Without --restart-at the whole script belongs to run 0, and a further run gets nothing, so the
  // quit at 5 s is not played a second time.
  EMULATOR_OPTIONS plain;
  ASSERT_EQ(0, parse({"--wrapper", "w", "--quit-at", "5", "job"}, plain, error));
  EXPECT_EQ(1u, session_options_for_run(plain, 0, 0).script.size());
  EXPECT_TRUE(session_options_for_run(plain, 1, 9).script.empty());
}

TEST(EmulatorOptions, RunDirectoriesAreFilledIn) {
  SESSION_OPTIONS s;
  std::string error;
  // The slash at the end has to go before "_project" is added, or the project directory would lie
  // inside the slot as /x/slot7/_project.
  s.slot.slot_dir = "/x/slot7/";
  ASSERT_EQ(0, choose_run_directories(s, error));
  EXPECT_EQ("/x/slot7_project", s.slot.project_dir);

  SESSION_OPTIONS fresh;
  ASSERT_EQ(0, choose_run_directories(fresh, error)) << error;
  ASSERT_EQ(0u, fresh.slot.slot_dir.find("/tmp/vorna_emulator."));
  // 5 is the length of "/slot", so base is the new directory that holds both paths.
  std::string base = fresh.slot.slot_dir.substr(0, fresh.slot.slot_dir.size() - 5);
  EXPECT_EQ(base + "/slot", fresh.slot.slot_dir);
  EXPECT_EQ(base + "/project", fresh.slot.project_dir);
  // rmdir succeeds on an empty directory alone. This both cleans up and shows that
  // choose_run_directories made the base directory but neither slot nor project inside it.
  EXPECT_EQ(0, rmdir(base.c_str()));
}

}  // namespace
