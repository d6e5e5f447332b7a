// What is checked of a confine element: its children by the wrapper's own table (misspellings
// come from the walk), and each allow_write directory: it must exist when the job starts, and it
// must not undo the confinement by opening the file system's root or a home directory.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "tools/jobcheck/job_checker.h"
#include "wrapper/job_confine.h"
#include "wrapper/slot_files.h"

namespace {

const ELEMENT_LEVEL kConfineLevel = level_of(confine_elements());

// An absolute path without "." components, repeated and trailing slashes ("/home//x/." is
// "/home/x").
std::string plain_path(const std::string& path) { return "/" + slot_name_plain(path); }

// True for a home directory or a directory that holds homes: /root, /home, /home/NAME (and the
// same below /Users), or the home of whoever runs the checker.
bool is_home_or_holds_homes(const std::string& path) {
  if (path == "/root" || path == "/home" || path == "/Users") return true;
  for (const std::string top : {"/home/", "/Users/"}) {
    if (path.compare(0, top.size(), top) == 0 && path.find('/', top.size()) == std::string::npos) return true;
  }
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  const std::string own = plain_path(home);
  return own == path || (own.compare(0, path.size() + 1, path + "/") == 0);
}

}  // namespace

void JOB_CHECKER::check_confine(int open_line, bool empty_form) {
  if (confine_line_ != 0) {
    note(open_line, "<confine> is given again (first at line " + std::to_string(confine_line_) +
                        "); the wrapper reads both, each allow_write adding to the others");
  } else {
    confine_line_ = open_line;
  }
  if (empty_form) return;
  walk(
      kConfineLevel, open_line,
      [&](const ELEMENT_DESC& rule, const CHILD_SEEN& child) {
        if (std::string(rule.name) == "allow_write") check_allow_write(child);
      },
      nullptr);
}

void JOB_CHECKER::check_allow_write(const CHILD_SEEN& child) {
  if (child.text.empty()) {
    note(child.line, "an empty <allow_write> names the slot, which confined programs may write anyway");
    return;
  }
  if (child.text[0] == '~' || child.text.find("$HOME") != std::string::npos) {
    find(child.line, "<allow_write> " + quoted(child.text) +
                         ": the wrapper replaces neither ~ nor $HOME; the path is taken as written, "
                         "below the slot");
    return;
  }
  std::string text = child.text;
  substitute_macros(text, values_.macros);
  const bool absolute = text[0] == '/';
  if (absolute && plain_path(text) == "/") {
    find(child.line,
         "<allow_write> / opens the whole file system to writing: nothing of the files is confined");
    return;
  }
  if (absolute && is_home_or_holds_homes(plain_path(text))) {
    find(child.line, "<allow_write> " + quoted(text) +
                         " is a home directory or holds one: the job could write into the volunteer's files");
    return;
  }
  if (!absolute && options_.slot_dir.empty()) return;  // below a slot that is not given
  const std::string path = absolute ? text : slot_path(text);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    find(child.line, "<allow_write> directory " + quoted(path) +
                         " does not exist; the wrapper logs it and writing there stays refused");
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    find(child.line, "<allow_write> " + quoted(path) +
                         " is not a directory; the wrapper logs it and writing there stays refused");
    return;
  }
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr && (std::string(real) == "/" || is_home_or_holds_homes(real))) {
    find(child.line, "<allow_write> " + quoted(path) + " leads to " + real +
                         ": the job could write into the volunteer's files");
  }
}
