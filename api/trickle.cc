// Trickle-up file and notice, trickle-down notices, upload statuses. The worker writes files and
// raises flags; the timer thread turns the flags into one notice a second.
#include "api/trickle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/runtime_state.h"
#include "api/shm_area.h"
#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/base/slot_names.h"
#include "lib/slot/diagnostics.h"
#include "lib/system/dir_reader.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"

// The client may read the message while the next one is being posted (a trickle every poll), so
// the file is never rewritten in place: the message is written whole under a temporary name and
// renamed over the old one, and a reader finds either message, never an empty or cut one. The
// name itself must still be a regular file of the wrapper's own (or missing): a link or anything
// else planted there is refused, as for every file of the slot the wrapper writes.
int vorna_post_trickle(const char* variety, const char* text) {
  struct stat st;
  if (lstat(SLOT_TRICKLE_UP_FILE, &st) == 0 ? !S_ISREG(st.st_mode) || st.st_nlink > 1 : errno != ENOENT) {
    return ERR_FOPEN;
  }
  std::string message = std::string("<variety>") + variety + "</variety>\n" + text;
  int result = vorna_replace_file(SLOT_TRICKLE_UP_FILE, SLOT_TRICKLE_UP_TEMP_FILE, message);
  if (result != 0) return result == ERR_WRITE ? ERR_WRITE : ERR_FOPEN;
  runtime.have_new_trickle_up = true;
  return 0;
}

bool send_trickle_notice() {
  SHM_AREA* area = connected_area();
  if (area == nullptr) return false;
  bool trickle_up = runtime.have_new_trickle_up.exchange(false);
  bool upload = runtime.have_new_upload_file.exchange(false);
  if (!trickle_up && !upload) return false;
  char text[64] = "";
  if (trickle_up) bounded_append(text, "<have_new_trickle_up/>\n", sizeof text);
  if (upload) bounded_append(text, "<have_new_upload_file/>\n", sizeof text);
  vorna_diag_note("Sending Trickle Up Message");
  if (slot_send(&area->slot[TRICKLE_UP_OUT], text)) return true;
  // The client has not yet taken the last notice: hand the flags back for the next second.
  if (trickle_up) runtime.have_new_trickle_up = true;
  if (upload) runtime.have_new_upload_file = true;
  return false;
}

void handle_trickle_down_message(const char* text) {
  vorna_diag_note("Received Trickle Down Message");
  if (strstr(text, "<have_trickle_down/>") != nullptr) runtime.have_trickle_down = true;
  if (strstr(text, "<upload_file_status/>") != nullptr) {
    char dir[4096];
    vorna_absolute_path("", dir);
    read_upload_statuses(dir);
  }
}

void read_upload_statuses(const char* dir) {
  DIR_READER reader(dir);
  std::string entry;
  const size_t prefix_len = strlen(SLOT_UPLOAD_STATUS_PREFIX);
  while (reader.next(entry)) {
    if (entry.compare(0, prefix_len, SLOT_UPLOAD_STATUS_PREFIX) != 0) continue;
    std::string logical = entry.substr(prefix_len, 255);
    std::string path = std::string(dir) + "/" + entry;
    // A FIFO under such a name would hold the timer thread for good.
    FILE* f = vorna_open_regular_file(path.c_str());
    if (f == nullptr) {
      log_line("handle_file_upload_status: can't open %s\n", entry.c_str());
      continue;
    }
    char line[256];
    bool got_line = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    const char* tag = got_line ? strstr(line, "<status>") : nullptr;
    if (tag != nullptr) {
      errno = 0;
      long status = strtol(tag + strlen("<status>"), nullptr, 0);
      if (errno == 0) {
        runtime.upload_file_statuses.push_back({logical, static_cast<int>(status)});
        continue;
      }
    }
    log_line("handle_upload_file_status: can't parse %s\n", got_line ? line : entry.c_str());
  }
}
