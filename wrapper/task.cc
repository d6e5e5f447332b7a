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

TASK_ELEMENT name_element(const char* name, std::string TASK::*member) {
  return {name, ELEMENT_READER::STRING, 0, false, false, 0, member, nullptr, nullptr, nullptr, nullptr};
}

TASK_ELEMENT macro_text_element(const char* name, std::string TASK::*member) {
  return {name,   ELEMENT_READER::TEXT, kMacroTextSize, true, false, 0, member, nullptr, nullptr, nullptr,
          nullptr};
}

TASK_ELEMENT macro_list_element(const char* name, std::vector<std::string> TASK::*member) {
  return {name,   ELEMENT_READER::TEXT, kMacroTextSize, true, true, 0, nullptr, member, nullptr, nullptr,
          nullptr};
}

TASK_ELEMENT number_element(const char* name, double TASK::*member, double initial) {
  return {name, ELEMENT_READER::DOUBLE, 0, false, false, initial, nullptr, nullptr, member, nullptr, nullptr};
}

TASK_ELEMENT whole_number_element(const char* name, int TASK::*member, int initial) {
  return {name,    ELEMENT_READER::INT,
          0,       false,
          false,   static_cast<double>(initial),
          nullptr, nullptr,
          nullptr, member,
          nullptr};
}

TASK_ELEMENT flag_element(const char* name, bool TASK::*member) {
  return {name, ELEMENT_READER::BOOL, 0, false, false, 0, nullptr, nullptr, nullptr, nullptr, member};
}

// Applies e's reader to the current tag; true when it took the element into task.
bool read_element(XML_READER& xp, const TASK_ELEMENT& e, const TASK_MACROS& macros, TASK& task) {
  switch (e.reader) {
    case ELEMENT_READER::STRING:
      return xp.element_string(e.name, task.*e.text);
    case ELEMENT_READER::TEXT: {
      std::vector<char> buf(static_cast<size_t>(e.size));
      if (!xp.element_text(e.name, buf.data(), e.size)) return false;
      std::string text = buf.data();
      if (e.macros) substitute_macros(text, macros);
      if (e.list) {
        (task.*e.list).push_back(text);
      } else {
        task.*e.text = text;
      }
      return true;
    }
    case ELEMENT_READER::DOUBLE:
      return xp.element_double(e.name, task.*e.number);
    case ELEMENT_READER::INT:
      return xp.element_int(e.name, task.*e.whole);
    case ELEMENT_READER::BOOL:
      return xp.element_bool(e.name, task.*e.flag);
  }
  return false;
}

}  // namespace

const std::vector<TASK_ELEMENT>& task_elements() {
  static const std::vector<TASK_ELEMENT> elements = {
      name_element("application", &TASK::application),
      macro_text_element("exec_dir", &TASK::exec_dir),
      macro_list_element("setenv", &TASK::setenv),
      name_element("stdin_filename", &TASK::stdin_filename),
      name_element("stdout_filename", &TASK::stdout_filename),
      name_element("stderr_filename", &TASK::stderr_filename),
      macro_text_element("command_line", &TASK::command_line),
      name_element("checkpoint_filename", &TASK::checkpoint_filename),
      name_element("fraction_done_filename", &TASK::fraction_done_filename),
      number_element("weight", &TASK::weight, 1.0),
      flag_element("daemon", &TASK::daemon),
      flag_element("multi_process", &TASK::multi_process),
      flag_element("append_cmdline_args", &TASK::append_cmdline_args),
      number_element("time_limit", &TASK::time_limit, 0),
      whole_number_element("priority", &TASK::priority, 1),
  };
  return elements;
}

int TASK::parse(XML_READER& xp, const TASK_MACROS& macros) {
  // The numbers and flags start from their defaults; the texts keep what they hold.
  for (const TASK_ELEMENT& e : task_elements()) {
    if (e.number) this->*e.number = e.initial;
    if (e.whole) this->*e.whole = static_cast<int>(e.initial);
    if (e.flag) this->*e.flag = e.initial != 0;
  }
  cpu_time_seen = 0;
  exit_cpu_time = 0;
  first_checkpoint_check = true;
  pid = 0;

  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      if (xp.may_report()) {
        log_line("TASK::parse(): unexpected text %s\n", xp.item);
      }
      continue;
    }
    if (xp.tag_is("/task")) return 0;
    for (const TASK_ELEMENT& e : task_elements()) {
      if (read_element(xp, e, macros, *this)) break;
    }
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
