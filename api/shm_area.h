// The shared message area: eight one-message mailboxes of 1024 bytes at fixed offsets, no header.
// The client lays out the same bytes, so the layout and the order of the send and receive steps
// are part of the protocol. Each slot has one sending and one receiving side; no lock is used.
#pragma once

#include <cstddef>

// One mailbox: `full` is 1 while it holds a message the receiver has not yet taken.
struct MESSAGE_SLOT {
  char full;
  char text[1023];  // NUL-terminated, at most 1022 characters
};

// Longest message a slot carries, without its NUL.
constexpr size_t MESSAGE_TEXT_MAX = 1022;

// Slot numbers within the area; the application side uses these six.
enum SHM_SLOT_INDEX {
  CONTROL_IN = 0,       // client -> application: suspend, resume, quit, abort, ...
  GRAPHICS_OUT = 3,     // application -> client: graphics addresses
  HEARTBEAT_IN = 4,     // client -> application: heartbeat, wss, suspend_network
  STATUS_OUT = 5,       // application -> client: CPU times and fraction done
  TRICKLE_UP_OUT = 6,   // application -> client: trickle-up and upload notices
  TRICKLE_DOWN_IN = 7,  // client -> application: trickle-down and upload-status notices
};

struct SHM_AREA {
  MESSAGE_SLOT slot[8];
};

static_assert(sizeof(MESSAGE_SLOT) == 1024, "slot layout is shared with the client");
static_assert(sizeof(SHM_AREA) == 8192, "area layout is shared with the client");
static_assert(offsetof(MESSAGE_SLOT, text) == 1, "slot layout is shared with the client");

// Puts `text` (cut to 1022 characters) into an empty slot, then raises `full` with release
// ordering, so the client sees the whole text once it sees the flag. Returns false and writes
// nothing when the slot is still full.
bool slot_send(MESSAGE_SLOT* slot, const char* text);

// Takes the message out of a full slot: copies at most 1022 characters into `buffer` (at least
// 1023 bytes), terminated by our own NUL whatever the slot holds, then clears `full` with release
// ordering. Returns false and leaves `buffer` untouched when the slot is empty.
bool slot_receive(MESSAGE_SLOT* slot, char* buffer);

// As slot_send, but whatever `full` was. Not used by the application side.
void slot_force(MESSAGE_SLOT* slot, const char* text);

// True while the slot holds a message not yet taken (acquire load of `full`).
bool slot_is_full(const MESSAGE_SLOT* slot);
