// The task element of job.xml, the macros in its texts, and the splitting of a command line
// into an argument vector. Launching and supervising the process are in task_launch.cc and
// task_run.cc.
#include "wrapper/task.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/records/app_init_data.h"
#include "lib/text/xml_reader.h"

namespace {

// The readers' buffer for the texts that take macros; longer text makes the reader fail.
constexpr int kMacroTextSize = 8192;

using F = ELEMENT_FIELD<TASK>;

constexpr F kTaskFields[] = {
    F::of<&TASK::application>("application"),
    F::of<&TASK::exec_dir>("exec_dir").as_text(kMacroTextSize).with_macros(),
    F::of<&TASK::setenv>("setenv").as_text(kMacroTextSize).with_macros(),
    F::of<&TASK::stdin_filename>("stdin_filename"),
    F::of<&TASK::stdout_filename>("stdout_filename"),
    F::of<&TASK::stderr_filename>("stderr_filename"),
    F::of<&TASK::command_line>("command_line").as_text(kMacroTextSize).with_macros(),
    F::of<&TASK::checkpoint_filename>("checkpoint_filename"),
    F::of<&TASK::fraction_done_filename>("fraction_done_filename"),
    F::of<&TASK::weight>("weight").starting_at(1.0),
    F::of<&TASK::daemon>("daemon"),
    F::of<&TASK::multi_process>("multi_process"),
    F::of<&TASK::append_cmdline_args>("append_cmdline_args"),
    F::of<&TASK::time_limit>("time_limit"),
    F::of<&TASK::priority>("priority").starting_at(1),
};

}  // namespace

const ELEMENT_TABLE<TASK>& task_elements() {
  static const ELEMENT_TABLE<TASK> table = table_of("task", kTaskFields);
  return table;
}

int TASK::parse(XML_READER& xp, const TASK_MACROS& macros) {
  // The numbers and flags start from their defaults; the texts keep what they hold.
  set_elements_initial(task_elements(), *this);
  cpu_time_seen = 0;
  exit_cpu_time = 0;
  first_checkpoint_check = true;
  checkpoint_changed = false;
  fraction_done_warned = false;
  pid = 0;

  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      if (xp.may_report()) {
        log_line("TASK::parse(): unexpected text %s\n", xp.item);
      }
      continue;
    }
    if (xp.tag_is("/task")) return 0;
    std::string* text = nullptr;
    const ELEMENT_FIELD<TASK>* e = read_element(xp, task_elements(), *this, &text);
    if (e && e->macros) substitute_macros(*text, macros);
    // Any other tag is passed over silently; its text, if any, arrives as the next item.
  }
  return ERR_XML_PARSE;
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
      p = end + 1;  // text right after the closing quote starts a new word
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
    case 1:
      return 19;
    case 2:
      return 10;
    case 4:
      return -10;
    case 5:
      return -16;
    default:
      return 0;
  }
}
