// Trickle-up messages (small reports the client forwards to the project while the job runs), the
// notice that tells the client one is waiting, and the upload statuses the client leaves in
// "vorna_ufs_<name>" files. The files live in the slot directory (the working directory).
#pragma once

#include <string>

// One upload status, as read_upload_statuses appends it to runtime.upload_file_statuses.
struct UPLOAD_STATUS_ENTRY {
  std::string name;  // logical file name
  int status;
};

// Replaces "trickle_up.xml" with "<variety>VARIETY</variety>\n" followed by text unchanged and
// flags it for the next notice. A message the client has not yet collected is lost; nothing is
// queued. Returns 0; -108 when the file cannot be opened; -103 when it was not written completely
// (the flag is then not set and the file may hold part of the message). Worker thread.
int vorna_post_trickle(const char* variety, const char* text);

// Once a second on the timer thread: when a trickle-up or upload file awaits notice and the
// runtime is connected, puts "<have_new_trickle_up/>\n" and/or "<have_new_upload_file/>\n" into
// TRICKLE_UP_OUT. True when a notice was placed; when the slot is full the flags stay set for the
// next try. Standalone: nothing is sent and the flags stay set.
bool send_trickle_notice();

// Applies one message taken from TRICKLE_DOWN_IN: "<have_trickle_down/>" sets have_trickle_down,
// "<upload_file_status/>" reads the upload statuses of the working directory. Timer thread.
void handle_trickle_down_message(const char* text);

// Appends (name, status) for every "vorna_ufs_<name>" file in dir whose first line holds
// "<status>" and an integer (strtol base 0). Files that cannot be opened or parsed are skipped
// with a line on standard error. Timer thread.
void read_upload_statuses(const char* dir);
