// The error table: every code with its fixed text, and the small formatting services whose texts
// start the XML readers' messages. The texts are read by people and by tools that match them, so
// they stay exactly as they are, misspellings included.
#include "lib/error_codes.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// One code with its text. The text points at a string literal, which lives as long as the program,
// so vorna_error_text hands the pointer out without copying, and a caller must neither free nor
// change it.
struct ERROR_ROW {
  int code;
  const char* text;
};

// Rows may stand in any order because the look-up walks them from the top; were a code listed
// twice, the upper row would win. The numbering has gaps, -141 and -142 among them, and a code in
// a gap gets the numbered fallback text.
constexpr ERROR_ROW error_rows[] = {
    {0, "Success"},
    {404, "HTTP file not found"},
    {407, "HTTP proxy authentication failure"},
    {416, "HTTP range request error"},
    {417, "HTTP expectation failed"},
    {500, "HTTP internal server error"},
    {501, "HTTP not implemented"},
    {502, "HTTP bad gateway"},
    {503, "HTTP service unavailable"},
    {504, "HTTP gateway timeout"},
    {-100, "select() failed"},
    {-101, "malloc() failed"},
    {-102, "read() failed"},
    {-103, "write() failed"},
    {-104, "fread() failed"},
    {-105, "fwrite() failed"},
    {-106, "system I/O error"},
    {-107, "connect() failed"},
    {-108, "fopen() failed"},
    {-109, "rename() failed"},
    {-110, "unlink() failed"},
    {-111, "opendir() failed"},
    {-112, "unexpected XML tag or syntax"},
    {-113, "can't resolve hostname"},
    {-114, "file download timed out"},
    {-115, "file upload timed out"},
    {-116, "unexpected null pointer"},
    {-117, "unexpected negative value"},
    {-118, "buffer overflow"},
    {-119, "md5 checksum failed for file"},
    {-120, "RSA key check failed for file"},
    {-121, "open() failed"},
    {-122, "dup() failed"},
    {-123, "no signature"},
    {-124, "thread failure"},
    {-125, "caught signal"},
    {-126, "bad file format"},
    {-127, "transient upload error"},
    {-128, "permanent upload error"},
    {-129, "user preferences say can't start work"},
    {-130, "already attached to project"},
    {-131, "file size too big"},
    {-132, "getrusage() failed"},
    {-133, "benchmark failed"},
    {-134, "hex format key data bad"},
    {-135, "getaddrinfo() failed"},
    {-136, "no database rows found in lookup/enumerate"},
    {-137, "database lookup not unique"},
    {-138, "can't connect to database"},
    {-139, "gets()/fgets() failedj"},
    {-140, "scanf()/fscanf() failed"},
    {-143, "readdir() failed"},
    {-144, "shmget() failed"},
    {-145, "shmctl() failed"},
    {-146, "shmat() failed"},
    {-147, "fork() failed"},
    {-148, "exec() failed"},
    {-149, "process didn't exit"},
    {-150, "system call not implemented"},
    {-151, "gethostname() failed"},
    {-152, "netopen() failed"},
    {-153, "socket() failed"},
    {-154, "fcntl() failed"},
    {-155, "authentication error"},
    {-156, "scheduler shared memory contents bad"},
    {-157, "async select() failed"},
    {-158, "bad result state"},
    {-159, "can't init database"},
    {-160, "state files have redundant entries"},
    {-161, "not found"},
    {-162, "no exit status in scheduler request"},
    {-163, "file missing"},
    {-164, "kill() or TerminateProcess() failed"},
    {-165, "semget() failed"},
    {-166, "semctl() failed"},
    {-167, "semop() failed"},
    {-168, "ftok() failed"},
    {-169, "SOCKS: unknown error"},
    {-170, "SOCKS: request failed"},
    {-171, "SOCKS: bad user password"},
    {-172, "SOCKS: unknown server version"},
    {-173, "SOCKS: unsupported"},
    {-174, "SOCKS: can't reach host"},
    {-175, "SOCKS: connection refused"},
    {-176, "timer init"},
    {-178, "invalid parameter"},
    {-179, "signal op"},
    {-180, "bind() failed"},
    {-181, "listen() failed"},
    {-182, "timeout"},
    {-183, "project down"},
    {-184, "transient HTTP error"},
    {-185, "result start failed"},
    {-186, "result download failed"},
    {-187, "result upload failed"},
    {-189, "invalid URL"},
    {-190, "bad major version"},
    {-191, "no option"},
    {-192, "mkdir() failed"},
    {-193, "invalid event"},
    {-194, "already running"},
    {-195, "no app version"},
    {-196, "user already did result for this workunit"},
    {-197, "result aborted via GUI"},
    {-198, "insufficient resources"},
    {-199, "retry"},
    {-200, "wrong size"},
    {-201, "user permission"},
    {-202, "can't get shared mem segment name"},
    {-203, "no available network connection"},
    {-204, "operation in progress"},
    {-205, "bad email address"},
    {-206, "bad password"},
    {-208, "account creation disabled"},
    {-209, "Couldn't start master page download"},
    {-210, "Couldn't download master page"},
    {-211, "Couldn't parse master page"},
    {-212, "Invalid account key"},
    {-213, "Couldn't write account file"},
    {-216, "fflush() failed"},
    {-217, "fsync() failed"},
    {-218, "truncate() failed"},
    {-222, "getgrnam() failed"},
    {-223, "chown() failed"},
    {-224, "permanent HTTP error"},
    {-225, "file name is empty or has '..'"},
    {-226, "application exited too many times"},
    {-227, "rmdir() failed"},
    {-229, "symlink() failed"},
    {-230, "DB connection lost during enumeration"},
    {-231, "encryption error"},
    {-232, "job was aborted on client exit"},
    {-235, "a /proc entry was not parsed correctly"},
    {-237, "pipe() failed"},
    {-238, "HTTPS needed"},
};

}  // namespace

// Compares the code with one row after another until one matches, so -161 gives "not found"
// straight from the table. Only a code without a row reaches the formatting below.
const char* vorna_error_text(int code) {
  for (const ERROR_ROW& row : error_rows) {
    if (row.code == code) return row.text;
  }
  // Static because its address is returned: an automatic array would be gone before the caller
  // could read it. The longest possible text, "Error -2147483648", has 17 characters, so nothing
  // is cut off.
  static char unknown[256];
  snprintf(unknown, sizeof unknown, "Error %d", code);
  return unknown;
}

// Works in two steps, seconds to local calendar fields and fields to text, and each step has its
// own fallback. Except for the zero case, the results share one buffer, so two pointers kept from
// two calls both show the later time.
const char* vorna_time_text(double time_s) {
  static char text[100];
  // Only an exact zero means no time. A value such as 0.4 passes on, is truncated to 0 and is
  // shown as the epoch in local time.
  if (time_s == 0) return "---";
  // Converting a value outside time_t's range (or NaN) would be undefined.
  bool representable = time_s > -9.0e18 && time_s < 9.0e18;
  // The limits lie just inside the 64-bit range of about 9.22e18, and NaN fails both comparisons.
  // The 0 merely keeps the cast defined; the next test leaves before it could be formatted.
  time_t whole = representable ? static_cast<time_t>(time_s) : 0;
  struct tm local;
  // The order matters: localtime_r is reached only with a real conversion. It still returns null
  // when the year does not fit an int, as for 1e18 seconds, some 31 billion years, which then
  // gives the text "1000000000000000000".
  if (!representable || localtime_r(&whole, &local) == nullptr) {
    // A time the C library cannot represent still gets a text the reader can recognise.
    snprintf(text, sizeof text, "%.0f", time_s);
    // Infinity and NaN also end here, as the words printf has for them.
    return text;
  }
  // strftime returns 0 when the result does not fit and leaves the buffer's contents unspecified,
  // so the text is emptied to keep it terminated.
  if (strftime(text, 99, "%d-%b-%Y %H:%M:%S", &local) == 0) text[0] = '\0';
  return text;
}

// NaN compares false with everything, so a test such as v < low || v > high would let it through;
// this one catches it along with both infinities.
bool vorna_finite(double value) { return std::isfinite(value); }
