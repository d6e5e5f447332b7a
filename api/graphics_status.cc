// The graphics status document. Its layout (four blanks per level) is what graphics programs
// parse, so it is one fixed format.
#include "api/graphics_status.h"

#include <cstdio>

#include "api/message_channel.h"
#include "api/runtime_state.h"
#include "lib/base/slot_names.h"
#include "lib/base/time_util.h"
#include "lib/system/file_services.h"
#include "lib/text/text_io.h"

int vorna_save_graphics_status(double cpu_time_s, double elapsed_time_s, double fraction_done) {
  FILE* f = vorna_open_own_file(SLOT_GRAPHICS_STATUS_FILE, "w");
  if (f == nullptr) return 0;
  TEXT_IO out;
  out.init_file(f);
  out.printf(
      "<graphics_status>\n"
      "    <updated_time>%f</updated_time>\n"
      "    <cpu_time>%f</cpu_time>\n"
      "    <elapsed_time>%f</elapsed_time>\n"
      "    <fraction_done>%f</fraction_done>\n"
      "    <vorna_status>\n"
      "        <no_heartbeat>%d</no_heartbeat>\n"
      "        <suspended>%d</suspended>\n"
      "        <quit_request>%d</quit_request>\n"
      "        <abort_request>%d</abort_request>\n"
      "        <network_suspended>%d</network_suspended>\n"
      "    </vorna_status>\n"
      "</graphics_status>\n",
      time_now(), reportable_seconds(cpu_time_s), reportable_seconds(elapsed_time_s), fraction_done,
      runtime.status.no_heartbeat.load(), runtime.status.suspended.load(), runtime.status.quit_request.load(),
      runtime.status.abort_request.load(), runtime.status.network_suspended.load());
  fclose(f);
  return 0;
}
