// The preferences' defaults, reader and writers. The reader works from tables: each preference
// with a mask flag has a row naming its element, its field, its flag and how an outside value is
// brought into range. The writers share one list of lines, filtered by the mask when there is one.
#include "lib/records/global_prefs.h"

#include <cstring>
#include <ctime>

#include "lib/base/error_codes.h"
#include "lib/base/time_util.h"
#include "lib/text/text_helpers.h"

namespace {

bool span_allows(double start, double end, double hour) {
  if (start == end || (start == 0 && end == 24)) return true;
  if (start == 24 && end == 0) return false;
  if (start < end) return hour >= start && hour <= end;
  return !(hour >= end && hour < start);
}

// How a value read from the element becomes the preference's value.
enum class ADJUST {
  none,
  not_negative,      // below 0 becomes 0
  percent,           // limited to 0..100
  period,            // below 0.0001 becomes 60
  fraction,          // percentage to fraction
  fraction_nonzero,  // percentage to fraction, 0 meaning 100
  usage_limit,       // taken only above 0 and at most 100
  if_not_negative,   // taken only when 0 or more
};

// False when the value is not taken (field and mask unchanged).
bool adjust(ADJUST how, double& v) {
  switch (how) {
    case ADJUST::none: return true;
    case ADJUST::not_negative:
      if (v < 0) v = 0;
      return true;
    case ADJUST::percent:
      if (v < 0) v = 0;
      if (v > 100) v = 100;
      return true;
    case ADJUST::period:
      if (v < 0.0001) v = 60;
      return true;
    case ADJUST::fraction:
      v /= 100;
      return true;
    case ADJUST::fraction_nonzero:
      if (v == 0) v = 100;
      v /= 100;
      return true;
    case ADJUST::usage_limit: return v > 0 && v <= 100;
    case ADJUST::if_not_negative: return v >= 0;
  }
  return true;
}

struct REAL_PREF {
  const char* name;
  double* value;
  bool* flag;
  ADJUST how;
};

struct FLAG_PREF {
  const char* name;
  bool* value;
  bool* flag;
};

// The elements that carry a mask flag. True when the current tag was one of them and was read.
bool read_masked(XML_READER& xp, GLOBAL_PREFS& p, PREFS_MASK& m) {
  const REAL_PREF reals[] = {
      {"battery_charge_min_pct", &p.battery_charge_min_pct, &m.battery_charge_min_pct,
       ADJUST::none},
      {"battery_max_temperature", &p.battery_max_temperature, &m.battery_max_temperature,
       ADJUST::none},
      {"idle_time_to_run", &p.idle_time_to_run, &m.idle_time_to_run, ADJUST::none},
      {"suspend_if_no_recent_input", &p.suspend_if_no_recent_input,
       &m.suspend_if_no_recent_input, ADJUST::none},
      {"suspend_cpu_usage", &p.suspend_cpu_usage, &m.suspend_cpu_usage, ADJUST::none},
      {"disk_max_used_gb", &p.disk_max_used_gb, &m.disk_max_used_gb, ADJUST::none},
      {"disk_max_used_pct", &p.disk_max_used_pct, &m.disk_max_used_pct, ADJUST::none},
      {"disk_min_free_gb", &p.disk_min_free_gb, &m.disk_min_free_gb, ADJUST::none},
      {"start_hour", &p.cpu_hours.start_hour, &m.start_hour, ADJUST::none},
      {"end_hour", &p.cpu_hours.end_hour, &m.end_hour, ADJUST::none},
      {"net_start_hour", &p.net_hours.start_hour, &m.net_start_hour, ADJUST::none},
      {"net_end_hour", &p.net_hours.end_hour, &m.net_end_hour, ADJUST::none},
      {"work_buf_min_days", &p.work_buf_min_days, &m.work_buf_min_days, ADJUST::not_negative},
      {"work_buf_additional_days", &p.work_buf_additional_days, &m.work_buf_additional_days,
       ADJUST::not_negative},
      {"disk_interval", &p.disk_interval, &m.disk_interval, ADJUST::not_negative},
      {"max_bytes_sec_up", &p.max_bytes_sec_up, &m.max_bytes_sec_up, ADJUST::not_negative},
      {"max_bytes_sec_down", &p.max_bytes_sec_down, &m.max_bytes_sec_down,
       ADJUST::not_negative},
      {"max_ncpus_pct", &p.max_ncpus_pct, &m.max_ncpus_pct, ADJUST::percent},
      {"cpu_scheduling_period_minutes", &p.cpu_scheduling_period_minutes,
       &m.cpu_scheduling_period_minutes, ADJUST::period},
      {"vm_max_used_pct", &p.vm_max_used_pct, &m.vm_max_used_pct, ADJUST::fraction},
      {"ram_max_used_busy_pct", &p.ram_max_used_busy_pct, &m.ram_max_used_busy_pct,
       ADJUST::fraction_nonzero},
      {"ram_max_used_idle_pct", &p.ram_max_used_idle_pct, &m.ram_max_used_idle_pct,
       ADJUST::fraction_nonzero},
      {"cpu_usage_limit", &p.cpu_usage_limit, &m.cpu_usage_limit, ADJUST::usage_limit},
      {"daily_xfer_limit_mb", &p.daily_xfer_limit_mb, &m.daily_xfer_limit_mb,
       ADJUST::if_not_negative},
  };
  const FLAG_PREF flags[] = {
      {"run_on_batteries", &p.run_on_batteries, &m.run_on_batteries},
      {"run_if_user_active", &p.run_if_user_active, &m.run_if_user_active},
      {"run_gpu_if_user_active", &p.run_gpu_if_user_active, &m.run_gpu_if_user_active},
      {"leave_apps_in_memory", &p.leave_apps_in_memory, &m.leave_apps_in_memory},
      {"confirm_before_connecting", &p.confirm_before_connecting,
       &m.confirm_before_connecting},
      {"hangup_if_dialed", &p.hangup_if_dialed, &m.hangup_if_dialed},
      {"dont_verify_images", &p.dont_verify_images, &m.dont_verify_images},
  };
  for (const REAL_PREF& r : reals) {
    double v;
    if (!xp.element_double(r.name, v)) continue;
    if (adjust(r.how, v)) {
      *r.value = v;
      *r.flag = true;
    }
    return true;
  }
  for (const FLAG_PREF& f : flags) {
    if (xp.element_bool(f.name, *f.value)) {
      *f.flag = true;
      return true;
    }
  }
  int n;
  if (xp.element_int("max_cpus", n)) {
    p.max_cpus = n < 0 ? 0 : n;
    m.max_cpus = true;
    return true;
  }
  if (xp.element_int("daily_xfer_period_days", n)) {
    if (n >= 0) {
      p.daily_xfer_period_days = n;
      m.daily_xfer_period_days = true;
    }
    return true;
  }
  return false;
}

// The elements without a mask flag.
bool read_unmasked(XML_READER& xp, GLOBAL_PREFS& p) {
  if (xp.element_text("source_project", p.source_project, sizeof p.source_project)) return true;
  if (xp.element_text("source_scheduler", p.source_scheduler, sizeof p.source_scheduler)) {
    return true;
  }
  if (xp.element_double("mod_time", p.mod_time)) {
    // A stamp from a host whose clock runs ahead would make these preferences look newer than
    // any that follow.
    double now = time_now();
    if (p.mod_time > now) p.mod_time = now;
    return true;
  }
  if (xp.element_bool("network_wifi_only", p.network_wifi_only)) return true;
  if (xp.element_bool("host_specific", p.host_specific)) return true;
  if (xp.tag_is("day_prefs")) {
    p.parse_day(xp);
    return true;
  }
  return false;
}

// The preference lines of the canonical element. Without a mask every line is written; with one,
// only the lines whose flag is set (lines without a flag are then left out).
class PREF_LINES {
 public:
  PREF_LINES(TEXT_IO& out, const PREFS_MASK* mask) : out_(out), mask_(mask) {}

  void real(const char* name, double value, const bool* flag) {
    if (wanted(flag)) out_.printf("   <%s>%f</%s>\n", name, value, name);
  }
  void integer(const char* name, int value, const bool* flag) {
    if (wanted(flag)) out_.printf("   <%s>%d</%s>\n", name, value, name);
  }
  void text(const char* name, const char* value, const bool* flag) {
    if (wanted(flag)) out_.printf("   <%s>%s</%s>\n", name, value, name);
  }

 private:
  bool wanted(const bool* flag) const { return !mask_ || (flag && *flag); }

  TEXT_IO& out_;
  const PREFS_MASK* mask_;
};

void write_lines(const GLOBAL_PREFS& p, TEXT_IO& out, const PREFS_MASK* mask) {
  PREF_LINES l(out, mask);
  const PREFS_MASK none;
  const PREFS_MASK& m = mask ? *mask : none;
  l.text("source_project", p.source_project, nullptr);
  l.real("mod_time", p.mod_time, nullptr);
  l.real("battery_charge_min_pct", p.battery_charge_min_pct, &m.battery_charge_min_pct);
  l.real("battery_max_temperature", p.battery_max_temperature, &m.battery_max_temperature);
  l.integer("run_on_batteries", p.run_on_batteries, &m.run_on_batteries);
  l.integer("run_if_user_active", p.run_if_user_active, &m.run_if_user_active);
  l.integer("run_gpu_if_user_active", p.run_gpu_if_user_active, &m.run_gpu_if_user_active);
  l.real("suspend_if_no_recent_input", p.suspend_if_no_recent_input,
         &m.suspend_if_no_recent_input);
  l.real("suspend_cpu_usage", p.suspend_cpu_usage, &m.suspend_cpu_usage);
  l.real("start_hour", p.cpu_hours.start_hour, &m.start_hour);
  l.real("end_hour", p.cpu_hours.end_hour, &m.end_hour);
  l.real("net_start_hour", p.net_hours.start_hour, &m.net_start_hour);
  l.real("net_end_hour", p.net_hours.end_hour, &m.net_end_hour);
  l.integer("leave_apps_in_memory", p.leave_apps_in_memory, &m.leave_apps_in_memory);
  l.integer("confirm_before_connecting", p.confirm_before_connecting,
            &m.confirm_before_connecting);
  l.integer("hangup_if_dialed", p.hangup_if_dialed, &m.hangup_if_dialed);
  l.integer("dont_verify_images", p.dont_verify_images, &m.dont_verify_images);
  l.real("work_buf_min_days", p.work_buf_min_days, &m.work_buf_min_days);
  l.real("work_buf_additional_days", p.work_buf_additional_days, &m.work_buf_additional_days);
  l.real("max_ncpus_pct", p.max_ncpus_pct, &m.max_ncpus_pct);
  l.real("cpu_scheduling_period_minutes", p.cpu_scheduling_period_minutes,
         &m.cpu_scheduling_period_minutes);
  l.real("disk_interval", p.disk_interval, &m.disk_interval);
  l.real("disk_max_used_gb", p.disk_max_used_gb, &m.disk_max_used_gb);
  l.real("disk_max_used_pct", p.disk_max_used_pct, &m.disk_max_used_pct);
  l.real("disk_min_free_gb", p.disk_min_free_gb, &m.disk_min_free_gb);
  l.real("vm_max_used_pct", p.vm_max_used_pct * 100, &m.vm_max_used_pct);
  l.real("ram_max_used_busy_pct", p.ram_max_used_busy_pct * 100, &m.ram_max_used_busy_pct);
  l.real("ram_max_used_idle_pct", p.ram_max_used_idle_pct * 100, &m.ram_max_used_idle_pct);
  l.real("idle_time_to_run", p.idle_time_to_run, &m.idle_time_to_run);
  l.real("max_bytes_sec_up", p.max_bytes_sec_up, &m.max_bytes_sec_up);
  l.real("max_bytes_sec_down", p.max_bytes_sec_down, &m.max_bytes_sec_down);
  l.real("cpu_usage_limit", p.cpu_usage_limit, &m.cpu_usage_limit);
  l.real("daily_xfer_limit_mb", p.daily_xfer_limit_mb, &m.daily_xfer_limit_mb);
  l.integer("daily_xfer_period_days", p.daily_xfer_period_days, &m.daily_xfer_period_days);
  l.integer("override_file_present", p.override_file_present, nullptr);
  l.integer("network_wifi_only", p.network_wifi_only, &m.network_wifi_only);
  if (mask ? m.max_cpus : p.max_cpus != 0) {
    out.printf("   <max_cpus>%d</max_cpus>\n", p.max_cpus);
  }
}

void write_day_spans(const GLOBAL_PREFS& p, TEXT_IO& out) {
  for (int day = 0; day < 7; day++) {
    const HOUR_SPAN& cpu = p.cpu_hours.days[day];
    const HOUR_SPAN& net = p.net_hours.days[day];
    if (!cpu.present && !net.present) continue;
    out.printf(
        "   <day_prefs>\n"
        "      <day_of_week>%d</day_of_week>\n",
        day);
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

void HOUR_LIMITS::set_day(int day, double start, double end) {
  if (day < 0 || day > 6 || start == end) return;
  days[day] = HOUR_SPAN{true, start, end};
}

bool HOUR_LIMITS::allows(int day, double hour) const {
  if (day >= 0 && day <= 6 && days[day].present) {
    return span_allows(days[day].start_hour, days[day].end_hour, hour);
  }
  return span_allows(start_hour, end_hour, hour);
}

bool HOUR_LIMITS::allows_at(double when_s) const {
  time_t t = static_cast<time_t>(when_s);
  struct tm local;
  if (!localtime_r(&t, &local)) return allows(-1, 0);
  double hour = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 3600.0;
  return allows(local.tm_wday, hour);
}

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

int GLOBAL_PREFS::parse(XML_READER& xp, const char* host_venue, bool& found_venue,
                        PREFS_MASK& mask) {
  reset();
  clear_flags();
  return parse_override(xp, host_venue, found_venue, mask);
}

int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 PREFS_MASK& mask) {
  found_venue = false;
  mask.clear();
  bool in_venue = false, in_right_venue = false;
  char attrs[256];
  for (;;) {
    if (xp.next_tag(attrs, sizeof attrs)) return ERR_XML_PARSE;
    if (!xp.item_is_tag) continue;
    if (xp.tag_is("global_preferences")) continue;
    if (xp.tag_is("/global_preferences")) break;
    if (in_venue) {
      if (xp.tag_is("/venue")) {
        if (in_right_venue) return 0;
        in_venue = false;
        continue;
      }
      if (!in_right_venue) continue;
    } else if (strstr(xp.item, "venue")) {
      char name[256];
      extract_attribute(attrs, "name", name, sizeof name);
      in_venue = true;
      in_right_venue = false;
      if (!strcmp(name, host_venue)) {
        set_defaults();
        clear_flags();
        mask.clear();
        in_right_venue = true;
        found_venue = true;
      }
      continue;
    }
    if (read_masked(xp, *this, mask)) continue;
    if (read_unmasked(xp, *this)) continue;
    xp.skip_element(xp.item, false, "GLOBAL_PREFS::parse_override");
  }
  // Equal ends allow every hour, the same as no limit: the span was not really supplied.
  if (cpu_hours.start_hour == cpu_hours.end_hour) mask.start_hour = mask.end_hour = false;
  if (net_hours.start_hour == net_hours.end_hour) {
    mask.net_start_hour = mask.net_end_hour = false;
  }
  return 0;
}

int GLOBAL_PREFS::parse_day(XML_READER& xp) {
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
    if (xp.element_double("start_hour", start) || xp.element_double("end_hour", end)) {
      cpu_span = true;
      continue;
    }
    if (xp.element_double("net_start_hour", net_start) ||
        xp.element_double("net_end_hour", net_end)) {
      net_span = true;
      continue;
    }
    xp.skip_element(xp.item, true, "GLOBAL_PREFS::parse_day");
  }
  return ERR_XML_PARSE;
}

int GLOBAL_PREFS::write(TEXT_IO& out) const {
  out.printf("<global_preferences>\n");
  write_lines(*this, out, nullptr);
  write_day_spans(*this, out);
  out.printf("</global_preferences>\n");
  return 0;
}

int GLOBAL_PREFS::write_masked(TEXT_IO& out, const PREFS_MASK& mask) const {
  if (!mask.any_set()) return 0;
  out.printf("<global_preferences>\n");
  write_lines(*this, out, &mask);
  out.printf("</global_preferences>\n");
  return 0;
}
