#include "tests/support/e2e.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/clock.h"
#include "tests/support/test_paths.h"
#include "tools/emulator/child_processes.h"

namespace vorna_test {

WRAPPER_SLOT::WRAPPER_SLOT() {
  adopt_orphans();
  slot_ = root_.file("slot");
  if (mkdir(slot_.c_str(), 0755) != 0) throw std::runtime_error("cannot create " + slot_);
}

WRAPPER_SLOT::~WRAPPER_SLOT() = default;

void WRAPPER_SLOT::write(const std::string& name, const std::string& contents, int mode) const {
  root_.write("slot/" + name, contents, mode);
}

std::string WRAPPER_SLOT::read(const std::string& name) const { return read_file(file(name)); }

bool WRAPPER_SLOT::exists(const std::string& name) const {
  struct stat st;
  return lstat(file(name).c_str(), &st) == 0;
}

void WRAPPER_SLOT::connect_client(const std::string& extra_init_data) {
  write("init_data.xml", "<app_init_data>\n<shm_key>-1</shm_key>\n" + extra_init_data + "</app_init_data>\n");
  area_.remove();
  if (area_.create(AREA_KIND::MAPPED_FILE, slot_) != 0) {
    throw std::runtime_error("cannot make the message area");
  }
}

bool WRAPPER_SLOT::send_control(const std::string& message) {
  return area_.created() && area_.send(SLOT_CONTROL_IN, message);
}

void WRAPPER_SLOT::serve_client() {
  if (!area_.created()) return;
  std::string text;
  if (area_.receive(SLOT_STATUS_OUT, text)) statuses_.push_back(text);
  area_.send(SLOT_HEARTBEAT_IN, "<heartbeat/>");
}

pid_t WRAPPER_SLOT::start(const std::vector<std::string>& args) {
  std::string program = wrapper_path();
  std::string console = root_.file("console.txt");
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0 || chdir(slot_.c_str()) != 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

WRAPPER_RESULT WRAPPER_SLOT::wait(pid_t pid, double deadline_s) {
  WRAPPER_RESULT r;
  const double end = monotonic_s() + deadline_s;
  int status = 0;
  for (;;) {
    serve_client();
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (monotonic_s() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  serve_client();
  r.exited = !r.timed_out && WIFEXITED(status);
  if (r.exited) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  r.console = root_.read("console.txt");
  r.stderr_txt = read("stderr.txt");
  r.has_finish = exists("vorna_finish_called");
  r.finish = read("vorna_finish_called");
  r.status_messages = statuses_;
  return r;
}

WRAPPER_RESULT WRAPPER_SLOT::run(const std::vector<std::string>& args, double deadline_s) {
  return wait(start(args), deadline_s);
}

bool WRAPPER_SLOT::wait_for_file(const std::string& name, const std::string& text, double deadline_s) {
  const double end = monotonic_s() + deadline_s;
  while (monotonic_s() < end) {
    serve_client();
    if (exists(name) && (text.empty() || read(name).find(text) != std::string::npos)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void WRAPPER_SLOT::serve_for(double seconds) {
  const double end = monotonic_s() + seconds;
  do {
    serve_client();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (monotonic_s() < end);
}

void WRAPPER_SLOT::end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string prog(const std::string& name) { return source_path("tests/progs/" + name); }

std::string task_element(const std::string& application, const std::string& command_line,
                         const std::string& extra) {
  return "<task><application>" + application + "</application><command_line>" + command_line +
         "</command_line>" + extra + "</task>\n";
}

std::string job_xml(const std::string& elements) { return "<job_desc>\n" + elements + "</job_desc>\n"; }

std::vector<double> status_values(const WRAPPER_RESULT& r, const std::string& element) {
  std::vector<double> values;
  const std::string open = "<" + element + ">";
  for (const std::string& m : r.status_messages) {
    size_t at = m.find(open);
    if (at != std::string::npos) values.push_back(std::strtod(m.c_str() + at + open.size(), nullptr));
  }
  return values;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace vorna_test
