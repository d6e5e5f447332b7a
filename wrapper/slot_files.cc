#include "wrapper/slot_files.h"

#include <sys/stat.h>

#include <cstdlib>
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

namespace {

std::string real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return "";
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

std::string slot_resolved_path(const std::string& path) {
  if (path.empty()) return "";
  std::string resolved = real_path(path);
  if (!resolved.empty()) return resolved;
  // Not there (yet), or a dangling link: the deepest ancestor that resolves, then the rest of the
  // components as written.
  std::vector<std::string> rest;
  std::string head = path;
  for (;;) {
    size_t end = head.find_last_not_of('/');
    if (end == std::string::npos) return "";  // only slashes, yet "/" did not resolve
    head.erase(end + 1);
    size_t cut = head.rfind('/');
    std::string last = cut == std::string::npos ? head : head.substr(cut + 1);
    head = cut == std::string::npos ? "." : cut == 0 ? "/" : head.substr(0, cut);
    if (last == "..") return "";  // where it leads depends on what is not there
    if (last != ".") rest.insert(rest.begin(), last);
    resolved = real_path(head);
    if (!resolved.empty()) break;
    if (head == "." || head == "/") return "";
  }
  if (rest.empty()) return "";  // the name ends in "." over what does not exist
  for (const std::string& part : rest) resolved += (resolved == "/" ? "" : "/") + part;
  return resolved;
}

bool slot_path_leads_inside(const std::string& path, const std::vector<std::string>& directories) {
  const std::string resolved = slot_resolved_path(path);
  if (resolved.empty()) return false;
  for (const std::string& directory : directories) {
    if (directory.empty()) continue;
    const std::string root = real_path(directory);
    if (root.empty()) continue;
    if (resolved == root) return true;
    const std::string prefix = root == "/" ? root : root + "/";
    if (resolved.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}
