// The log-line prefix: "%H:%M:%S" local time, a blank and "(pid):".
#include "lib/log_prefix.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "lib/text_helpers.h"

// Each step feeds the next, from clock to local time to text, and the first that fails leaves its
// own message in the buffer and returns at once.
char* vorna_log_prefix(char* buf, int size) {
  if (buf == nullptr || size <= 0) return buf;
  const size_t room = static_cast<size_t>(size);
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    bounded_copy(buf, "time() failed", room);
    return buf;
  }
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    bounded_copy(buf, "localtime() failed", room);
    return buf;
  }
  char clock_text[255];
  if (strftime(clock_text, sizeof clock_text, "%H:%M:%S", &local) == 0) {
    bounded_copy(buf, "strftime() failed", room);
    return buf;
  }
  // A short buffer is not a failure: snprintf truncates, so a size of 6 leaves "14:03", and only a
  // negative result counts as an error.
  if (snprintf(buf, room, "%s (%d):", clock_text, static_cast<int>(getpid())) < 0) {
    bounded_copy(buf, "sprintf() failed", room);
    return buf;
  }
  buf[room - 1] = '\0';
  return buf;
}
