// The preferences' defaults, table, reader and writers. The table holds the element in canonical
// order: each row names the element, its field, how an outside value is brought into range and
// the preference's mask flag, if it has one. The writers share it, filtered by the mask when
// there is one.
#include "lib/records/global_prefs.h"

#include <cstring>
#include <ctime>

#include "lib/base/error_codes.h"
#include "lib/records/record_fields.h"
#include "lib/text/text_helpers.h"

namespace {

// Decides one span for one hour; HOUR_LIMITS::allows picks which span to pass. The tests run from
// special to general: equal ends and 0 to 24 are settled before any comparison, so the two general
// cases below see only spans with different ends.
bool span_allows(double start, double end, double hour) {
  if (start == end || (start == 0 && end == 24)) return true;
  // The wrapping rule at the bottom would refuse hours 0 up to 24 for this span but accept hour 24
  // itself, so the closed span needs its own test.
  if (start == 24 && end == 0) return false;
  if (start < end) return hour >= start && hour <= end;
  // A span through midnight is tested by its gap. For 22 to 6, hour 23 is allowed because it is
  // not below 22, hour 3 because it is not yet 6, and hour 12 is refused. Hour 6 is refused too,
  // whereas a span with start below end includes its end.
  return !(hour >= end && hour < start);
}

using F = RECORD_FIELD<GLOBAL_PREFS, PREFS_MASK>;

// Declared ahead because the last row of kPrefs refers to it and its body follows the table.
void write_day_spans(TEXT_IO& out, const GLOBAL_PREFS& p);

// The result of parse_day is dropped on purpose of the row's contract: an element with a bad
// weekday has by then been read through its end tag, so it costs just that day's spans and the
// preferences around it are kept.
int read_day(XML_READER& xp, GLOBAL_PREFS& p) {
  p.parse_day(xp);
  return 0;
}

// A preference's flag in the mask tells whether an element supplied it. The reader leaves the
// wifi flag's mark alone: only a caller's mask selects that line.
const F kPrefs[] = {
    F::of<&GLOBAL_PREFS::source_project>("source_project"),
    F::of<&GLOBAL_PREFS::source_scheduler>("source_scheduler").with_form(FIELD_FORM_NOT_WRITTEN),
    F::of<&GLOBAL_PREFS::mod_time>("mod_time").with_rule(FIELD_RULE::not_after_now),
    F::of<&GLOBAL_PREFS::battery_charge_min_pct>("battery_charge_min_pct")
        .masked_by(&PREFS_MASK::battery_charge_min_pct),
    F::of<&GLOBAL_PREFS::battery_max_temperature>("battery_max_temperature")
        .masked_by(&PREFS_MASK::battery_max_temperature),
    F::of<&GLOBAL_PREFS::run_on_batteries>("run_on_batteries").masked_by(&PREFS_MASK::run_on_batteries),
    F::of<&GLOBAL_PREFS::run_if_user_active>("run_if_user_active").masked_by(&PREFS_MASK::run_if_user_active),
    F::of<&GLOBAL_PREFS::run_gpu_if_user_active>("run_gpu_if_user_active")
        .masked_by(&PREFS_MASK::run_gpu_if_user_active),
    F::of<&GLOBAL_PREFS::suspend_if_no_recent_input>("suspend_if_no_recent_input")
        .masked_by(&PREFS_MASK::suspend_if_no_recent_input),
    F::of<&GLOBAL_PREFS::suspend_cpu_usage>("suspend_cpu_usage").masked_by(&PREFS_MASK::suspend_cpu_usage),
    F::of<&GLOBAL_PREFS::cpu_hours, &HOUR_LIMITS::start_hour>("start_hour")
        .masked_by(&PREFS_MASK::start_hour),
    F::of<&GLOBAL_PREFS::cpu_hours, &HOUR_LIMITS::end_hour>("end_hour").masked_by(&PREFS_MASK::end_hour),
    F::of<&GLOBAL_PREFS::net_hours, &HOUR_LIMITS::start_hour>("net_start_hour")
        .masked_by(&PREFS_MASK::net_start_hour),
    F::of<&GLOBAL_PREFS::net_hours, &HOUR_LIMITS::end_hour>("net_end_hour")
        .masked_by(&PREFS_MASK::net_end_hour),
    F::of<&GLOBAL_PREFS::leave_apps_in_memory>("leave_apps_in_memory")
        .masked_by(&PREFS_MASK::leave_apps_in_memory),
    F::of<&GLOBAL_PREFS::confirm_before_connecting>("confirm_before_connecting")
        .masked_by(&PREFS_MASK::confirm_before_connecting),
    F::of<&GLOBAL_PREFS::hangup_if_dialed>("hangup_if_dialed").masked_by(&PREFS_MASK::hangup_if_dialed),
    F::of<&GLOBAL_PREFS::dont_verify_images>("dont_verify_images").masked_by(&PREFS_MASK::dont_verify_images),
    F::of<&GLOBAL_PREFS::work_buf_min_days>("work_buf_min_days")
        .with_rule(FIELD_RULE::not_negative)
        .masked_by(&PREFS_MASK::work_buf_min_days),
    F::of<&GLOBAL_PREFS::work_buf_additional_days>("work_buf_additional_days")
        .with_rule(FIELD_RULE::not_negative)
        .masked_by(&PREFS_MASK::work_buf_additional_days),
    F::of<&GLOBAL_PREFS::max_ncpus_pct>("max_ncpus_pct")
        .with_rule(FIELD_RULE::percent)
        .masked_by(&PREFS_MASK::max_ncpus_pct),
    F::of<&GLOBAL_PREFS::cpu_scheduling_period_minutes>("cpu_scheduling_period_minutes")
        .with_rule(FIELD_RULE::period)
        .masked_by(&PREFS_MASK::cpu_scheduling_period_minutes),
    F::of<&GLOBAL_PREFS::disk_interval>("disk_interval")
        .with_rule(FIELD_RULE::not_negative)
        .masked_by(&PREFS_MASK::disk_interval),
    F::of<&GLOBAL_PREFS::disk_max_used_gb>("disk_max_used_gb").masked_by(&PREFS_MASK::disk_max_used_gb),
    F::of<&GLOBAL_PREFS::disk_max_used_pct>("disk_max_used_pct").masked_by(&PREFS_MASK::disk_max_used_pct),
    F::of<&GLOBAL_PREFS::disk_min_free_gb>("disk_min_free_gb").masked_by(&PREFS_MASK::disk_min_free_gb),
    F::of<&GLOBAL_PREFS::vm_max_used_pct>("vm_max_used_pct")
        .with_rule(FIELD_RULE::fraction)
        .masked_by(&PREFS_MASK::vm_max_used_pct),
    F::of<&GLOBAL_PREFS::ram_max_used_busy_pct>("ram_max_used_busy_pct")
        .with_rule(FIELD_RULE::fraction_nonzero)
        .masked_by(&PREFS_MASK::ram_max_used_busy_pct),
    F::of<&GLOBAL_PREFS::ram_max_used_idle_pct>("ram_max_used_idle_pct")
        .with_rule(FIELD_RULE::fraction_nonzero)
        .masked_by(&PREFS_MASK::ram_max_used_idle_pct),
    F::of<&GLOBAL_PREFS::idle_time_to_run>("idle_time_to_run").masked_by(&PREFS_MASK::idle_time_to_run),
    F::of<&GLOBAL_PREFS::max_bytes_sec_up>("max_bytes_sec_up")
        .with_rule(FIELD_RULE::not_negative)
        .masked_by(&PREFS_MASK::max_bytes_sec_up),
    F::of<&GLOBAL_PREFS::max_bytes_sec_down>("max_bytes_sec_down")
        .with_rule(FIELD_RULE::not_negative)
        .masked_by(&PREFS_MASK::max_bytes_sec_down),
    F::of<&GLOBAL_PREFS::cpu_usage_limit>("cpu_usage_limit")
        .with_rule(FIELD_RULE::usage_limit)
        .masked_by(&PREFS_MASK::cpu_usage_limit),
    F::of<&GLOBAL_PREFS::daily_xfer_limit_mb>("daily_xfer_limit_mb")
        .with_rule(FIELD_RULE::if_not_negative)
        .masked_by(&PREFS_MASK::daily_xfer_limit_mb),
    F::of<&GLOBAL_PREFS::daily_xfer_period_days>("daily_xfer_period_days")
        .with_rule(FIELD_RULE::if_not_negative)
        .masked_by(&PREFS_MASK::daily_xfer_period_days),
    F::of<&GLOBAL_PREFS::override_file_present>("override_file_present").with_form(FIELD_FORM_NOT_READ),
    F::of<&GLOBAL_PREFS::network_wifi_only>("network_wifi_only")
        .masked_by(&PREFS_MASK::network_wifi_only, false),
    F::of<&GLOBAL_PREFS::max_cpus>("max_cpus")
        .with_rule(FIELD_RULE::not_negative)
        .with_form(FIELD_FORM_IF_SET)
        .masked_by(&PREFS_MASK::max_cpus),
    F::of<&GLOBAL_PREFS::host_specific>("host_specific").with_form(FIELD_FORM_NOT_WRITTEN),
    F::nested("day_prefs", read_day, write_day_spans),
};

// Writes one element per weekday that has a span of its own, in the form parse_day reads. Hours
// are rounded to two decimals, so 8.3333 is written as 8.33 and reads back as that.
void write_day_spans(TEXT_IO& out, const GLOBAL_PREFS& p) {
  for (int day = 0; day < 7; day++) {
    const HOUR_SPAN& cpu = p.cpu_hours.days[day];
    const HOUR_SPAN& net = p.net_hours.days[day];
    if (!cpu.present && !net.present) continue;
    out.printf(
        "   <day_prefs>\n"
        "      <day_of_week>%d</day_of_week>\n",
        day);
    // Each kind of span is written on its own flag. Writing an absent one as zeros would lose the
    // difference between a day without its own span and one that has it.
    if (cpu.present) {
      out.printf(
          "      <start_hour>%.02f</start_hour>\n"
          "      <end_hour>%.02f</end_hour>\n",
          cpu.start_hour, cpu.end_hour);
    }
    if (net.present) {
      out.printf(
          "      <net_start_hour>%.02f</net_start_hour>\n"
          "      <net_end_hour>%.02f</net_end_hour>\n",
          net.start_hour, net.end_hour);
    }
    out.printf("   </day_prefs>\n");
  }
}

}  // namespace

void HOUR_LIMITS::clear() {
  start_hour = end_hour = 0;
  for (HOUR_SPAN& d : days) d = HOUR_SPAN{false, 0, 0};
}

// Equal ends are refused here, so a weekday given as 8 to 8 does not become an allow-everything
// day: it stays on the span for every day, or on a span set for it earlier.
void HOUR_LIMITS::set_day(int day, double start, double end) {
  if (day < 0 || day > 6 || start == end) return;
  days[day] = HOUR_SPAN{true, start, end};
}

// A weekday's own span replaces the general one entirely; the two are not intersected. With 9 to
// 17 in general and 20 to 22 on day 6, hour 10 of day 6 is refused and hour 21 allowed.
bool HOUR_LIMITS::allows(int day, double hour) const {
  if (day >= 0 && day <= 6 && days[day].present) {
    return span_allows(days[day].start_hour, days[day].end_hour, hour);
  }
  return span_allows(start_hour, end_hour, hour);
}

bool HOUR_LIMITS::allows_at(double when_s) const {
  time_t t = static_cast<time_t>(when_s);
  struct tm local;
  // When the time cannot be converted there is no weekday or hour to test, so day -1 selects the
  // span for every day and the answer is the one for midnight.
  if (!localtime_r(&t, &local)) return allows(-1, 0);
  // The time of day becomes a fractional hour: 13:30:00 is 48600 seconds, which gives 13.5.
  double hour = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 3600.0;
  return allows(local.tm_wday, hour);
}

// clear and any_set treat the struct as a plain run of bools, which holds as long as every member
// is a bool. A new flag stops the build here until the count is raised, a reminder to give it a
// row in kPrefs as well.
static_assert(sizeof(PREFS_MASK) == 34, "PREFS_MASK holds one bool per masked preference");

PREFS_MASK::PREFS_MASK() { clear(); }

void PREFS_MASK::clear() { memset(static_cast<void*>(this), 0, sizeof *this); }

bool PREFS_MASK::any_set() const {
  const bool* flags = reinterpret_cast<const bool*>(this);
  for (size_t i = 0; i < sizeof *this; i++) {
    if (flags[i]) return true;
  }
  return false;
}

// Callers get the same rows that the reader and both writers use, so a change to kPrefs reaches
// all of them at once.
FIELD_TABLE<GLOBAL_PREFS, PREFS_MASK> GLOBAL_PREFS::fields() { return table_of(kPrefs); }

// override_file_present is set here and left alone by reset and the reader, so a value that a
// caller assigns survives a later parse.
GLOBAL_PREFS::GLOBAL_PREFS() : override_file_present(false) {
  cpu_hours.clear();
  net_hours.clear();
  reset();
}

void GLOBAL_PREFS::set_defaults() {
  battery_charge_min_pct = 90;
  battery_max_temperature = 40;
  confirm_before_connecting = true;
  cpu_scheduling_period_minutes = 60;
  // This drops the weekday spans too, so a matching venue does not inherit days read before it.
  cpu_hours.clear();
  cpu_usage_limit = 100;
  daily_xfer_limit_mb = 0;
  daily_xfer_period_days = 0;
  disk_interval = 60;
  disk_max_used_gb = 0;
  disk_max_used_pct = 90;
  disk_min_free_gb = 0.1;
  dont_verify_images = false;
  hangup_if_dialed = false;
  idle_time_to_run = 3;
  leave_apps_in_memory = false;
  max_bytes_sec_down = 0;
  max_bytes_sec_up = 0;
  max_cpus = 0;
  max_ncpus_pct = 0;
  net_hours.clear();
  network_wifi_only = false;
  // The memory limits are held as fractions, so 0.5 stands for 50 percent, while disk_max_used_pct
  // above is held as the percentage itself.
  ram_max_used_busy_pct = 0.5;
  ram_max_used_idle_pct = 0.9;
  run_gpu_if_user_active = false;
  run_if_user_active = true;
  run_on_batteries = false;
  suspend_cpu_usage = 25;
  suspend_if_no_recent_input = 0;
  vm_max_used_pct = 0.75;
  work_buf_additional_days = 0.5;
  work_buf_min_days = 0.1;
}

void GLOBAL_PREFS::reset() {
  set_defaults();
  memset(source_project, 0, sizeof source_project);
  memset(source_scheduler, 0, sizeof source_scheduler);
  mod_time = 0;
  host_specific = false;
}

// Must run after set_defaults, which would otherwise turn run_if_user_active and
// confirm_before_connecting back to true.
void GLOBAL_PREFS::clear_flags() {
  run_on_batteries = false;
  run_if_user_active = false;
  leave_apps_in_memory = false;
  confirm_before_connecting = false;
  hangup_if_dialed = false;
  dont_verify_images = false;
  // Unlike the other five, this flag becomes true: preferences that do not name it are read as
  // wifi only.
  network_wifi_only = true;
}

// Elements that are missing leave numbers at their defaults but flags as clear_flags sets them: an
// empty element gives cpu_usage_limit 100 and run_if_user_active false, although the default of
// the latter is true. On failure the record keeps whatever was read up to then.
int GLOBAL_PREFS::parse(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask) {
  reset();
  clear_flags();
  return parse_override(xp, host_venue, found_venue, mask);
}

int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 PREFS_MASK& mask) {
  found_venue = false;
  // Cleared even though the values are kept, so that the mask describes this element alone and not
  // an earlier read.
  mask.clear();
  bool in_venue = false, in_right_venue = false;
  char attrs[256];
  for (;;) {
    if (xp.next_tag(attrs, sizeof attrs)) return ERR_XML_PARSE;
    if (!xp.item_is_tag) continue;
    // A start tag that the caller has not consumed is accepted, and does not reach the skipping of
    // unknown elements below.
    if (xp.tag_is("global_preferences")) continue;
    if (xp.tag_is("/global_preferences")) break;
    if (in_venue) {
      if (xp.tag_is("/venue")) {
        if (in_right_venue) return 0;
        in_venue = false;
        continue;
      }
      // Everything inside a venue for another host is dropped here, before the table can store it.
      if (!in_right_venue) continue;
    } else if (strstr(xp.item, "venue")) {
      char name[256];
      extract_attribute(attrs, "name", name, sizeof name);
      in_venue = true;
      in_right_venue = false;
      // A venue without a name compares as empty, so it matches a host whose venue is the empty
      // string.
      if (!strcmp(name, host_venue)) {
        // The venue starts from defaults instead of adding to the general preferences. mod_time
        // and the two sources are not among the defaults, so those read before the venue remain.
        set_defaults();
        clear_flags();
        mask.clear();
        in_right_venue = true;
        found_venue = true;
      }
      continue;
    }
    // A preference whose element does not read is skipped whole.
    FIELD_READ got = read_fields(xp, kPrefs, *this, FIELD_PARTS_ALL, &mask);
    if (got.outcome == FIELD_OUTCOME::taken || got.outcome == FIELD_OUTCOME::passed) continue;
    xp.skip_element(xp.item, false, "GLOBAL_PREFS::parse_override");
  }
  // Equal ends allow every hour, the same as no limit: the span was not really supplied.
  if (cpu_hours.start_hour == cpu_hours.end_hour) mask.start_hour = mask.end_hour = false;
  // With net_start_hour and net_end_hour both 0, for example, the two flags are withdrawn and
  // write_masked does not present them as a supplied limit.
  if (net_hours.start_hour == net_hours.end_hour) {
    mask.net_start_hour = mask.net_end_hour = false;
  }
  return 0;
}

int GLOBAL_PREFS::parse_day(XML_READER& xp) {
  // The day starts at -1 so that a missing day_of_week fails the range test at the end tag. Values
  // are collected in locals and stored there, which lets day_of_week come after the hours and
  // leaves the record untouched on failure.
  int day = -1;
  double start = 0, end = 0, net_start = 0, net_end = 0;
  bool cpu_span = false, net_span = false;
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) continue;
    if (xp.tag_is("/day_prefs")) {
      if (day < 0 || day > 6) return ERR_XML_PARSE;
      if (cpu_span) cpu_hours.set_day(day, start, end);
      if (net_span) net_hours.set_day(day, net_start, net_end);
      return 0;
    }
    if (xp.element_int("day_of_week", day)) continue;
    // One end is enough to make a span, the other staying 0: a lone start_hour of 8 gives 8 to 0,
    // which allows hour 8 through midnight, and a lone end_hour of 17 gives 0 to 17.
    if (xp.element_double("start_hour", start) || xp.element_double("end_hour", end)) {
      cpu_span = true;
      continue;
    }
    if (xp.element_double("net_start_hour", net_start) || xp.element_double("net_end_hour", net_end)) {
      net_span = true;
      continue;
    }
    xp.skip_element(xp.item, true, "GLOBAL_PREFS::parse_day");
  }
  return ERR_XML_PARSE;
}

int GLOBAL_PREFS::write(TEXT_IO& out) const {
  out.printf("<global_preferences>\n");
  // The rows of source_scheduler and host_specific are marked as not written, so a record that
  // goes through write and then parse comes back with that source empty and that flag false.
  write_fields(out, "   ", kPrefs, *this);
  out.printf("</global_preferences>\n");
  return 0;
}

int GLOBAL_PREFS::write_masked(TEXT_IO& out, const PREFS_MASK& mask) const {
  if (!mask.any_set()) return 0;
  out.printf("<global_preferences>\n");
  // Uses the same rows and order as write, narrowed by the mask. The reader does not mark
  // network_wifi_only, so a caller that wants that line must set its flag first.
  write_fields(out, "   ", kPrefs, *this, FIELD_PARTS_ALL, &mask);
  out.printf("</global_preferences>\n");
  return 0;
}
