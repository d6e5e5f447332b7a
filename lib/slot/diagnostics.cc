// Diagnostics start-up, the fatal-signal handler and the accessors of the one diagnostics state.
// Layout: the live state; the async-signal-safe output helpers and vorna_catch_signal; the
// client-settings reader; the start-up steps; the accessors.
#include "lib/slot/diagnostics.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/base/slot_names.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"
#include "lib/text/text_helpers.h"
#include "lib/text/text_io.h"

namespace {

DIAG_STATE diag;
void (*volatile fatal_signal_cleanup)() = nullptr;

// --- Output from signal context: write(2) only, no stdio, no heap. ---

void write_stderr(const char* text, size_t length) { vorna_write_all(STDERR_FILENO, text, length); }

void write_stderr(const char* text) { write_stderr(text, strlen(text)); }

// snprintf is not async-signal-safe.
void write_stderr_decimal(int value) {
  char digits[24];
  write_stderr(digits, vorna_format_decimal(digits, sizeof digits, value));
}

// The line for a known signal, or null. `returns` is set for the signals after which the
// process goes on.
const char* signal_line(int signal_number, bool* returns) {
  *returns = false;
  switch (signal_number) {
    case SIGHUP:
      *returns = true;
      return "SIGHUP: terminal line hangup\n";
    case SIGINT:
      return "SIGINT: interrupt program\n";
    case SIGILL:
      return "SIGILL: illegal instruction\n";
    case SIGABRT:
      return "SIGABRT: abort called\n";
    case SIGBUS:
      return "SIGBUS: bus error\n";
    case SIGSEGV:
      return "SIGSEGV: segmentation violation\n";
    case SIGPIPE:
      *returns = true;
      return "SIGPIPE: write on a pipe with no reader\n";
    case SIGSYS:
      return "SIGSYS: system call given invalid argument\n";
    default:
      return nullptr;
  }
}

constexpr int kMaxFrames = 64;

// The first backtrace() of a process loads the unwinder library (dlopen, malloc). Doing it here,
// at start, means the handler never does that from signal context.
void preload_backtrace() {
  static bool loaded = false;
  if (loaded) return;
  void* frame[1];
  backtrace(frame, 1);
  loaded = true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void vorna_catch_signal(int signal_number) {
  const int saved_errno = errno;
  bool returns = false;
  const char* line = signal_line(signal_number, &returns);
  if (line != nullptr) {
    write_stderr(line);
  } else {
    write_stderr("unknown signal ");
    write_stderr_decimal(signal_number);
    write_stderr("\n");
  }
  if (returns) {
    errno = saved_errno;
    return;
  }
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  write_stderr("Stack trace (");
  write_stderr_decimal(count);
  write_stderr(" frames):\n");
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  write_stderr("\nExiting...\n");
  if (void (*cleanup)() = fatal_signal_cleanup) cleanup();
  _exit(diag.signal_exit_code);
}

void vorna_set_fatal_signal_cleanup(void (*cleanup)()) { fatal_signal_cleanup = cleanup; }

int vorna_set_signal_handlers() {
  preload_backtrace();
  static const int kCaught[] = {SIGILL, SIGABRT, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE};
  for (int signal_number : kCaught) {
    struct sigaction action;
    if (sigaction(signal_number, nullptr, &action) != 0) continue;
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN) continue;
    // The mask and flags stay; SA_SIGINFO goes because the handler takes the signal number only.
    action.sa_flags &= ~SA_SIGINFO;
    action.sa_handler = vorna_catch_signal;
    sigaction(signal_number, &action, nullptr);
  }
  return 0;
}

void DIAG_STATE::clear_client_settings() {
  client_dir[0] = '\0';
  symstore[0] = '\0';
  proxy_enabled = 0;
  proxy[0] = '\0';
}

void DIAG_STATE::read_client_settings(const char* init_data_path) {
  // Read only as a regular file: a FIFO in its place would hold the start-up for good.
  FILE* f = vorna_open_regular_file(init_data_path);
  if (f == nullptr) return;
  TEXT_IO in;
  in.init_file(f);
  char line[256];
  char server_name[256] = "";
  int server_port = 0;
  static const char kPortTag[] = "<http_server_port>";
  while (in.read_line(line, sizeof line) != nullptr) {
    if (strstr(line, "</app_init_data>") != nullptr) break;
    if (extract_tag_text(line, "<vorna_dir>", client_dir, sizeof client_dir)) continue;
    if (extract_tag_text(line, "<symstore>", symstore, sizeof symstore)) continue;
    if (strstr(line, "<use_http_proxy/>") != nullptr) {
      proxy_enabled = 1;
      continue;
    }
    if (extract_tag_text(line, "<http_server_name>", server_name, sizeof server_name)) continue;
    const char* port_tag = strstr(line, kPortTag);
    if (port_tag != nullptr) {
      errno = 0;
      long port = strtol(port_tag + sizeof kPortTag - 1, nullptr, 0);
      if (errno == 0 && port >= INT_MIN && port <= INT_MAX) server_port = static_cast<int>(port);
    }
  }
  fclose(f);
  if (proxy_enabled) {
    // A server name near 256 bytes leaves no room for the port: the text is cut at 255 bytes.
    int n = snprintf(proxy, sizeof proxy, "%s:%d", server_name, server_port);
    if (n < 0) proxy[0] = '\0';
  }
}

namespace {

// Fills the four log paths, in `dir` when it is given, else relative to the working directory.
// Over-long paths are cut (snprintf); the reopen then fails on the shortened name.
void build_log_paths(const char* dir, const char* stdout_name, const char* stderr_name) {
  struct {
    char* path;
    const char* name;
    const char* suffix;
  } const paths[] = {
      {diag.stdout_log, stdout_name, "txt"},
      {diag.stdout_archive, stdout_name, "old"},
      {diag.stderr_log, stderr_name, "txt"},
      {diag.stderr_archive, stderr_name, "old"},
  };
  const size_t size = sizeof diag.stdout_log;
  for (const auto& p : paths) {
    int n = dir != nullptr ? snprintf(p.path, size, "%s/%s.%s", dir, p.name, p.suffix)
                           : snprintf(p.path, size, "%s.%s", p.name, p.suffix);
    if (n < 0) p.path[0] = '\0';
  }
}

// The log directory below $HOME, created when missing (a failure shows later, when the logs
// are reopened). An unset HOME counts as empty.
void home_log_dir(char* dir, size_t size) {
  const char* home = getenv("HOME");
  bounded_copy(dir, home != nullptr ? home : "", size);
  bounded_append(dir, "/.VORNA", size - 1);
  if (!vorna_path_is_dir(dir)) vorna_make_dir(dir);
}

// Reopens one standard stream on a log file. For appending, the size the log had before this
// process wrote to it is recorded first. The log is opened as one of the slot's own files (no
// symbolic link followed, only a regular file, no waiting on a FIFO) and put in place of the
// stream's descriptor; when that fails the stream stays as it was, so that whatever is said
// next still reaches the standard error the process was given.
int reopen_log(FILE* stream, const char* path, bool append, double* size_out, FILE** kept) {
  int fd = vorna_open_own_fd(path, append);
  if (fd < 0) return ERR_FOPEN;
  struct stat st;
  if (size_out != nullptr && fstat(fd, &st) == 0) *size_out = static_cast<double>(st.st_size);
  fflush(stream);
  const int target = fileno(stream);
  if (target < 0) {
    close(fd);
    return ERR_FOPEN;
  }
  if (fd != target) {
    // dup2 leaves the new descriptor inheritable, as the stream's own was: tasks write to it.
    int rc = dup2(fd, target);
    close(fd);
    if (rc < 0) return ERR_FOPEN;
  } else {
    fcntl(fd, F_SETFD, 0);
  }
  clearerr(stream);
  *kept = stream;
  return 0;
}

}  // namespace

int vorna_diagnostics_start(int flags, const char* stdout_name, const char* stderr_name) {
  if (diag.started) return ERR_INVALID_PARAM;
  diag.started = 1;
  diag.flags = flags;
  diag.stdout_log[0] = diag.stdout_archive[0] = '\0';
  diag.stderr_log[0] = diag.stderr_archive[0] = '\0';
  diag.clear_client_settings();

  if ((flags & DIAG_STDERR_TO_FILE) && (flags & DIAG_STDERR_TO_NEW_FILE)) return ERR_INVALID_PARAM;
  if ((flags & DIAG_STDOUT_TO_FILE) && (flags & DIAG_STDOUT_TO_NEW_FILE)) return ERR_INVALID_PARAM;
  if (stdout_name == nullptr || stderr_name == nullptr) return ERR_INVALID_PARAM;

  if (flags & DIAG_HOME_LOG_DIR) {
    char dir[4096];
    home_log_dir(dir, sizeof dir);
    build_log_paths(dir, stdout_name, stderr_name);
  } else {
    build_log_paths(nullptr, stdout_name, stderr_name);
  }

  if (flags & DIAG_KEEP_OLD_STDERR) vorna_copy_file(diag.stderr_log, diag.stderr_archive);
  if (flags & DIAG_KEEP_OLD_STDOUT) vorna_copy_file(diag.stdout_log, diag.stdout_archive);

  int rc;
  if (flags & DIAG_STDERR_TO_FILE) {
    rc = reopen_log(stderr, diag.stderr_log, true, &diag.stderr_log_size, &diag.stderr_stream);
    if (rc != 0) return rc;
    setbuf(diag.stderr_stream, nullptr);
  }
  if (flags & DIAG_STDERR_TO_NEW_FILE) {
    rc = reopen_log(stderr, diag.stderr_log, false, nullptr, &diag.stderr_stream);
    if (rc != 0) return rc;
    setbuf(diag.stderr_stream, nullptr);
  }
  if (flags & DIAG_STDOUT_TO_FILE) {
    rc = reopen_log(stdout, diag.stdout_log, true, &diag.stdout_log_size, &diag.stdout_stream);
    if (rc != 0) return rc;
  }
  if (flags & DIAG_STDOUT_TO_NEW_FILE) {
    rc = reopen_log(stdout, diag.stdout_log, false, nullptr, &diag.stdout_stream);
    if (rc != 0) return rc;
  }

  if (vorna_set_signal_handlers() != 0) return ERR_SIGNAL_OP;
  if (flags & DIAG_CLIENT_APP) diag.read_client_settings(SLOT_INIT_DATA_FILE);
  return 0;
}

int vorna_diagnostics_start_app(int flags) {
  return vorna_diagnostics_start(flags | DIAG_CLIENT_APP, "stdout", "stderr");
}

int vorna_diagnostics_started() { return diag.started; }

int vorna_diagnostics_end() {
  diag.started = 0;
  return 0;
}

void vorna_set_signal_exit_code(int status) { diag.signal_exit_code = status; }

int vorna_note_abort() {
  diag.abort_mark = 1;
  return 0;
}

void vorna_diag_note(const char*) {}

const DIAG_STATE& vorna_diagnostics_state() { return diag; }
