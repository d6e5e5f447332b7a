// Mailbox operations. The `full` byte is the hand-over point between two processes: the text is
// copied before the flag is released, and the flag is acquired before the text is read. Text
// coming from the client is copied out byte by byte up to our own bound; nothing here trusts the
// client to have terminated it.
#include "api/shm_area.h"

namespace {

char load_full(const MESSAGE_SLOT* slot) { return __atomic_load_n(&slot->full, __ATOMIC_ACQUIRE); }

void store_full(MESSAGE_SLOT* slot, char value) { __atomic_store_n(&slot->full, value, __ATOMIC_RELEASE); }

void copy_bounded(char* dst, const char* src) {
  size_t i = 0;
  for (; i < MESSAGE_TEXT_MAX; i++) {
    char c = src[i];
    if (c == '\0') break;
    dst[i] = c;
  }
  dst[i] = '\0';
}

}  // namespace

bool slot_send(MESSAGE_SLOT* slot, const char* text) {
  // Acquire: the client's reads of the previous message are finished before we overwrite it.
  if (load_full(slot)) return false;
  copy_bounded(slot->text, text);
  store_full(slot, 1);
  return true;
}

bool slot_receive(MESSAGE_SLOT* slot, char* buffer) {
  if (!load_full(slot)) return false;
  copy_bounded(buffer, slot->text);
  // Release: our copy is complete before the client may write the next message.
  store_full(slot, 0);
  return true;
}

void slot_force(MESSAGE_SLOT* slot, const char* text) {
  copy_bounded(slot->text, text);
  store_full(slot, 1);
}

bool slot_is_full(const MESSAGE_SLOT* slot) { return load_full(slot) != 0; }
