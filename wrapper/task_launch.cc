// TASK::launch: everything the child needs (paths, argument vector, environment, messages) is
// prepared before fork, because the child of a multi-threaded process may only make
// async-signal-safe calls: a lock that the runtime's timer thread held at the fork stays held
// in the child forever. The child opens its streams, sets its nice value and directory, takes on
// the job's confinement when it has one, execs.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/base/log_prefix.h"
#include "lib/slot/soft_link.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"
#include "wrapper/job_confine.h"
#include "wrapper/process_record.h"
#include "wrapper/slot_files.h"
#include "wrapper/task.h"
#include "wrapper/task_processes.h"

namespace {

// Child exit codes as the parent sees them (an error code's low eight bits): a stream that
// cannot be opened, a working directory that cannot be entered, an exec that failed.
constexpr int kExitStreamFailed = ERR_FOPEN & 0xff;
constexpr int kExitChdirFailed = 1;
constexpr int kExitExecFailed = ERR_EXEC & 0xff;
// The wrapper ended before it had recorded the child among the job's processes, or before the
// child could tie its life to the wrapper's.
constexpr int kExitNotRecorded = 149;

// The command line is handed to the child as at most this many characters.
constexpr size_t kCommandLineMax = 4095;

// One standard stream of the child: the file to open onto descriptor fd, and the message for
// when it cannot be opened.
struct STREAM_PLAN {
  int fd;
  int flags;
  std::string path;  // physical name; empty = inherit the wrapper's
  std::string failure_message;
};

// The child's standard streams in the order it opens them. Standard error comes last, so that
// the message of a stream that cannot be opened goes to the wrapper's own standard error (the
// slot's stderr.txt), never into a file of the task.
enum CHILD_STREAM { CHILD_STDOUT, CHILD_STDIN, CHILD_STDERR, CHILD_STREAMS };

// Everything the child uses, built in the parent.
struct CHILD_PLAN {
  std::string path;                    // absolute executable path
  STREAM_PLAN streams[CHILD_STREAMS];  // opened in this order
  std::vector<char> words;             // the split command line; argv points into it
  std::vector<char*> argv;
  std::vector<char*> envp;               // empty = inherit the wrapper's environment
  std::vector<std::string> environment;  // what envp points to when the plan built it
  int nice_value;
  std::string exec_dir;
  std::string chdir_message;
  // The pipe on which the wrapper says the child is recorded (-1: none): the child reads one
  // byte, or an end of file when the wrapper ended before.
  int recorded_fd = -1;
  int recorded_write_fd = -1;
  pid_t wrapper_pid = 0;                     // the forking process, whose death ends the child
  const CONFINEMENT* confinement = nullptr;  // applied just before the exec; null: none
  std::string confine_message;               // when it cannot be applied
  // The prefix of the line when the exec fails ("PREFIX execv() failed: "); the child adds the
  // system's reason, then exec_failure_tail (the program's name) or, for ENOEXEC, no_format_tail.
  std::string exec_failure_head;
  std::string exec_failure_tail;
  std::string no_format_tail;
};

std::string current_directory() {
  char* cwd = getcwd(nullptr, 0);
  std::string dir = cwd ? cwd : ".";
  std::free(cwd);
  return dir;
}

STREAM_PLAN plan_stream(int fd, int flags, const std::string& logical) {
  STREAM_PLAN plan{fd, flags, "", ""};
  if (!logical.empty()) vorna_physical_name(logical.c_str(), plan.path);
  return plan;
}

// Fills plan in place: argv points into plan's own strings, which must not move afterwards.
void plan_child(const TASK& task, const std::string& path, CHILD_PLAN& plan) {
  plan.path = path;
  plan.streams[CHILD_STDOUT] =
      plan_stream(STDOUT_FILENO, O_WRONLY | O_CREAT | O_APPEND, task.stdout_filename);
  plan.streams[CHILD_STDOUT].failure_message = vorna_format(
      "Can't open %s for stdout; exiting\n", log_safe_text(plan.streams[CHILD_STDOUT].path.c_str()).c_str());
  plan.streams[CHILD_STDIN] = plan_stream(STDIN_FILENO, O_RDONLY, task.stdin_filename);
  plan.streams[CHILD_STDIN].failure_message = vorna_format(
      "Can't open %s for stdin; exiting\n", log_safe_text(plan.streams[CHILD_STDIN].path.c_str()).c_str());
  plan.streams[CHILD_STDERR] =
      plan_stream(STDERR_FILENO, O_WRONLY | O_CREAT | O_APPEND, task.stderr_filename);
  plan.streams[CHILD_STDERR].failure_message = vorna_format(
      "Can't open %s for stderr; exiting\n", log_safe_text(plan.streams[CHILD_STDERR].path.c_str()).c_str());
  std::string cmd = task.command_line.substr(0, kCommandLineMax);
  plan.words.assign(cmd.begin(), cmd.end());
  plan.words.push_back('\0');
  std::vector<char*> words;
  split_command_line(plan.words.data(), words);
  plan.argv.push_back(&plan.path[0]);
  plan.argv.insert(plan.argv.end(), words.begin(), words.end());  // ends with words' null
  plan.nice_value = priority_to_nice(task.priority);
  char exec_prefix[256];
  plan.exec_failure_head =
      vorna_format("%s execv() failed: ", vorna_log_prefix(exec_prefix, sizeof exec_prefix));
  const std::string program = log_safe_text(path.c_str());
  plan.exec_failure_tail = vorna_format(" (%s)\n", program.c_str());
  plan.no_format_tail = vorna_format(
      " (%s: neither a program of this machine nor a script; a script needs a first line such as "
      "#!/bin/sh)\n",
      program.c_str());
  plan.exec_dir = task.exec_dir;
  if (!plan.exec_dir.empty()) {
    char prefix[256];
    plan.chdir_message = vorna_format("%s chdir() to %s failed\n", vorna_log_prefix(prefix, sizeof prefix),
                                      log_safe_text(plan.exec_dir.c_str()).c_str());
  }
}

// The child's environment, built in the plan: the task's setenv strings or, without any, the
// wrapper's own; then a confined task's TMPDIR, naming the slot's temporary directory
// `temp_dir` in place of the wrapper's (/tmp, say, where the task may not write; a TMPDIR in the
// task's setenv is the job's own choice and stays); and always the job's mark, in place of any
// entry of its name: every process of the job carries it, and it proves them the job's to the
// next start after a killed wrapper (wrapper/process_record.h).
void plan_environment(const TASK& task, const std::string& temp_dir, CHILD_PLAN& plan) {
  const std::string temp = "TMPDIR=";
  const std::string mark = std::string(JOB_MARK_VARIABLE) + "=";
  auto named = [](const char* entry, const std::string& name) {
    return std::strncmp(entry, name.c_str(), name.size()) == 0;
  };
  bool own_temp = temp_dir.empty();
  for (const std::string& entry : task.setenv) own_temp = own_temp || named(entry.c_str(), temp);
  auto add = [&](const char* entry) {
    if (!named(entry, mark) && (own_temp || !named(entry, temp))) plan.environment.emplace_back(entry);
  };
  if (!task.setenv.empty()) {
    for (const std::string& entry : task.setenv) add(entry.c_str());
  } else {
    for (char** entry = environ; *entry != nullptr; ++entry) add(*entry);
  }
  if (!own_temp) plan.environment.push_back(temp + temp_dir);
  if (!job_mark_entry().empty()) plan.environment.push_back(job_mark_entry());
  plan.envp.clear();
  for (std::string& entry : plan.environment) plan.envp.push_back(&entry[0]);
  plan.envp.push_back(nullptr);
}

// write(2) of a whole text, for the child: async-signal-safe.
void write_text(int fd, const char* text) { vorna_write_all(fd, text, std::strlen(text)); }

[[noreturn]] void child_fail(const std::string& message, int code) {
  write_text(STDERR_FILENO, message.c_str());
  _exit(code);
}

bool open_stream(const STREAM_PLAN& s) {
  if (s.path.empty()) return true;
  int fd = open(s.path.c_str(), s.flags | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // dup2 clears close-on-exec on the new descriptor.
  if (fd != s.fd && dup2(fd, s.fd) < 0) return false;
  if (fd != s.fd)
    close(fd);
  else
    fcntl(fd, F_SETFD, 0);
  return true;
}

// Runs in the forked child: only async-signal-safe calls from here on; never returns.
[[noreturn]] void run_child(CHILD_PLAN& plan) {
  // The runtime's threads may have blocked signals in the forking thread; the task starts with
  // none blocked, as a program started from a shell does.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The first process dies with the wrapper, also when the wrapper is killed outright (the OOM
  // killer, a client that gives up): a wrapper that died before the request is caught by the
  // parent's id, which is then the subreaper's or init's.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != plan.wrapper_pid) _exit(kExitNotRecorded);
  // Nothing of the task runs before the wrapper has recorded it in the slot file, so a restart
  // after the wrapper was killed outright always finds it.
  if (plan.recorded_fd >= 0) {
    close(plan.recorded_write_fd);
    char go = 0;
    ssize_t n;
    do {
      n = read(plan.recorded_fd, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(kExitNotRecorded);
    close(plan.recorded_fd);
  }
  // A process group of its own: the task's processes are told apart from the daemons' and the
  // other tasks', and a terminal's signals to the wrapper's group do not reach them.
  setpgid(0, 0);
  for (const STREAM_PLAN& s : plan.streams) {
    if (!open_stream(s)) child_fail(s.failure_message, kExitStreamFailed);
  }
  setpriority(PRIO_PROCESS, 0, plan.nice_value);
  if (!plan.exec_dir.empty() && chdir(plan.exec_dir.c_str()) != 0) {
    child_fail(plan.chdir_message, kExitChdirFailed);
  }
  // The last step before the exec: the rules hold for the task's program and all it starts,
  // never for the wrapper. Should they not take, the task runs as it would without them.
  if (plan.confinement != nullptr && plan.confinement->apply_in_child() != 0) {
    write_text(STDERR_FILENO, plan.confine_message.c_str());
  }
  if (!plan.envp.empty()) {
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
  } else {
    execv(plan.path.c_str(), plan.argv.data());
  }
  const int error = errno;
  const char* reason = strerrordesc_np(error);
  write_text(STDERR_FILENO, plan.exec_failure_head.c_str());
  write_text(STDERR_FILENO, reason ? reason : "unknown error");
  write_text(STDERR_FILENO, error == ENOEXEC ? plan.no_format_tail.c_str() : plan.exec_failure_tail.c_str());
  _exit(kExitExecFailed);
}

}  // namespace

std::string executable_path(const std::string& application, const std::string& project_dir) {
  const std::string macro = "$PROJECT_DIR";
  size_t at = application.find(macro);
  if (at != std::string::npos) return project_dir + application.substr(at + macro.size());
  std::string path;
  vorna_physical_name(application.c_str(), path);
  return path;
}

bool application_is_outside_the_slot(const std::string& application) {
  return (!application.empty() && application[0] == '/') ||
         application.find("$PROJECT_DIR") != std::string::npos;
}

LAUNCH_RESULT TASK::launch(JOB_PROCESSES& job_processes, int argc, char** argv,
                           const std::string& project_dir, const JOB_CONFINE* confine) {
  // A value left by an earlier run must not be read as this run's progress.
  if (!fraction_done_filename.empty() && !slot_name_is_outside(fraction_done_filename)) {
    vorna_delete_file(fraction_done_filename.c_str());  // a file outside the slot is not ours
  }

  LAUNCH_RESULT result;
  std::string path = executable_path(application, project_dir);
  result.path = path;
  if (!vorna_path_exists(path.c_str())) {
    result.kind = LAUNCH_RESULT::APPLICATION_MISSING;
    return result;
  }
  // The existence test saw the path from the slot directory; the child may chdir to exec_dir
  // first, so it gets the same file by an absolute path.
  if (path[0] != '/') path = current_directory() + "/" + path;

  if (append_cmdline_args) {
    for (int i = 1; i < argc; ++i) {
      command_line += " ";
      command_line += argv[i];
    }
  }
  log_line("wrapper: running %s (%s)\n", path.c_str(), command_line.c_str());

  CHILD_PLAN plan;
  plan_child(*this, path, plan);
  if (confine != nullptr && confine->confine && confine->rules.active()) {
    plan.confinement = &confine->rules;
    char prefix[256];
    plan.confine_message =
        vorna_format("%s confine: the rules could not be applied; %s runs unconfined\n",
                     vorna_log_prefix(prefix, sizeof prefix), log_safe_text(path.c_str()).c_str());
  }
  plan_environment(*this, confine != nullptr && confine->confine ? confine->temp_dir : std::string(), plan);

  int recorded[2] = {-1, -1};
  if (pipe2(recorded, O_CLOEXEC) != 0) recorded[0] = recorded[1] = -1;  // then no gate
  plan.recorded_fd = recorded[0];
  plan.recorded_write_fd = recorded[1];
  plan.wrapper_pid = getpid();
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork()");
    if (recorded[0] >= 0) {
      close(recorded[0]);
      close(recorded[1]);
    }
    result.kind = LAUNCH_RESULT::FORK_FAILED;
    return result;
  }
  if (child == 0) run_child(plan);
  // Also here, so the group exists before the wrapper first looks (whichever side runs first).
  setpgid(child, child);
  job_processes.add_owner(child, daemon);
  processes = &job_processes;
  if (recorded[0] >= 0) {
    close(recorded[0]);
    const char go = 1;
    ssize_t n;
    do {
      n = write(recorded[1], &go, 1);
    } while (n < 0 && errno == EINTR);
    close(recorded[1]);
  }
  pid = child;
  is_suspended = false;
  run_time = 0;
  return result;
}
