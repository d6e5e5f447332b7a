#include "wrapper/slot_files.h"

#include <cstring>

const char* const SLOT_CHECKPOINT_FILE = "wrapper_checkpoint.txt";
const char* const SLOT_CHECKPOINT_TEMP_FILE = "wrapper_checkpoint.tmp";
const char* const SLOT_INITIAL_LIST_FILE = "initial_file_list";
const char* const SLOT_INITIAL_LIST_TEMP_FILE = "initial_file_list_temp";
const char* const SLOT_OUTPUT_ARCHIVE_TEMP_FILE = "wrapper_output_archive.tmp";
const char* const SLOT_JOB_PROCESSES_FILE = "wrapper_job_processes";
const char* const SLOT_JOB_PROCESSES_TEMP_FILE = "wrapper_job_processes.tmp";
const char* const SLOT_JOB_FILE = "job.xml";

namespace {

const char* const kOwnFiles[] = {
    SLOT_CHECKPOINT_FILE,
    SLOT_CHECKPOINT_TEMP_FILE,
    SLOT_INITIAL_LIST_FILE,
    SLOT_INITIAL_LIST_TEMP_FILE,
    SLOT_OUTPUT_ARCHIVE_TEMP_FILE,
    SLOT_JOB_PROCESSES_FILE,
    SLOT_JOB_PROCESSES_TEMP_FILE,
    SLOT_JOB_FILE,
    SLOT_INIT_DATA_FILE,
    SLOT_STDERR_FILE,
    SLOT_FINISH_FILE,
    SLOT_TEMPORARY_EXIT_FILE,
    SLOT_LOCK_FILE,
    SLOT_MAPPED_FILE,
};

// "./a//b" -> "a/b"; "." components go, ".." components stay.
std::string normalized(const std::string& name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

bool slot_name_is_outside(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  size_t i = 0;
  while (i <= name.size()) {
    size_t end = name.find('/', i);
    if (end == std::string::npos) end = name.size();
    if (name.compare(i, end - i, "..") == 0 && end - i == 2) return true;
    i = end + 1;
  }
  return false;
}

bool slot_name_is_own_file(const std::string& name, const std::string& output_archive_name) {
  std::string n = normalized(name);
  if (n.empty()) return false;
  for (const char* own : kOwnFiles) {
    if (n == own) return true;
  }
  return !output_archive_name.empty() && n == normalized(output_archive_name);
}

std::string slot_name_plain(const std::string& name) { return normalized(name); }
