// The task element of job.xml, the macros in its texts, and the splitting of a command line
// into an argument vector. Launching and supervising the process are in task_launch.cc and
// task_run.cc.
#include "wrapper/task.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/app_init_data.h"
#include "lib/log_prefix.h"
#include "lib/xml_reader.h"

namespace {

// The readers' buffer for the three texts that take macros; longer text makes the reader fail.
constexpr int kMacroTextSize = 8192;

// Reads one of the macro-bearing elements; on success the text, macros replaced, is in out.
bool read_macro_text(XML_READER& xp, const char* name, const TASK_MACROS& macros,
                     std::string& out) {
  std::vector<char> buf(kMacroTextSize);
  if (!xp.element_text(name, buf.data(), kMacroTextSize)) return false;
  out = buf.data();
  substitute_macros(out, macros);
  return true;
}

}  // namespace

int TASK::parse(XML_READER& xp, const TASK_MACROS& macros) {
  weight = 1.0;
  cpu_time_seen = 0;
  exit_cpu_time = 0;
  first_checkpoint_check = true;
  pid = 0;
  daemon = multi_process = append_cmdline_args = false;
  time_limit = 0;
  priority = 1;

  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      char prefix[256];
      if (xp.may_report()) {
        std::fprintf(stderr, "%s TASK::parse(): unexpected text %s\n",
                     vorna_log_prefix(prefix, sizeof prefix), xp.item);
      }
      continue;
    }
    if (xp.tag_is("/task")) return 0;
    std::string text;
    if (xp.element_string("application", application)) continue;
    if (read_macro_text(xp, "exec_dir", macros, exec_dir)) continue;
    if (read_macro_text(xp, "setenv", macros, text)) {
      setenv.push_back(text);
      continue;
    }
    if (xp.element_string("stdin_filename", stdin_filename)) continue;
    if (xp.element_string("stdout_filename", stdout_filename)) continue;
    if (xp.element_string("stderr_filename", stderr_filename)) continue;
    if (read_macro_text(xp, "command_line", macros, command_line)) continue;
    if (xp.element_string("checkpoint_filename", checkpoint_filename)) continue;
    if (xp.element_string("fraction_done_filename", fraction_done_filename)) continue;
    if (xp.element_double("weight", weight)) continue;
    if (xp.element_bool("daemon", daemon)) continue;
    if (xp.element_bool("multi_process", multi_process)) continue;
    if (xp.element_bool("append_cmdline_args", append_cmdline_args)) continue;
    if (xp.element_double("time_limit", time_limit)) continue;
    if (xp.element_int("priority", priority)) continue;
    // Any other tag is passed over silently; its text, if any, arrives as the next item.
  }
  return -112;
}

void replace_all_occurrences(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

TASK_MACROS task_macros(const APP_INIT_DATA& init_data, int thread_count, int device) {
  TASK_MACROS macros;
  if (init_data.project_dir[0]) macros.project_dir = init_data.project_dir;
  macros.thread_count = thread_count;
  macros.gpu_device = init_data.gpu_device_num >= 0 ? init_data.gpu_device_num : device;
  return macros;
}

void substitute_macros(std::string& text, const TASK_MACROS& macros) {
  replace_all_occurrences(text, "$PROJECT_DIR", macros.project_dir);
  replace_all_occurrences(text, "$NTHREADS", std::to_string(macros.thread_count));
  if (macros.gpu_device >= 0) {
    replace_all_occurrences(text, "$GPU_DEVICE_NUM", std::to_string(macros.gpu_device));
  }
}

int split_command_line(char* text, std::vector<char*>& argv) {
  argv.clear();
  char* p = text;
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    if (*p == '\'' || *p == '"') {
      const char quote = *p++;
      argv.push_back(p);
      char* end = std::strchr(p, quote);
      if (!end) break;  // an unterminated quote runs to the end of the text
      *end = '\0';
      p = end + 1;      // text right after the closing quote starts a new word
    } else {
      argv.push_back(p);
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (!*p) break;
      *p++ = '\0';
    }
  }
  argv.push_back(nullptr);
  return static_cast<int>(argv.size()) - 1;
}

std::vector<char*> TASK::build_environment() {
  std::vector<char*> env;
  env.reserve(setenv.size() + 1);
  for (std::string& s : setenv) env.push_back(&s[0]);
  env.push_back(nullptr);
  return env;
}

int priority_to_nice(int priority) {
  switch (priority) {
    case 1: return 19;
    case 2: return 10;
    case 4: return -10;
    case 5: return -16;
    default: return 0;
  }
}
