// GLOBAL_PREFS: the user's computing preferences as the client passes them in the init data
// ("global_preferences" element): when and how much the host may compute and use the network,
// memory and disk. HOUR_LIMITS holds the allowed hours of a day, per weekday where the user set
// them; PREFS_MASK tells which preferences an element supplied. Plain values.
#pragma once

#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

// One span of hours of a day, 0 to 24.
struct HOUR_SPAN {
  bool present;
  double start_hour;
  double end_hour;
};

// A span for every day, replaced on a weekday (0 = Sunday to 6 = Saturday, as tm_wday) whose own
// span is present. A span with equal ends, or 0 to 24, allows every hour; 24 to 0 allows none;
// start below end allows start to end inclusive; start above end runs through midnight (an hour
// h is outside when end <= h < start).
struct HOUR_LIMITS {
  double start_hour;
  double end_hour;
  HOUR_SPAN days[7];

  // Both ends 0; no day span present.
  void clear();
  // Makes the span of day present with start and end; nothing changes for a day outside 0 to 6
  // or for equal start and end.
  void set_day(int day, double start, double end);
  // Whether hour (0 to 24) of weekday day is allowed; a day outside 0 to 6 uses the span for
  // every day.
  bool allows(int day, double hour) const;
  // Whether the moment when_s (seconds since the epoch) is allowed, in local time.
  bool allows_at(double when_s) const;
};

// One flag per preference that has a mask, set by the reader when an element supplied it.
struct PREFS_MASK {
  bool battery_charge_min_pct;
  bool battery_max_temperature;
  bool confirm_before_connecting;
  bool cpu_scheduling_period_minutes;
  bool cpu_usage_limit;
  bool daily_xfer_limit_mb;
  bool daily_xfer_period_days;
  bool disk_interval;
  bool disk_max_used_gb;
  bool disk_max_used_pct;
  bool disk_min_free_gb;
  bool dont_verify_images;
  bool end_hour;
  bool hangup_if_dialed;
  bool idle_time_to_run;
  bool leave_apps_in_memory;
  bool max_bytes_sec_down;
  bool max_bytes_sec_up;
  bool max_cpus;
  bool max_ncpus_pct;
  bool net_end_hour;
  bool net_start_hour;
  bool network_wifi_only;
  bool ram_max_used_busy_pct;
  bool ram_max_used_idle_pct;
  bool run_if_user_active;
  bool run_gpu_if_user_active;
  bool run_on_batteries;
  bool start_hour;
  bool suspend_cpu_usage;
  bool suspend_if_no_recent_input;
  bool vm_max_used_pct;
  bool work_buf_additional_days;
  bool work_buf_min_days;

  PREFS_MASK();  // all clear
  void clear();
  bool any_set() const;
};

struct GLOBAL_PREFS {
  double mod_time;  // when the preferences were last changed; set only by reset and the reader
  double battery_charge_min_pct;
  double battery_max_temperature;
  bool confirm_before_connecting;
  double cpu_scheduling_period_minutes;
  HOUR_LIMITS cpu_hours;   // elements start_hour, end_hour, day_prefs
  double cpu_usage_limit;  // %
  double daily_xfer_limit_mb;
  int daily_xfer_period_days;
  double disk_interval;
  double disk_max_used_gb;
  double disk_max_used_pct;
  double disk_min_free_gb;
  bool dont_verify_images;
  bool hangup_if_dialed;
  double idle_time_to_run;
  bool leave_apps_in_memory;
  double max_bytes_sec_down;
  double max_bytes_sec_up;
  int max_cpus;  // 0: not written
  double max_ncpus_pct;
  HOUR_LIMITS net_hours;  // elements net_start_hour, net_end_hour, day_prefs
  bool network_wifi_only;
  double ram_max_used_busy_pct;  // fraction: the element's percentage / 100
  double ram_max_used_idle_pct;  // fraction
  bool run_gpu_if_user_active;
  bool run_if_user_active;
  bool run_on_batteries;
  double suspend_cpu_usage;
  double suspend_if_no_recent_input;
  double vm_max_used_pct;  // fraction
  double work_buf_additional_days;
  double work_buf_min_days;
  char source_project[256];
  char source_scheduler[256];
  bool host_specific;
  bool override_file_present;  // written, never read; false in a new record

  // Hour limits cleared, then reset.
  GLOBAL_PREFS();
  // Every preference to its default, both hour limits cleared; mod_time, the two sources,
  // host_specific and override_file_present are left.
  void set_defaults();
  // set_defaults, then mod_time 0, sources empty, host_specific false.
  void reset();
  // The six flags that an element must set to be true: run_on_batteries, run_if_user_active,
  // leave_apps_in_memory, confirm_before_connecting, hangup_if_dialed and dont_verify_images
  // become false; network_wifi_only becomes true.
  void clear_flags();

  // reset, clear_flags, then parse_override. Reads the "global_preferences" element whose start
  // tag was just read. Within it, a tag whose name contains "venue" opens a venue: a venue named
  // host_venue (by its "name" attribute, empty when missing) replaces what was read so far, sets
  // found_venue and ends the parse at its "/venue"; other venues are passed over. mask tells which
  // preferences were supplied. 0; -112 at the end of input.
  int parse(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
  // The same over the current values.
  int parse_override(XML_READER& xp, const char* host_venue, bool& found_venue, PREFS_MASK& mask);
  // Reads a "day_prefs" element whose start tag was just read and sets that weekday's spans.
  // 0; -112 at the end of input or when day_of_week is missing or outside 0 to 6 (nothing set).
  int parse_day(XML_READER& xp);

  // The canonical "global_preferences" element. Always 0.
  int write(TEXT_IO& out) const;
  // Only the preferences marked in mask, inside a "global_preferences" element; nothing at all
  // when no flag is set. Always 0.
  int write_masked(TEXT_IO& out, const PREFS_MASK& mask) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<GLOBAL_PREFS, PREFS_MASK> fields();
};
