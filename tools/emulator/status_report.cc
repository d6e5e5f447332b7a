// Reading status messages: substring search for each element, as the client does, so text
// around or between the elements does not matter.
#include "tools/emulator/status_report.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

bool message_value(const std::string& text, const std::string& element, double& value) {
  std::string tag = "<" + element + ">";
  size_t at = text.find(tag);
  if (at == std::string::npos) return false;
  const char* start = text.c_str() + at + tag.size();
  char* end = nullptr;
  errno = 0;
  double v = strtod(start, &end);
  if (end == start || errno != 0 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

STATUS_REPORT parse_status_message(const std::string& text, double at_s) {
  STATUS_REPORT r;
  r.at_s = at_s;
  r.text = text;
  bool a = message_value(text, "current_cpu_time", r.current_cpu_time);
  bool b = message_value(text, "checkpoint_cpu_time", r.checkpoint_cpu_time);
  bool c = message_value(text, "fraction_done", r.fraction_done);
  r.complete = a && b && c;
  return r;
}
