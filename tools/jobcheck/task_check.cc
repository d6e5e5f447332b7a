// What is checked of one task element: the wrapper's own TASK record, parsed from the same bytes
// by TASK::parse with its macro substitution, against what the walk saw and where it saw it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib/system/file_services.h"
#include "tools/jobcheck/job_checker.h"
#include "tools/jobcheck/name_suggestion.h"
#include "tools/jobcheck/program_kind.h"
#include "tools/jobcheck/stderr_capture.h"
#include "wrapper/job_file.h"
#include "wrapper/slot_files.h"

namespace {

// Written without the "$", because check_macros strips it from a leftover word before looking for
// the nearest of these: "$NTHREAD" is compared as "NTHREAD".
const std::vector<std::string> kMacros = {"PROJECT_DIR", "NTHREADS", "GPU_DEVICE_NUM"};

// The application takes $PROJECT_DIR, in its own way, when the task is launched.
const char kApplication[] = "application";

// The children whose texts get macros replaced, in the wrapper's order.
std::vector<const char*> macro_children() {
  // The names come from the wrapper's own element table, so a change of an element's macros flag
  // there is followed here without an edit.
  std::vector<const char*> names;
  for (const ELEMENT_DESC& e : task_elements()) {
    if (e.macros) names.push_back(e.name);
  }
  return names;
}

// The children whose names are used as written, in the wrapper's order.
std::vector<const char*> plain_name_children() {
  std::vector<const char*> names;
  for (const ELEMENT_DESC& e : task_elements()) {
    // <application> is left out because check_macros has rules of its own for it; here its
    // $PROJECT_DIR would be reported as a macro in an element that takes none.
    if (e.kind == ELEMENT_VALUE::STRING && !e.macros && std::strcmp(e.name, kApplication) != 0) {
      names.push_back(e.name);
    }
  }
  return names;
}

// The cast matters for bytes above 127: where char is signed they are negative, and std::isalnum
// is undefined for such values.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The words that look like a shell variable: "$" and a name, or "${...}".
std::vector<std::string> macro_like_words(const std::string& text) {
  std::vector<std::string> words;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '$') continue;
    size_t j = i + 1;
    if (text[j] == '{') {
      // An unclosed "${" takes the rest of the text as its word, so "-n ${NTHREADS" yields
      // "${NTHREADS".
      size_t close = text.find('}', j);
      j = close == std::string::npos ? text.size() : close + 1;
    } else if (std::isalpha(static_cast<unsigned char>(text[j])) || text[j] == '_') {
      while (j < text.size() && is_name_char(text[j])) ++j;
    } else {
      // A "$" before a digit, a blank or another sign, as in "$5", counts as plain text.
      continue;
    }
    words.push_back(text.substr(i, j - i));
    // The loop's ++i then lands on the first character after the word: in "$A$B" the first word
    // ends at j = 2, i becomes 1 and then 2, and "$B" is found as well.
    i = j - 1;
  }
  return words;
}

std::string element(const std::string& name) { return "<" + name + ">"; }

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// reached counts as no directory.
bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works on the text alone, so the path need not exist: "out.txt" gives ".", "/out.txt" gives "/"
// and "a/b/out.txt" gives "a/b".
std::string parent_directory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A name of path's directory for a path that is not there: one that is the name with an extension
// ("mc_pi" for "mc_pi.py"), else the nearest one. "" when none is near.
std::string near_name_in_directory(const std::string& path) {
  const std::string dir = parent_directory(path);
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in "/" leaves no last name to compare with.
  if (base.empty()) return "";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting keeps the suggestion the same from run to run: with both
  // "mc_pi.c" and "mc_pi.py" present, "mc_pi" gets "mc_pi.c".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Something must follow the dot: for "mc_pi" (5 characters) a name needs at least 7, so
    // "mc_pi." does not match here and is left to nearest_name.
    if (name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 &&
        name[base.size()] == '.') {
      return name;
    }
  }
  return nearest_name(base, names);
}

// The first thing in a command line that a shell would read as its own (outside quotes):
// redirection, a pipe, a list, a command substitution, a wildcard. "" when there is none.
std::string shell_syntax(const std::string& text) {
  // The order matters: a longer token stands before the shorter ones it begins with, so "a >> b"
  // is reported as ">>" and not as ">". A token added here has to keep to that.
  static const char* const kTokens[] = {"&&", "||", "$(", "2>", ">>", "`", ">", "<", "|", ";", "&", "*"};
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the character that opened the quotes closes them, so the apostrophe in "it's > x",
    // written in double quotes, ends nothing and the ">" is passed over. An unclosed quote hides
    // the rest of the text.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    // The earliest position with a token wins. In "x2>f" the "2" is skipped as part of a word and
    // the next position reports ">", while "run 2>f" reports "2>".
    for (const char* token : kTokens) {
      const size_t n = std::strlen(token);
      if (text.compare(i, n, token) != 0) continue;
      // "2>" only as a word of its own start.
      if (token[0] == '2' && i > 0 && text[i - 1] != ' ') continue;
      return token;
    }
  }
  return "";
}

// The line of the first such child, else of the task.
int line_of(const TASK_SEEN& seen, const char* name) {
  const CHILD_SEEN* c = seen.first(name);
  return c ? c->line : seen.line;
}

}  // namespace

// body_start is the byte offset in the job file from which TASK::parse reads on. When the file
// cannot be opened or positioned, the caller gets a TASK as it was constructed. The result of the
// parse is not passed on either, so what can be learned of a failure is what the record's fields
// show.
TASK JOB_CHECKER::parse_task_record(long body_start) {
  TASK task;
  FILE* f = std::fopen(path_.c_str(), "r");
  if (!f) return task;
  if (std::fseek(f, body_start, SEEK_SET) == 0) {
    TEXT_IO tio;
    tio.init_file(f);
    XML_READER xp(tio);
    // Its messages repeat what the walk has reported with line numbers.
    capture_stderr([&] { task.parse(xp, values_.macros); });
  }
  std::fclose(f);
  return task;
}

// Judges the values in the parsed record but takes the line numbers from seen, because the walk
// knows where each child stood. It looks at no file of the task; that is left to check_task_files.
void JOB_CHECKER::check_task_record(const TASK_SEEN& seen, const TASK& task) {
  const CHILD_SEEN* app = seen.first("application");
  if (task.application.empty()) {
    find(app ? app->line : seen.line,
         "the task has no <application>; the wrapper stops with \"application  missing\" and exit "
         "status 1");
  }
  // For a daemon the signs of weight and time limit are not judged: a negative <time_limit> there
  // gets only the message that it has no effect.
  if (task.daemon) {
    for (const char* name : {"weight", "time_limit", "checkpoint_filename", "fraction_done_filename"}) {
      if (const CHILD_SEEN* c = seen.first(name)) {
        find(c->line, element(name) + " has no effect on a daemon");
      }
    }
  } else {
    if (task.time_limit < 0) {
      find(line_of(seen, "time_limit"),
           "a negative <time_limit> ends the task at its first poll, and it counts as done");
    }
    if (task.weight < 0) {
      find(line_of(seen, "weight"), "a negative <weight> makes the fraction done run backwards");
    }
  }
  if (!task.exec_dir.empty()) {
    for (const char* name : {"checkpoint_filename", "fraction_done_filename"}) {
      const CHILD_SEEN* c = seen.first(name);
      // An absolute name is the same file from whatever directory, so only relative ones are
      // reported: with <exec_dir> "work", the name "cp.txt" means cp.txt in the slot and not
      // work/cp.txt.
      if (!c || c->text.empty() || c->text[0] == '/') continue;
      find(c->line, element(name) + " " + quoted(c->text) +
                        " is looked for in the slot directory, not in <exec_dir> " + quoted(task.exec_dir) +
                        " where the task runs");
    }
  }
  if (const CHILD_SEEN* line = seen.first("command_line")) {
    const std::string token = shell_syntax(task.command_line);
    if (!token.empty()) {
      warn(line->line, "<command_line> holds " + quoted(token) +
                           ", which only a shell understands, and no shell reads the command line: the "
                           "program gets it as an argument. To redirect, pipe, chain or expand, make "
                           "<application> a script that does it (#!/bin/sh, then the command as a shell "
                           "would read it); <stdout_filename> and <stdin_filename> redirect without one");
    }
  }
  if (app && !task.application.empty() && task.application[0] == '/') {
    note(app->line, "<application> " + quoted(task.application) +
                        " is an absolute path, used as it is: the program must be there on every "
                        "host that runs the job");
  }
  check_macros(seen, task);
}

// Names that the wrapper refuses or treats apart because of where they lie. Called after the
// walk: the output archive's name, which may come after the tasks, is one the wrapper refuses.
void JOB_CHECKER::check_task_names(const TASK_SEEN& seen, const TASK& task) {
  const CHILD_SEEN* fraction = seen.first("fraction_done_filename");
  const std::string& name = task.fraction_done_filename;
  if (!fraction || name.empty()) return;
  // With several names the last one counts, as in read_zip_output_element, which overwrites the
  // archive's name with each <zipfilename>.
  const std::string output_archive = output_archives_.empty() ? "" : output_archives_.back().text;
  // Refusal is tested first, so a refused name does not also get the note about stale values,
  // which matters only to a job that runs.
  if (fraction_done_name_is_refused(name, output_archive)) {
    find(fraction->line, "<fraction_done_filename> " + quoted(name) +
                             " is one of the wrapper's own files; the wrapper refuses the job "
                             "file and fails the job");
  } else if (slot_name_is_outside(name)) {
    note(fraction->line, "<fraction_done_filename> " + quoted(name) +
                             " is outside the slot: the wrapper does not delete it when the task "
                             "starts, so a value left there by an earlier run counts until the "
                             "task writes its own");
  }
}

// Starts from the children's texts as the walk saw them, since the record's texts have had their
// macros replaced already. Each macro child, repeated ones included, is substituted in a copy, and
// what still looks like a macro is reported at that child's line. With 4 threads, "-t $NTHREADS
// $SEED" becomes "-t 4 $SEED": $SEED is reported and the expansion is noted. <application> is
// handled last, by its own rules.
void JOB_CHECKER::check_macros(const TASK_SEEN& seen, const TASK& task) {
  for (const char* name : macro_children()) {
    auto it = seen.children.find(name);
    if (it == seen.children.end()) continue;
    for (const CHILD_SEEN& c : it->second) {
      std::string expanded = c.text;
      substitute_macros(expanded, values_.macros);
      for (const std::string& word : macro_like_words(expanded)) {
        // This is a macro the wrapper knows, so finding it left over means that no device was
        // given, not that the name is misspelled; the general message and its suggestion would
        // mislead.
        if (word == "$GPU_DEVICE_NUM") {
          find(c.line, element(name) +
                           " keeps $GPU_DEVICE_NUM as written: no GPU device is given "
                           "(--device, or gpu_device_num in the init data)");
          continue;
        }
        std::string text = element(name) + " keeps " + word +
                           " as written: the wrapper replaces only $PROJECT_DIR, $NTHREADS and "
                           "$GPU_DEVICE_NUM, and no shell sees the text";
        std::string nearest = nearest_name(word.substr(1), kMacros);
        if (!nearest.empty()) text += "; did you mean $" + nearest + "?";
        find(c.line, text);
      }
      if (expanded != c.text) note(c.line, element(name) + " expands to " + quoted(expanded, 200));
    }
  }
  for (const char* name : plain_name_children()) {
    const CHILD_SEEN* c = seen.first(name);
    if (c && !macro_like_words(c->text).empty()) {
      find(c->line, element(name) + " takes no macros; the name is used as written");
    }
  }
  const CHILD_SEEN* app = seen.first("application");
  if (!app) return;
  const std::string& application = task.application;
  for (const std::string& word : macro_like_words(application)) {
    if (word != "$PROJECT_DIR") {
      find(app->line, "<application> takes only $PROJECT_DIR; " + word + " stays as written");
    }
  }
  size_t at = application.find("$PROJECT_DIR");
  if (at != std::string::npos && at > 0) {
    find(app->line,
         "the text before $PROJECT_DIR in <application> is dropped: the program is "
         "the project directory followed by what comes after the macro");
  }
  // 12 is the length of "$PROJECT_DIR". With "/p" as the project directory,
  // "../$PROJECT_DIR/bin/app" is shown as "/p/bin/app"; look_up_application cuts the text in the
  // same way.
  if (at != std::string::npos) {
    note(app->line, "<application> is the program " +
                        quoted(values_.macros.project_dir + application.substr(at + 12), 200));
  }
}

// Gives at most one message: each test that fails returns. The order is lookup, existence, execute
// permission, file format and last the suspend warning, and the later tests rely on the earlier
// ones, so inspect_program sees only an existing path that is executable and no directory. A
// program that an archive brings is judged by its stored mode alone, because it is not unpacked
// yet.
void JOB_CHECKER::check_application_file(const CHILD_SEEN& app, const TASK& task) {
  const std::string name = quoted(task.application);
  FILE_LOOKUP where = look_up_application(task.application);
  if (!where.checked) return;
  if (const MEMBER_SEEN* brought = where.brought) {
    const ZIP_MEMBER& member = brought->member;
    // The stored mode includes the file type: 0100644 is a regular file with no execute bit, so it
    // is reported, and the mask 07777 prints it as 0644. Without has_mode the archive says nothing
    // about permissions, and the test is passed over.
    if (member.has_mode && (!S_ISREG(member.mode) || (member.mode & 0111) == 0)) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%04o", member.mode & 07777);
      find(app.line, "application " + name + ", which input archive " + quoted(brought->archive) +
                         " brings, is not executable (mode " + mode +
                         " in the archive); the task fails with exit code 108");
    } else if (!task.multi_process && !task.daemon) {
      note(app.line, "application " + name + " comes from input archive " + quoted(brought->archive) +
                         ", whose programs the checker does not open: if it is a script or "
                         "starts other programs, give the task <multi_process/>, or a suspend "
                         "stops only its first process");
    }
    return;
  }
  if (!vorna_path_exists(where.path.c_str())) {
    const std::string near = near_name_in_directory(where.path);
    const std::string did_you_mean = near.empty() ? "" : "; did you mean " + quoted(near) + "?";
    if (application_is_outside_the_slot(task.application)) {
      const bool absolute = task.application[0] == '/';
      find(app.line, "application " + name + " does not exist " +
                         (absolute ? "on this host" : "in the project directory") + " (" + where.path +
                         "); the wrapper stops with exit status 1 before it unpacks the input archives" +
                         did_you_mean);
    } else {
      find(app.line, "application " + name + " is not in " + where.where + " (" + where.path +
                         "); the wrapper stops with exit status 1" + did_you_mean);
    }
    return;
  }
  // A directory needs its own test because its execute bit means permission to search it, so
  // access alone would accept it.
  if (is_directory(where.path) || access(where.path.c_str(), X_OK) != 0) {
    find(app.line, "application " + name + " (" + where.path +
                       ") is not executable; the task fails with exit code 108");
    return;
  }
  const PROGRAM_KIND kind = inspect_program(where.path);
  if (!kind.elf && kind.interpreter_line.empty()) {
    find(app.line, "application " + name + " (" + where.path +
                       ") has no \"#!\" line and is no program of this machine: the task fails with exit "
                       "code 108 (\"execv() failed: Exec format error\"); begin a script with a line such as "
                       "#!/bin/sh");
    return;
  }
  if (task.multi_process || task.daemon) return;
  // Without multi_process a suspend stops the task's own process only.
  std::string what;
  // A file is either a script or an ELF program, so at most one of these two lines sets the text.
  // An ELF program with no such call found, which includes one that could not be looked into,
  // leaves it empty and gets no warning.
  if (!kind.interpreter_line.empty()) what = "is a script (" + quoted(kind.interpreter_line) + ")";
  if (!kind.process_call.empty()) what = "can start other programs (it calls " + kind.process_call + ")";
  if (what.empty()) return;
  warn(app.line, "application " + name + " " + what +
                     " and the task is not <multi_process/>: a suspend stops only its first process, "
                     "and the programs it may start keep running. <multi_process/> in the task makes a "
                     "suspend reach them all, does no harm to a program that starts none, and silences "
                     "this warning");
}

// With neither a slot nor a project directory, look_up leaves checked false and the tests of the
// redirected files stay silent; an application given by its absolute path is still looked for on
// this host.
void JOB_CHECKER::check_task_files(const TASK_SEEN& seen, const TASK& task) {
  const CHILD_SEEN* app = seen.first("application");
  if (app && !task.application.empty()) check_application_file(*app, task);
  if (const CHILD_SEEN* c = seen.first("stdin_filename")) {
    FILE_LOOKUP where = look_up(task.stdin_filename);
    // A file that an input archive brings may be absent now, since unpacking puts it in place
    // before the task needs it.
    if (where.checked && !where.brought && !vorna_path_exists(where.path.c_str())) {
      find(c->line, "<stdin_filename> " + quoted(task.stdin_filename) + " is not in " + where.where + " (" +
                        where.path + "); the task fails with exit code 148");
    }
  }
  for (const char* name : {"stdout_filename", "stderr_filename"}) {
    const CHILD_SEEN* c = seen.first(name);
    if (!c || c->text.empty()) continue;
    FILE_LOOKUP where = look_up(c->text);
    const std::string parent = parent_directory(c->text);
    // An output file need not exist yet, but its directory must. The parent of where.path is the
    // place a soft link leads to, while parent is cut from the logical name, the form in which
    // archive members are recorded. So "results/out.txt" passes without a results directory if an
    // archive holds "results/" or a file below it.
    if (where.checked && !is_directory(parent_directory(where.path)) &&
        !(parent != "." && brought_directory(parent))) {
      find(c->line, element(name) + " " + quoted(c->text) +
                        " cannot be created: there is no "
                        "directory " +
                        parent_directory(where.path) + "; the task fails with exit code 148");
    }
  }
  const CHILD_SEEN* dir = seen.first("exec_dir");
  // Needs a real slot: a project directory stands in for linked files, not for the directory a
  // task runs in.
  if (dir && !task.exec_dir.empty() && !options_.slot_dir.empty() &&
      !is_directory(slot_path(task.exec_dir)) && !brought_directory(task.exec_dir)) {
    find(dir->line, "<exec_dir> " + quoted(task.exec_dir) + " is not a directory in the slot (" +
                        slot_path(task.exec_dir) + "); the task fails with exit code 1");
  }
}
