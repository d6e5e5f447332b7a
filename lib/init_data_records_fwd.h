// TEMPORARY placeholders for the records nested in the init data: the host description, the
// proxy settings and the global preferences. They hold nothing yet; app_init_data.cc skips their
// elements whole and writes none of them.
//
// To be replaced by the real records: include their headers here instead, then in
// app_init_data.cc fill in the three marked helpers (clear_nested_records: host_info.clear(),
// proxy_info.clear(), global_preferences.set_defaults(); parse_nested_record: HOST_INFO::parse
// with all items and PROXY_INFO::parse, results ignored, GLOBAL_PREFS::parse with the empty venue,
// its result returned; write_nested_records: HOST_INFO::write with network fields and
// coprocessors, PROXY_INFO::write, GLOBAL_PREFS::write, through a TEXT_IO on the stream).
#pragma once

struct HOST_INFO {};
struct PROXY_INFO {};
struct GLOBAL_PREFS {};
