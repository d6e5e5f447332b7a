// Status composers and the client-message grammars. Numbers are printed with fixed printf
// formats ("%e", "%f") because the client reads them back with its own scanner.
#include "api/message_channel.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/base/slot_names.h"
#include "lib/text/text_helpers.h"

namespace {

// A message under composition, appended to without ever passing 1023 bytes of text.
struct MESSAGE_TEXT {
  static constexpr size_t kMaxText = 1023;
  std::string text;

  __attribute__((format(printf, 2, 3))) void append(const char* format, ...) {
    if (text.size() >= kMaxText) return;
    va_list ap;
    va_start(ap, format);
    vorna_append_vformat(text, format, ap);
    va_end(ap);
    if (text.size() > kMaxText) text.resize(kMaxText);
  }
};

// A finite number right after tag, or false when the tag is missing or the number overflows.
bool number_after(const char* text, const char* tag, double& out) {
  const char* p = strstr(text, tag);
  if (p == nullptr) return false;
  // strtod sets errno on overflow but never clears it, so a stale error would reject a good
  // number. "inf" and "nan" parse without error, hence the isfinite test.
  errno = 0;
  double value = strtod(p + strlen(tag), nullptr);
  if (errno != 0 || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// The status last composed on this thread and the values it was composed from: a task that
// sleeps posts the same figures every second, and printing three numbers with %e was most of
// the poll's own work. The text is the same as a new composition would give.
struct STATUS_MEMO {
  bool valid = false;
  int other_pid = 0;
  double values[5] = {};
  std::string text;
};
thread_local STATUS_MEMO last_status;

}  // namespace

double reportable_seconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

int vorna_post_status(double current_cpu_time_s, double checkpoint_cpu_time_s, double fraction_done) {
  return vorna_post_status_ex(0, current_cpu_time_s, checkpoint_cpu_time_s, fraction_done, 0, 0);
}

int vorna_post_status_ex(int other_pid, double current_cpu_time_s, double checkpoint_cpu_time_s,
                         double fraction_done, double sent, double received) {
  SHM_AREA* area = connected_area();
  if (area == nullptr) return 0;
  const double values[5] = {reportable_seconds(current_cpu_time_s), reportable_seconds(checkpoint_cpu_time_s),
                            fraction_done, sent, received};
  STATUS_MEMO& memo = last_status;
  if (!memo.valid || memo.other_pid != other_pid || memcmp(memo.values, values, sizeof values) != 0) {
    MESSAGE_TEXT msg;
    msg.append(
        "<current_cpu_time>%e</current_cpu_time>\n"
        "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
        "<fraction_done>%e</fraction_done>\n",
        values[0], values[1], fraction_done);
    if (other_pid != 0) msg.append("<other_pid>%d</other_pid>\n", other_pid);
    if (sent != 0) msg.append("<bytes_sent>%f</bytes_sent>\n", sent);
    if (received != 0) msg.append("<bytes_received>%f</bytes_received>\n", received);
    memo.text.swap(msg.text);
    memo.other_pid = other_pid;
    memcpy(memo.values, values, sizeof values);
    memo.valid = true;
  }
  return slot_send(&area->slot[STATUS_OUT], memo.text.c_str()) ? 0 : ERR_WRITE;
}

bool send_progress_status(double current_cpu_time_s, double checkpoint_cpu_time_s) {
  SHM_AREA* area = connected_area();
  if (area == nullptr) return true;
  MESSAGE_TEXT msg;
  msg.append(
      "<current_cpu_time>%e</current_cpu_time>\n"
      "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
      reportable_seconds(current_cpu_time_s), reportable_seconds(checkpoint_cpu_time_s));
  if (runtime.want_network) msg.append("<want_network>1</want_network>\n");
  double done = runtime.fraction_done;
  if (done >= 0) {
    double start = runtime.init_data.fraction_done_start;
    double end = runtime.init_data.fraction_done_end;
    msg.append("<fraction_done>%e</fraction_done>\n", start + done * (end - start));
  }
  double sent = runtime.bytes_sent;
  double received = runtime.bytes_received;
  if (sent != 0) msg.append("<bytes_sent>%f</bytes_sent>\n", sent);
  if (received != 0) msg.append("<bytes_received>%f</bytes_received>\n", received);
  return slot_send(&area->slot[STATUS_OUT], msg.text.c_str());
}

void apply_heartbeat_message(const char* text) {
  runtime.status.network_suspended = 0;
  if (strstr(text, "<heartbeat/>") != nullptr) {
    runtime.heartbeat_deadline_tick = runtime.tick_count + HEARTBEAT_TIMEOUT_TICKS;
  }
  double value;
  if (number_after(text, "<wss>", value)) runtime.status.wss = value;
  if (number_after(text, "<max_wss>", value)) runtime.status.max_wss = value;
  bool suspend_network = false;
  if (extract_tag_flag(text, "suspend_network", suspend_network)) {
    runtime.status.network_suspended = suspend_network ? 1 : 0;
  }
}

void read_heartbeat_slot() {
  SHM_AREA* area = connected_area();
  if (area == nullptr) return;
  // slot_receive may copy MESSAGE_TEXT_MAX characters and then adds a terminator, hence the extra
  // byte.
  char text[MESSAGE_TEXT_MAX + 1];
  if (slot_receive(&area->slot[HEARTBEAT_IN], text)) apply_heartbeat_message(text);
}

CONTROL_REQUESTS parse_control_message(const char* text) {
  CONTROL_REQUESTS r;
  // Contradictory requests are all reported: "<suspend/><resume/>" sets both flags, and no
  // precedence is settled here.
  r.suspend = strstr(text, "<suspend/>") != nullptr;
  r.resume = strstr(text, "<resume/>") != nullptr;
  r.quit = strstr(text, "<quit/>") != nullptr;
  r.abort = strstr(text, "<abort/>") != nullptr;
  r.reread_app_info = strstr(text, "<reread_app_info/>") != nullptr;
  r.network_available = strstr(text, "<network_available/>") != nullptr;
  return r;
}
