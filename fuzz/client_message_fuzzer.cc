// The client's heartbeat and control messages as they arrive: the input fills the heartbeat
// and/or control slot of a private in-memory message area (all 1024 bytes of a slot, with no
// terminating NUL unless the input has one), and one tick of the timer thread takes them out and
// applies them, exactly as with a client's shared segment. The runtime is set up to record only
// (no act_directly, no child processes), so no request can end the process or signal anything.
//
// Input: one mode byte, then the slot bytes.
//   bit 0: heartbeat slot; bit 1: control slot (neither: both get the same bytes);
//   bit 2: a short message is repeated to fill the slot instead of padded with NUL bytes;
//   bit 3: the bytes cover the whole slot, `full` byte included (else `full` is 1 and the bytes
//          start at the text).
// After the tick the recorded requests are compared with what the received text asks for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/message_channel.h"
#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "api/timer_thread.h"
#include "fuzz/support/check.h"

namespace {

SHM_AREA area;
CLIENT_SHM area_view;

void fill_slot(MESSAGE_SLOT* slot, const uint8_t* bytes, size_t n, unsigned mode) {
  unsigned char* raw = reinterpret_cast<unsigned char*>(slot);
  const bool whole = (mode & 8) != 0;
  unsigned char* dst = whole ? raw : raw + 1;
  const size_t room = whole ? sizeof(MESSAGE_SLOT) : sizeof(MESSAGE_SLOT) - 1;
  for (size_t i = 0; i < room; ++i) {
    if (i < n) {
      dst[i] = bytes[i];
    } else if (mode & 4) {
      dst[i] = n > 0 ? bytes[i % n] : 'x';
    } else {
      dst[i] = 0;
    }
  }
  if (!whole) slot->full = 1;
}

// The text a receiver must see: the slot's text up to its first NUL, at most 1022 bytes.
std::string expected_text(const MESSAGE_SLOT& slot) {
  size_t n = 0;
  while (n < MESSAGE_TEXT_MAX && slot.text[n] != '\0') ++n;
  return std::string(slot.text, n);
}

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// A fresh runtime that records only, connected to the area. The two network flags start
// opposite to what a message sets, so that a change is seen. One tick that is not a whole second
// follows: only the incoming slots are handled.
void reset_runtime() {
  runtime.reset();
  area_view.shm = &area;
  runtime.client_shm = &area_view;
  runtime.options.watch_heartbeat = 1;
  runtime.options.handle_control = 1;
  runtime.status.network_suspended = 1;
  runtime.network_available = 0;
  std::memset(&area, 0, sizeof area);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  bool to_heartbeat = (mode & 1) != 0;
  bool to_control = (mode & 2) != 0;
  if (!to_heartbeat && !to_control) to_heartbeat = to_control = true;

  reset_runtime();
  MESSAGE_SLOT& heartbeat = area.slot[HEARTBEAT_IN];
  MESSAGE_SLOT& control = area.slot[CONTROL_IN];
  if (to_heartbeat) fill_slot(&heartbeat, bytes, n, mode);
  if (to_control) fill_slot(&control, bytes, n, mode);
  const bool heartbeat_full = heartbeat.full != 0;
  const bool control_full = control.full != 0;
  const std::string heartbeat_text = expected_text(heartbeat);
  const std::string control_text = expected_text(control);

  timer_tick();

  FUZZ_REQUIRE(runtime.tick_count == 1);
  FUZZ_REQUIRE(heartbeat.full == 0 && control.full == 0);
  if (heartbeat_full) {
    FUZZ_REQUIRE((runtime.heartbeat_deadline_tick == 301) == has(heartbeat_text, "<heartbeat/>"));
  } else {
    FUZZ_REQUIRE(runtime.heartbeat_deadline_tick == 0 && runtime.status.network_suspended == 1);
  }
  if (control_full) {
    const bool suspend = has(control_text, "<suspend/>");
    const bool resume = has(control_text, "<resume/>");
    FUZZ_REQUIRE(runtime.status.suspended == (suspend && !resume ? 1 : 0));
    FUZZ_REQUIRE(runtime.status.quit_request == (has(control_text, "<quit/>") ? 1 : 0));
    FUZZ_REQUIRE(runtime.status.abort_request == (has(control_text, "<abort/>") ? 1 : 0));
    FUZZ_REQUIRE(runtime.status.reread_app_info == (has(control_text, "<reread_app_info/>") ? 1 : 0));
    FUZZ_REQUIRE(runtime.network_available == (has(control_text, "<network_available/>") ? 1 : 0));
  } else {
    FUZZ_REQUIRE(runtime.status.suspended == 0 && runtime.status.quit_request == 0 &&
                 runtime.status.abort_request == 0 && runtime.network_available == 0);
  }
  // Nothing else in the area may have been touched.
  for (int i = 0; i < 8; ++i) {
    if (i == HEARTBEAT_IN || i == CONTROL_IN) continue;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&area.slot[i]);
    for (size_t b = 0; b < sizeof(MESSAGE_SLOT); ++b) FUZZ_REQUIRE(raw[b] == 0);
  }
  return 0;
}
