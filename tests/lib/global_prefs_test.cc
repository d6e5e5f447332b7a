// Tests of the preferences: defaults, the reader's flag rules, range adjustments and mask, the
// weekday spans, venue selection on the fixture of preferences with day limits and two venues,
// the canonical form and its round trip, the masked writer and the hour rules of a span.
#include "lib/records/global_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "lib/base/time_util.h"
#include "tests/support/record_text.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vorna_test::data_file;
using vorna_test::RecordReader;
using vorna_test::written_text;

// What a parse reports besides the preferences themselves, which go into the caller's object.
struct PARSED {
  int result;
  bool found_venue;
  PREFS_MASK mask;
};

// The reader lives only inside this call. A test that needs to know where the parse stopped must
// build its own RecordReader and call parse directly.
PARSED parse_text(const std::string& text, GLOBAL_PREFS& prefs, const char* venue = "") {
  RecordReader r(text);
  PARSED p;
  p.found_venue = true;  // must be reset by the parse
  // Set beforehand so that a parse which fails to clear the mask leaves a stray flag behind, which
  // the whole-mask comparison in AbsentFlagsFollowClearFlags would catch.
  p.mask.max_cpus = true;
  p.result = prefs.parse(r.xp(), venue, p.found_venue, p.mask);
  return p;
}

std::string element(const std::string& body) {
  return "<global_preferences>" + body + "</global_preferences>";
}

TEST(GlobalPrefsDefaults, ConstructionGivesTheDefaults) {
  GLOBAL_PREFS p;
  EXPECT_EQ(p.mod_time, 0);
  EXPECT_EQ(p.battery_charge_min_pct, 90);
  EXPECT_EQ(p.battery_max_temperature, 40);
  EXPECT_TRUE(p.confirm_before_connecting);
  EXPECT_EQ(p.cpu_scheduling_period_minutes, 60);
  EXPECT_EQ(p.cpu_usage_limit, 100);
  EXPECT_EQ(p.disk_interval, 60);
  EXPECT_EQ(p.disk_max_used_pct, 90);
  EXPECT_EQ(p.disk_min_free_gb, 0.1);
  EXPECT_EQ(p.idle_time_to_run, 3);
  EXPECT_EQ(p.max_ncpus_pct, 0);
  EXPECT_FALSE(p.network_wifi_only);
  // Memory and swap shares are held as fractions, whereas the disk share above is held as a
  // percentage. The reader and writer convert the fractions: 0.5 here is 50 in the XML.
  EXPECT_EQ(p.ram_max_used_busy_pct, 0.5);
  EXPECT_EQ(p.ram_max_used_idle_pct, 0.9);
  EXPECT_TRUE(p.run_if_user_active);
  EXPECT_FALSE(p.run_on_batteries);
  EXPECT_EQ(p.suspend_cpu_usage, 25);
  EXPECT_EQ(p.vm_max_used_pct, 0.75);
  EXPECT_EQ(p.work_buf_additional_days, 0.5);
  EXPECT_EQ(p.work_buf_min_days, 0.1);
  EXPECT_STREQ(p.source_project, "");
  EXPECT_FALSE(p.host_specific);
  EXPECT_FALSE(p.override_file_present);
  EXPECT_FALSE(p.cpu_hours.days[3].present);
}

// Two levels of clearing: set_defaults restores the preferences and drops the weekday spans but
// keeps where they came from and when, while reset clears those too. Parsing a matching venue
// relies on the first kind, since the source and time read before the venue must survive.
TEST(GlobalPrefsDefaults, SetDefaultsLeavesTheSourcesAndTimeButResetDoesNot) {
  GLOBAL_PREFS p;
  p.mod_time = 5;
  strcpy(p.source_project, "http://p/");
  p.host_specific = true;
  p.max_cpus = 3;
  p.cpu_hours.set_day(2, 1, 2);
  p.set_defaults();
  EXPECT_EQ(p.mod_time, 5);
  EXPECT_STREQ(p.source_project, "http://p/");
  EXPECT_TRUE(p.host_specific);
  EXPECT_EQ(p.max_cpus, 0);
  EXPECT_FALSE(p.cpu_hours.days[2].present);
  p.reset();
  EXPECT_EQ(p.mod_time, 0);
  EXPECT_STREQ(p.source_project, "");
  EXPECT_FALSE(p.host_specific);
}

// Flags that an element does not name end as clear_flags leaves them; network_wifi_only is
// the one that becomes true.
TEST(GlobalPrefsParse, AbsentFlagsFollowClearFlags) {
  // A new object has run_if_user_active and confirm_before_connecting true, so finding them false
  // below shows that the parse clears flags first and does not merely leave the defaults in place.
  GLOBAL_PREFS p;
  PARSED r = parse_text(element("<run_on_batteries>1</run_on_batteries>"), p);
  ASSERT_EQ(r.result, 0);
  EXPECT_FALSE(r.found_venue);
  EXPECT_TRUE(p.run_on_batteries);
  EXPECT_FALSE(p.run_if_user_active);
  EXPECT_FALSE(p.confirm_before_connecting);
  EXPECT_TRUE(p.network_wifi_only);
  EXPECT_FALSE(p.run_gpu_if_user_active);
  EXPECT_FALSE(p.host_specific);
  // Comparing the whole mask catches any flag set beyond the one element supplied, including the
  // one planted by parse_text.
  PREFS_MASK only;
  only.run_on_batteries = true;
  EXPECT_EQ(memcmp(&r.mask, &only, sizeof only), 0);
}

// Outside values are brought into range, or not taken at all, as each preference requires.
TEST(GlobalPrefsParse, AdjustsOutsideValuesAndSetsTheMask) {
  struct CASE {
    const char* body;
    double GLOBAL_PREFS::*field;
    double expected;
    bool PREFS_MASK::*flag;
    bool flag_set;
  };
  const CASE cases[] = {
      {"<max_ncpus_pct>150</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 100, &PREFS_MASK::max_ncpus_pct,
       true},
      {"<max_ncpus_pct>-5</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 0, &PREFS_MASK::max_ncpus_pct,
       true},
      {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>",
       &GLOBAL_PREFS::cpu_scheduling_period_minutes, 60, &PREFS_MASK::cpu_scheduling_period_minutes, true},
      {"<cpu_scheduling_period_minutes>0.5</cpu_scheduling_period_minutes>",
       &GLOBAL_PREFS::cpu_scheduling_period_minutes, 0.5, &PREFS_MASK::cpu_scheduling_period_minutes, true},
      {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", &GLOBAL_PREFS::ram_max_used_busy_pct, 1.0,
       &PREFS_MASK::ram_max_used_busy_pct, true},
      {"<ram_max_used_busy_pct>50</ram_max_used_busy_pct>", &GLOBAL_PREFS::ram_max_used_busy_pct, 0.5,
       &PREFS_MASK::ram_max_used_busy_pct, true},
      {"<ram_max_used_idle_pct>0</ram_max_used_idle_pct>", &GLOBAL_PREFS::ram_max_used_idle_pct, 1.0,
       &PREFS_MASK::ram_max_used_idle_pct, true},
      {"<vm_max_used_pct>80</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_pct, 0.8,
       &PREFS_MASK::vm_max_used_pct, true},
      {"<vm_max_used_pct>0</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_pct, 0,
       &PREFS_MASK::vm_max_used_pct, true},
      {"<cpu_usage_limit>0</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &PREFS_MASK::cpu_usage_limit, false},
      {"<cpu_usage_limit>150</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &PREFS_MASK::cpu_usage_limit, false},
      {"<cpu_usage_limit>100</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100,
       &PREFS_MASK::cpu_usage_limit, true},
      {"<cpu_usage_limit>40</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 40,
       &PREFS_MASK::cpu_usage_limit, true},
      {"<daily_xfer_limit_mb>-1</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 0,
       &PREFS_MASK::daily_xfer_limit_mb, false},
      {"<daily_xfer_limit_mb>0</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 0,
       &PREFS_MASK::daily_xfer_limit_mb, true},
      {"<work_buf_min_days>-2</work_buf_min_days>", &GLOBAL_PREFS::work_buf_min_days, 0,
       &PREFS_MASK::work_buf_min_days, true},
      {"<work_buf_additional_days>-2</work_buf_additional_days>", &GLOBAL_PREFS::work_buf_additional_days, 0,
       &PREFS_MASK::work_buf_additional_days, true},
      {"<disk_interval>-1</disk_interval>", &GLOBAL_PREFS::disk_interval, 0, &PREFS_MASK::disk_interval,
       true},
      {"<max_bytes_sec_up>-1</max_bytes_sec_up>", &GLOBAL_PREFS::max_bytes_sec_up, 0,
       &PREFS_MASK::max_bytes_sec_up, true},
      {"<max_bytes_sec_down>-1</max_bytes_sec_down>", &GLOBAL_PREFS::max_bytes_sec_down, 0,
       &PREFS_MASK::max_bytes_sec_down, true},
      {"<suspend_cpu_usage>-3</suspend_cpu_usage>", &GLOBAL_PREFS::suspend_cpu_usage, -3,
       &PREFS_MASK::suspend_cpu_usage, true},
  };
  for (const CASE& c : cases) {
    GLOBAL_PREFS p;
    PARSED r = parse_text(element(c.body), p);
    ASSERT_EQ(r.result, 0) << c.body;
    EXPECT_EQ(p.*c.field, c.expected) << c.body;
    EXPECT_EQ(r.mask.*c.flag, c.flag_set) << c.body;
  }
}

TEST(GlobalPrefsParse, IntegerPreferencesFollowTheirRules) {
  GLOBAL_PREFS p;
  // Both negative numbers end as 0, but only max_cpus counts as supplied. The mask is the only way
  // to tell an adjusted value from a refused one.
  PARSED r = parse_text(element("<max_cpus>-3</max_cpus>"
                                "<daily_xfer_period_days>-1</daily_xfer_period_days>"),
                        p);
  EXPECT_EQ(p.max_cpus, 0);
  EXPECT_TRUE(r.mask.max_cpus);
  EXPECT_EQ(p.daily_xfer_period_days, 0);
  EXPECT_FALSE(r.mask.daily_xfer_period_days);
  // The same object is parsed into again, to show that a valid period is taken and flagged.
  r = parse_text(element("<daily_xfer_period_days>30</daily_xfer_period_days>"), p);
  EXPECT_EQ(p.daily_xfer_period_days, 30);
  EXPECT_TRUE(r.mask.daily_xfer_period_days);
}

// Equal ends allow every hour, so those hours count as not supplied.
TEST(GlobalPrefsParse, EqualHoursKeepTheirValuesButClearTheirMask) {
  GLOBAL_PREFS p;
  PARSED r = parse_text(element("<start_hour>8</start_hour><end_hour>8</end_hour>"
                                "<net_start_hour>1</net_start_hour>"
                                "<net_end_hour>2</net_end_hour>"),
                        p);
  EXPECT_EQ(p.cpu_hours.start_hour, 8);
  EXPECT_EQ(p.cpu_hours.end_hour, 8);
  EXPECT_FALSE(r.mask.start_hour);
  EXPECT_FALSE(r.mask.end_hour);
  EXPECT_TRUE(r.mask.net_start_hour);
  EXPECT_TRUE(r.mask.net_end_hour);
  r = parse_text(element("<net_start_hour>3</net_start_hour><net_end_hour>3</net_end_hour>"), p);
  EXPECT_FALSE(r.mask.net_start_hour);
  EXPECT_FALSE(r.mask.net_end_hour);
}

TEST(GlobalPrefsParse, FutureModTimeBecomesTheCurrentTime) {
  GLOBAL_PREFS p;
  // The parse reads the clock itself, so the exact value cannot be known. It must lie between a
  // reading taken before the call and one taken after.
  double before = time_now();
  parse_text(element("<mod_time>99999999999</mod_time>"), p);
  double after = time_now();
  EXPECT_GE(p.mod_time, before);
  EXPECT_LE(p.mod_time, after);
  // A time in the past is kept exactly as written.
  parse_text(element("<mod_time>1000</mod_time>"), p);
  EXPECT_EQ(p.mod_time, 1000);
}

// Unknown elements are skipped whole and silently, with whatever they contain.
TEST(GlobalPrefsParse, SkipsUnknownElementsWithoutAMessage) {
  GLOBAL_PREFS p;
  CaptureStderr();
  PARSED r =
      parse_text(element("<gadget><max_cpus>7</max_cpus></gadget><idle_time_to_run>9</idle_time_to_run>"), p);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(p.max_cpus, 0);
  EXPECT_EQ(p.idle_time_to_run, 9);
}

TEST(GlobalPrefsParse, EndOfInputIsAnError) {
  GLOBAL_PREFS p;
  // The closing tag is absent. The values read up to that point do not make the parse a success.
  EXPECT_EQ(parse_text("<global_preferences><max_cpus>2</max_cpus>", p).result, -112);
}

int parse_day_text(const std::string& body, GLOBAL_PREFS& p) {
  RecordReader r("<day_prefs>" + body + "</day_prefs>");
  return p.parse_day(r.xp());
}

TEST(GlobalPrefsParseDay, SetsTheSpansOfValidDaysOnly) {
  struct CASE {
    const char* body;
    int result;
    bool cpu_present;
    bool net_present;
  };
  const CASE cases[] = {
      {"<day_of_week>3</day_of_week><start_hour>9</start_hour><end_hour>17</end_hour>", 0, true, false},
      {"<day_of_week>3</day_of_week><start_hour>9</start_hour><end_hour>9</end_hour>", 0, false, false},
      {"<day_of_week>3</day_of_week><net_start_hour>1</net_start_hour>", 0, false, true},
      {"<day_of_week>7</day_of_week><start_hour>9</start_hour><end_hour>17</end_hour>", -112, false, false},
      {"<start_hour>9</start_hour><end_hour>17</end_hour>", -112, false, false},
  };
  for (const CASE& c : cases) {
    GLOBAL_PREFS p;
    EXPECT_EQ(parse_day_text(c.body, p), c.result) << c.body;
    for (int day = 0; day < 7; day++) {
      EXPECT_EQ(p.cpu_hours.days[day].present, day == 3 && c.cpu_present) << c.body << day;
      EXPECT_EQ(p.net_hours.days[day].present, day == 3 && c.net_present) << c.body << day;
    }
  }
  GLOBAL_PREFS p;
  ASSERT_EQ(parse_day_text("<day_of_week>3</day_of_week><start_hour>9</start_hour>"
                           "<end_hour>17</end_hour>",
                           p),
            0);
  EXPECT_EQ(p.cpu_hours.days[3].start_hour, 9);
  EXPECT_EQ(p.cpu_hours.days[3].end_hour, 17);
}

TEST(GlobalPrefsParseDay, UnknownElementIsReportedAndSkipped) {
  GLOBAL_PREFS p;
  CaptureStderr();
  int retval = parse_day_text(
      "<day_of_week>2</day_of_week><colour><start_hour>1</start_hour>"
      "</colour><start_hour>5</start_hour><end_hour>6</end_hour>",
      p);
  std::string err = GetCapturedStderr();
  ASSERT_EQ(retval, 0);
  EXPECT_NE(err.find(": Unrecognized XML tag '<colour>' in GLOBAL_PREFS::parse_day; skipping\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(p.cpu_hours.days[2].start_hour, 5);
}

class GlobalPrefsVenues : public testing::Test {
 protected:
  void SetUp() override {
    text_ = data_file("global_prefs_venues.xml");
    // A fatal assertion in SetUp keeps the test body from running, so an unreadable fixture gives
    // one clear failure in place of dozens of wrong values.
    ASSERT_FALSE(text_.empty());
  }
  std::string text_;
};

// With the host's venue empty both named venues are passed over; the top-level values, the
// weekday spans and the element after the venues are read.
TEST_F(GlobalPrefsVenues, EmptyVenueReadsTheTopLevelPreferences) {
  GLOBAL_PREFS p;
  PARSED r = parse_text(text_, p, "");
  ASSERT_EQ(r.result, 0);
  EXPECT_FALSE(r.found_venue);
  EXPECT_STREQ(p.source_project, "http://project.example.org/");
  EXPECT_STREQ(p.source_scheduler, "http://project.example.org/cgi/scheduler");
  EXPECT_EQ(p.mod_time, 1700000000);
  EXPECT_FALSE(p.run_on_batteries);  // the work venue's 1 is not read
  EXPECT_TRUE(p.run_if_user_active);
  EXPECT_TRUE(p.run_gpu_if_user_active);
  EXPECT_TRUE(p.confirm_before_connecting);
  EXPECT_FALSE(p.leave_apps_in_memory);
  EXPECT_FALSE(p.network_wifi_only);
  EXPECT_EQ(p.suspend_cpu_usage, 50);
  EXPECT_EQ(p.cpu_hours.start_hour, 8);
  EXPECT_EQ(p.cpu_hours.end_hour, 22.5);
  EXPECT_EQ(p.net_hours.start_hour, 1);
  EXPECT_EQ(p.net_hours.end_hour, 6);
  EXPECT_EQ(p.work_buf_min_days, 0.2);
  EXPECT_EQ(p.work_buf_additional_days, 1.5);
  EXPECT_EQ(p.max_ncpus_pct, 75);
  EXPECT_EQ(p.cpu_scheduling_period_minutes, 30);
  EXPECT_EQ(p.disk_max_used_gb, 20);
  EXPECT_EQ(p.disk_max_used_pct, 50);
  EXPECT_EQ(p.disk_min_free_gb, 2);
  // This and the two RAM shares below are fractions of percentages in the XML; 60 there becomes
  // 0.6.
  EXPECT_EQ(p.vm_max_used_pct, 0.6);
  EXPECT_EQ(p.ram_max_used_busy_pct, 0.4);
  EXPECT_EQ(p.ram_max_used_idle_pct, 0.8);
  EXPECT_EQ(p.max_bytes_sec_up, 100000);
  EXPECT_EQ(p.cpu_usage_limit, 70);
  EXPECT_EQ(p.daily_xfer_limit_mb, 500);
  EXPECT_EQ(p.daily_xfer_period_days, 7);
  EXPECT_EQ(p.max_cpus, 12);
  EXPECT_EQ(p.disk_interval, 120);  // after the venues
  EXPECT_EQ(p.battery_charge_min_pct, 90);
  EXPECT_TRUE(p.cpu_hours.days[0].present);
  EXPECT_EQ(p.cpu_hours.days[0].start_hour, 10);
  EXPECT_TRUE(p.cpu_hours.days[3].present);
  // This span runs over midnight, from 23 to 5. The start being larger than the end is valid and
  // must not be swapped or refused.
  EXPECT_EQ(p.net_hours.days[3].start_hour, 23);
  EXPECT_EQ(p.net_hours.days[3].end_hour, 5);
  // Saturday has network hours only. CPU and network spans of one day are independent, so each has
  // its own present flag.
  EXPECT_FALSE(p.cpu_hours.days[6].present);
  EXPECT_TRUE(p.net_hours.days[6].present);
  EXPECT_FALSE(p.cpu_hours.days[1].present);  // the work venue's day
  EXPECT_FALSE(p.cpu_hours.days[5].present);  // the home venue's day
  EXPECT_TRUE(r.mask.max_ncpus_pct);
  EXPECT_TRUE(r.mask.start_hour);
  EXPECT_FALSE(r.mask.network_wifi_only);  // read, but without a mask flag
  EXPECT_FALSE(r.mask.battery_charge_min_pct);
}

// The matching venue starts again from the defaults and ends the parse at its end tag.
TEST_F(GlobalPrefsVenues, MatchingVenueReplacesTheTopLevelPreferences) {
  GLOBAL_PREFS p;
  // The reader is kept here and not hidden in parse_text, because the end of the test looks at
  // where the parse stopped.
  RecordReader reader(text_);
  bool found = false;
  PREFS_MASK mask;
  ASSERT_EQ(p.parse(reader.xp(), "home", found, mask), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(p.max_ncpus_pct, 100);
  EXPECT_EQ(p.cpu_usage_limit, 90);
  EXPECT_TRUE(p.run_if_user_active);
  EXPECT_FALSE(p.run_on_batteries);
  EXPECT_FALSE(p.confirm_before_connecting);  // top level said 1; the venue starts over
  EXPECT_TRUE(p.network_wifi_only);
  // The top level says 50. The default of 25 shows that a preference the venue leaves out does not
  // fall back to the top level.
  EXPECT_EQ(p.suspend_cpu_usage, 25);
  EXPECT_EQ(p.max_cpus, 0);
  EXPECT_EQ(p.cpu_hours.start_hour, 0);
  EXPECT_FALSE(p.cpu_hours.days[0].present);
  EXPECT_TRUE(p.cpu_hours.days[5].present);
  EXPECT_EQ(p.cpu_hours.days[5].start_hour, 20);
  EXPECT_EQ(p.disk_interval, 60);  // the element after the venue is not read
  // Source and time come from before the venue and are not part of what starts over.
  EXPECT_STREQ(p.source_project, "http://project.example.org/");
  EXPECT_EQ(p.mod_time, 1700000000);
  PREFS_MASK expected;
  // The mask starts over as well: flags from the top-level elements are gone and just the venue's
  // own remain.
  expected.run_if_user_active = expected.max_ncpus_pct = expected.cpu_usage_limit = true;
  EXPECT_EQ(memcmp(&mask, &expected, sizeof mask), 0);
  // next_tag gives false while there is still a tag to read. The next one is the element right
  // after the venue, so the parse used up the venue's end tag and nothing more. A caller that
  // needs the rest must skip it.
  ASSERT_FALSE(reader.xp().next_tag());
  EXPECT_STREQ(reader.xp().item, "disk_interval");
}

TEST_F(GlobalPrefsVenues, OtherVenueIsSelectedByItsOwnName) {
  GLOBAL_PREFS p;
  PARSED r = parse_text(text_, p, "work");
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.found_venue);
  EXPECT_TRUE(p.run_on_batteries);
  EXPECT_EQ(p.max_ncpus_pct, 25);
  // The top level limits this to 70, but the work venue does not mention it, so the default
  // returns.
  EXPECT_EQ(p.cpu_usage_limit, 100);
  EXPECT_TRUE(p.cpu_hours.days[1].present);
  EXPECT_EQ(p.cpu_hours.days[1].start_hour, 18);
  EXPECT_FALSE(p.cpu_hours.days[5].present);
}

// A venue without a name matches the empty venue; a named one is passed over to its end tag.
TEST(GlobalPrefsParse, UnnamedVenueMatchesTheEmptyHostVenue) {
  GLOBAL_PREFS p;
  RecordReader reader(
      element("<venue name=\"home\"><max_cpus>1</max_cpus></venue>"
              "<venue><max_cpus>2</max_cpus></venue>"
              "<max_cpus>3</max_cpus>"));
  bool found = false;
  PREFS_MASK mask;
  ASSERT_EQ(p.parse(reader.xp(), "", found, mask), 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(p.max_cpus, 2);
  ASSERT_FALSE(reader.xp().next_tag());
  EXPECT_STREQ(reader.xp().item, "max_cpus");
}

TEST_F(GlobalPrefsVenues, RoundTripGivesTheSameElement) {
  GLOBAL_PREFS p;
  ASSERT_EQ(parse_text(text_, p).result, 0);
  std::string text = written_text([&](TEXT_IO& out) { p.write(out); });
  GLOBAL_PREFS back;
  ASSERT_EQ(parse_text(text, back).result, 0);
  // Comparing texts covers every written preference at once, including the shares that go from
  // fraction to percentage and back and must not drift in the six printed decimals.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out); }), text);
  // A preference that the writer left out would be absent from both texts and pass unnoticed, so
  // some values are also checked directly in the object read back.
  EXPECT_TRUE(back.cpu_hours.days[3].present);
  EXPECT_TRUE(back.net_hours.days[6].present);
  EXPECT_FALSE(back.cpu_hours.days[6].present);
  EXPECT_EQ(back.ram_max_used_busy_pct, 0.4);
  EXPECT_FALSE(back.network_wifi_only);
}

TEST(GlobalPrefsWrite, WritesTheCanonicalForm) {
  GLOBAL_PREFS p;
  strcpy(p.source_project, "http://p.example/");
  p.mod_time = 1700000000;
  p.max_cpus = 4;
  // Day 4 gets network hours first and CPU hours afterwards. The writer still gives one day_prefs
  // element for the day, with the CPU hours first, while day 2 has no network lines at all.
  p.cpu_hours.set_day(2, 9, 17);
  p.net_hours.set_day(4, 22, 6);
  p.cpu_hours.set_day(4, 1, 2.5);
  // The order of the elements and the number of decimals are part of the expected text: six for
  // general values, two for the hours of a day. The week's hours are written even when both are 0,
  // but a day without spans gets no element.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { p.write(out); }),
            "<global_preferences>\n"
            "   <source_project>http://p.example/</source_project>\n"
            "   <mod_time>1700000000.000000</mod_time>\n"
            "   <battery_charge_min_pct>90.000000</battery_charge_min_pct>\n"
            "   <battery_max_temperature>40.000000</battery_max_temperature>\n"
            "   <run_on_batteries>0</run_on_batteries>\n"
            "   <run_if_user_active>1</run_if_user_active>\n"
            "   <run_gpu_if_user_active>0</run_gpu_if_user_active>\n"
            "   <suspend_if_no_recent_input>0.000000</suspend_if_no_recent_input>\n"
            "   <suspend_cpu_usage>25.000000</suspend_cpu_usage>\n"
            "   <start_hour>0.000000</start_hour>\n"
            "   <end_hour>0.000000</end_hour>\n"
            "   <net_start_hour>0.000000</net_start_hour>\n"
            "   <net_end_hour>0.000000</net_end_hour>\n"
            "   <leave_apps_in_memory>0</leave_apps_in_memory>\n"
            "   <confirm_before_connecting>1</confirm_before_connecting>\n"
            "   <hangup_if_dialed>0</hangup_if_dialed>\n"
            "   <dont_verify_images>0</dont_verify_images>\n"
            "   <work_buf_min_days>0.100000</work_buf_min_days>\n"
            "   <work_buf_additional_days>0.500000</work_buf_additional_days>\n"
            "   <max_ncpus_pct>0.000000</max_ncpus_pct>\n"
            "   <cpu_scheduling_period_minutes>60.000000</cpu_scheduling_period_minutes>\n"
            "   <disk_interval>60.000000</disk_interval>\n"
            "   <disk_max_used_gb>0.000000</disk_max_used_gb>\n"
            "   <disk_max_used_pct>90.000000</disk_max_used_pct>\n"
            "   <disk_min_free_gb>0.100000</disk_min_free_gb>\n"
            "   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
            "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
            "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
            "   <idle_time_to_run>3.000000</idle_time_to_run>\n"
            "   <max_bytes_sec_up>0.000000</max_bytes_sec_up>\n"
            "   <max_bytes_sec_down>0.000000</max_bytes_sec_down>\n"
            "   <cpu_usage_limit>100.000000</cpu_usage_limit>\n"
            "   <daily_xfer_limit_mb>0.000000</daily_xfer_limit_mb>\n"
            "   <daily_xfer_period_days>0</daily_xfer_period_days>\n"
            "   <override_file_present>0</override_file_present>\n"
            "   <network_wifi_only>0</network_wifi_only>\n"
            "   <max_cpus>4</max_cpus>\n"
            "   <day_prefs>\n"
            "      <day_of_week>2</day_of_week>\n"
            "      <start_hour>9.00</start_hour>\n"
            "      <end_hour>17.00</end_hour>\n"
            "   </day_prefs>\n"
            "   <day_prefs>\n"
            "      <day_of_week>4</day_of_week>\n"
            "      <start_hour>1.00</start_hour>\n"
            "      <end_hour>2.50</end_hour>\n"
            "      <net_start_hour>22.00</net_start_hour>\n"
            "      <net_end_hour>6.00</net_end_hour>\n"
            "   </day_prefs>\n"
            "</global_preferences>\n");
}

TEST(GlobalPrefsWrite, MaskedWriterWritesOnlyMarkedPreferences) {
  GLOBAL_PREFS p;
  // Zero is set on purpose. Further down it must be written, because the mask decides and not
  // whether the value is worth mentioning.
  p.max_cpus = 0;
  PREFS_MASK mask;
  // With no flag set even the enclosing tags are left out, so the output is empty and not an empty
  // element.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { p.write_masked(out, mask); }), "");
  mask.run_on_batteries = true;
  mask.ram_max_used_idle_pct = true;
  mask.max_cpus = true;
  EXPECT_EQ(written_text([&](TEXT_IO& out) { p.write_masked(out, mask); }),
            "<global_preferences>\n"
            "   <run_on_batteries>0</run_on_batteries>\n"
            "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
            "   <max_cpus>0</max_cpus>\n"
            "</global_preferences>\n");
}

TEST(HourLimits, SpansAllowTheirHours) {
  struct CASE {
    double start, end, hour;
    bool allowed;
  };
  const CASE cases[] = {
      {0, 0, 13, true},  {5, 5, 3, true},    {0, 24, 23.9, true},   {24, 0, 12, false}, {9, 17, 8.99, false},
      {9, 17, 9, true},  {9, 17, 17, true},  {9, 17, 17.01, false}, {22, 6, 23, true},  {22, 6, 3, true},
      {22, 6, 6, false}, {22, 6, 12, false}, {22, 6, 21.99, false}, {22, 6, 22, true},
  };
  for (const CASE& c : cases) {
    HOUR_LIMITS h;
    h.clear();
    h.start_hour = c.start;
    h.end_hour = c.end;
    EXPECT_EQ(h.allows(1, c.hour), c.allowed) << c.start << "-" << c.end << " at " << c.hour;
  }
}

TEST(HourLimits, DaySpanReplacesTheWeekSpanOnItsDay) {
  HOUR_LIMITS h;
  h.clear();
  h.start_hour = 8;
  h.end_hour = 20;
  h.set_day(3, 21, 23);
  h.set_day(4, 5, 5);  // equal ends: not set
  h.set_day(7, 1, 2);  // no such day
  h.set_day(-1, 1, 2);
  EXPECT_FALSE(h.allows(3, 12));
  EXPECT_TRUE(h.allows(3, 22));
  EXPECT_TRUE(h.allows(2, 12));
  EXPECT_FALSE(h.days[4].present);
  EXPECT_TRUE(h.allows(4, 12));
  EXPECT_FALSE(h.allows(4, 22));
  h.clear();
  EXPECT_FALSE(h.days[3].present);
  EXPECT_TRUE(h.allows(3, 12));

  time_t now = time(nullptr);
  struct tm local;
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  double hour = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 3600.0;
  double start = hour + 0.5 >= 24 ? hour - 1.5 : hour + 0.25;  // a span that excludes the hour
  h.set_day(local.tm_wday, start, start + 0.1);
  EXPECT_FALSE(h.allows_at(static_cast<double>(now)));
  h.clear();
  h.set_day((local.tm_wday + 1) % 7, start, start + 0.1);
  EXPECT_TRUE(h.allows_at(static_cast<double>(now)));
}

}  // namespace
