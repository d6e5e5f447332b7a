// Input archives are unpacked before the runtime starts, so the runtime's own files (stderr.txt,
// the lock file) never land in the initial file list; the output archive is built under the
// wrapper's own temporary name (created exclusively, never selected) and renamed into place, so
// an interrupted pack leaves no half archive under the output name and no task output is taken
// for the temporary.
#include "wrapper/archive_stages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/slot/soft_link.h"
#include "lib/system/dir_reader.h"
#include "lib/system/file_services.h"
#include "lib/system/file_writes.h"
#include "lib/text/xml_reader.h"
#include "lib/text/xml_text.h"
#include "wrapper/driver_state.h"
#include "wrapper/slot_files.h"
#include "zip/unzip_engine.h"
#include "zip/zip_engine.h"

namespace {

// First line of an initial file list whose names are escaped (see record_initial_file_list). A
// directory entry's name never holds a "/", so no list of the older, unescaped form starts so.
const char kEscapedListMark[] = "/escaped";

void report_unexpected(const char* item) { log_line("unexpected tag in job.xml: %s\n", item); }

// Every name in the working directory except "." and "..", in listing order.
std::vector<std::string> list_working_directory() {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (!dir) return names;
  char name[4096];
  while (vorna_next_dir_entry(dir, name, sizeof name) == 0) names.emplace_back(name);
  closedir(dir);
  return names;
}

// The directories a path the wrapper reads or writes may lead into: the slot and the project
// directory.
std::vector<std::string> own_directories(const JOB& job) { return {".", job.init_data.project_dir}; }

// Whether any pattern matches name; with matches, every pattern that does is counted.
bool matches_a_pattern(const JOB_ARCHIVES& archives, const std::string& name,
                       std::vector<size_t>* matches = nullptr) {
  bool any = false;
  for (size_t i = 0; i < archives.output_name_patterns.size(); ++i) {
    REGEX_MATCH match[1];
    if (regexec(archives.output_name_patterns[i].program.get(), name.c_str(), 1, match) != 1) continue;
    any = true;
    if (!matches) break;
    ++(*matches)[i];
  }
  return any;
}

// The initial list's form of a name: backslash, newline and carriage return escaped, every
// other byte (blanks at either end too) as it is.
std::string escaped(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    char c = line[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Refuses, for an input archive, a member that would stand in for one of the wrapper's files.
const char* refuse_own_file(const std::string& member, const std::string& output_archive_name) {
  return slot_name_is_own_file(member, output_archive_name) ? "member is one of the wrapper's own files"
                                                            : nullptr;
}

// The job's disk budget in bytes from the init data; 0 when it gives none.
uint64_t disk_budget(const APP_INIT_DATA& init_data) {
  double bound = init_data.rsc_disk_bound;
  if (!(bound > 0)) return 0;
  if (bound >= 18e18) return UINT64_MAX;
  return bound < 1 ? 1 : static_cast<uint64_t>(bound);
}

constexpr ELEMENT_FIELD<UNZIP_INPUT_ELEMENT> kUnzipInputFields[] = {
    ELEMENT_FIELD<UNZIP_INPUT_ELEMENT>::of<&UNZIP_INPUT_ELEMENT::zipfilename>("zipfilename"),
};

// The pattern buffer of the regular-expression engine's reader: a longer pattern is refused.
constexpr int kPatternSize = 256;

constexpr ELEMENT_FIELD<ZIP_OUTPUT_ELEMENT> kZipOutputFields[] = {
    ELEMENT_FIELD<ZIP_OUTPUT_ELEMENT>::of<&ZIP_OUTPUT_ELEMENT::zipfilename>("zipfilename"),
    ELEMENT_FIELD<ZIP_OUTPUT_ELEMENT>::of<&ZIP_OUTPUT_ELEMENT::filename>("filename").as_text(kPatternSize),
};

}  // namespace

const ELEMENT_TABLE<UNZIP_INPUT_ELEMENT>& unzip_input_elements() {
  static const ELEMENT_TABLE<UNZIP_INPUT_ELEMENT> table = table_of("unzip_input", kUnzipInputFields);
  return table;
}

const ELEMENT_TABLE<ZIP_OUTPUT_ELEMENT>& zip_output_elements() {
  static const ELEMENT_TABLE<ZIP_OUTPUT_ELEMENT> table = table_of("zip_output", kZipOutputFields);
  return table;
}

int read_unzip_input_element(XML_READER& parser, JOB& job) {
  JOB_ARCHIVES& archives = job.archives;
  UNZIP_INPUT_ELEMENT element;
  while (!parser.next_tag()) {
    if (parser.tag_is("/unzip_input")) return 0;
    std::string* name = nullptr;
    if (read_element(parser, unzip_input_elements(), element, &name)) {
      archives.input_archive_names.push_back(*name);
      continue;
    }
    if (parser.may_report()) report_unexpected(parser.item);
  }
  return ERR_XML_PARSE;
}

int read_zip_output_element(XML_READER& parser, JOB& job) {
  JOB_ARCHIVES& archives = job.archives;
  ZIP_OUTPUT_ELEMENT element;
  while (!parser.next_tag()) {
    if (parser.tag_is("/zip_output")) return 0;
    std::string* text = nullptr;
    if (!read_element(parser, zip_output_elements(), element, &text)) {
      if (parser.may_report()) report_unexpected(parser.item);
      continue;
    }
    if (text == &element.zipfilename) {
      archives.output_archive_name = *text;
      // The archive is renamed onto that name at the end: it must stay inside the slot.
      if (slot_name_is_outside(archives.output_archive_name)) {
        log_line("output archive name outside the slot in job.xml: %s\n",
                 archives.output_archive_name.c_str());
        return ERR_XML_PARSE;
      }
      // Nor may its soft-link file move it out (onto another user's file, say).
      std::string path;
      vorna_physical_name(archives.output_archive_name.c_str(), path);
      if (!slot_path_leads_inside(path, own_directories(job))) {
        log_line("output archive %s leads outside the slot and the project directory: %s\n",
                 archives.output_archive_name.c_str(), path.c_str());
        return ERR_XML_PARSE;
      }
      continue;
    }
    REGEX_PROGRAM* program = nullptr;
    int retval = re_comp_w(&program, text->c_str());
    if (retval) {
      fprintf(stderr, "re_comp_w() failed: %d\n", retval);
      return OUTPUT_PATTERN_REFUSED;
    }
    archives.output_name_patterns.push_back(OUTPUT_PATTERN{*text, REGEX_PROGRAM_PTR(program)});
  }
  return ERR_XML_PARSE;
}

int unpack_input_archives(const JOB& job) {
  const JOB_ARCHIVES& archives = job.archives;
  // The budget holds for all the archives of this start together.
  uint64_t unpacked = 0;
  for (const std::string& name : archives.input_archive_names) {
    if (!vorna_path_exists(name.c_str())) continue;
    UNZIP_REQUEST request;
    vorna_physical_name(name.c_str(), request.archive);
    request.size_limit = disk_budget(job.init_data);
    request.size_used = &unpacked;
    request.refuse_name = [&archives](const std::string& member) {
      return refuse_own_file(member, archives.output_archive_name);
    };
    int status = unzip_engine_extract(request);
    if (status) {
      fprintf(stderr, "vorna_unzip() error: %d\n", status);
      return 1;
    }
    // The name goes, so that a restarted wrapper does not unpack over the tasks' work; a name
    // outside the slot is the project's shared file, which stays.
    if (slot_name_is_outside(name)) continue;
    int retval = vorna_delete_file(name.c_str());
    if (retval) fprintf(stderr, "vorna_delete_file() error: %d\n", retval);
  }
  return 0;
}

int record_initial_file_list() {
  // Recorded once per job: after a lost checkpoint the slot also holds earlier tasks' outputs,
  // which must still be packed.
  if (vorna_path_exists(SLOT_INITIAL_LIST_FILE)) return 0;
  std::vector<std::string> names = list_working_directory();
  std::string list = std::string(kEscapedListMark) + "\n";
  for (const std::string& name : names) list += escaped(name) + "\n";
  REPLACE_OPTIONS options;
  options.retry_rename = true;
  int retval = vorna_replace_file(SLOT_INITIAL_LIST_FILE, SLOT_INITIAL_LIST_TEMP_FILE, list, options);
  if (retval == ERR_FOPEN || retval == ERR_WRITE) {
    fprintf(stderr, "can't create initial_file_list_temp\n");
    return 1;
  }
  if (retval) {
    fprintf(stderr, "vorna_rename() error: %d\n", retval);
    return 1;
  }
  return 0;
}

void load_initial_file_list(std::vector<std::string>& list) {
  // Only a regular file: a task could leave a FIFO at the name, which would hold the packing
  // for good, or a link to /dev/zero, whose one endless line would fill the memory.
  FILE* f = vorna_open_regular_file(SLOT_INITIAL_LIST_FILE);
  if (!f) return;
  char* line = nullptr;
  size_t capacity = 0;
  bool escaped_form = false;
  for (bool first = true;; first = false) {
    ssize_t length = getline(&line, &capacity, f);
    if (length < 0) break;
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    std::string text(line, static_cast<size_t>(length));
    if (first && text == kEscapedListMark) {
      escaped_form = true;
      continue;
    }
    if (escaped_form) {
      list.push_back(unescaped(text));
    } else {
      // The older form: one name a line, trimmed.
      trim_white_space(line);
      list.emplace_back(line);
    }
  }
  free(line);
  fclose(f);
}

void select_output_files(const JOB& job, ZIP_PACK_REQUEST& request, std::vector<size_t>* matches) {
  const JOB_ARCHIVES& archives = job.archives;
  if (matches) matches->assign(archives.output_name_patterns.size(), 0);
  std::vector<std::string> initial_list;
  load_initial_file_list(initial_list);
  const std::unordered_set<std::string> initial(initial_list.begin(), initial_list.end());
  const std::vector<std::string> directories = own_directories(job);
  // The slot's resolved path, once: an entry of it that is a regular file and no link is that
  // path and its name, inside the slot, without resolving it again.
  const std::string slot = slot_resolved_path(".");
  for (const std::string& name : list_working_directory()) {
    if (initial.count(name) != 0) continue;
    // The init data holds the account's authenticator and proxy passwords: it never leaves the
    // host in an archive.
    if (name == SLOT_INIT_DATA_FILE || name == SLOT_OUTPUT_ARCHIVE_TEMP_FILE ||
        !matches_a_pattern(archives, name)) {
      continue;
    }
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) continue;
    std::string path;
    if (S_ISREG(st.st_mode) && !slot.empty()) {
      path = slot + (slot == "/" ? "" : "/") + name;
    } else {
      if (!S_ISLNK(st.st_mode) || stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A link the job made to a file elsewhere (another user's, the host's) must not carry that
      // file off the host.
      if (!slot_path_leads_inside(name, directories)) {
        log_line("output %s left out: it leads outside the slot and the project directory\n", name.c_str());
        continue;
      }
      path = slot_resolved_path(name);
    }
    request.files.push_back(path);
    request.stored_names.push_back(name);
    request.identities.push_back({st.st_dev, st.st_ino});
    if (matches) matches_a_pattern(archives, name, matches);
  }
}

// What the output stage packed, and each pattern that matched no file: a job whose patterns
// match nothing still finishes, with an empty archive.
void log_packed_files(const JOB_ARCHIVES& archives, const ZIP_PACK_REQUEST& request,
                      const std::vector<size_t>& matches) {
  long long bytes = 0;
  for (const std::string& path : request.files) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) bytes += st.st_size;
  }
  const size_t files = request.stored_names.size();
  log_line("wrapper: packed %d file%s, %lld bytes into %s\n", static_cast<int>(files), files == 1 ? "" : "s",
           bytes, archives.output_archive_name.c_str());
  for (size_t i = 0; i < archives.output_name_patterns.size() && i < matches.size(); ++i) {
    if (matches[i] == 0)
      log_line("wrapper: output pattern %s matched no file\n", archives.output_name_patterns[i].text.c_str());
  }
}

int pack_output_archive(const JOB& job) {
  const JOB_ARCHIVES& archives = job.archives;
  if (archives.output_archive_name.empty()) return 0;
  // An archive already moved into place by an earlier run is at the physical path; with no
  // soft-link file that is the name itself.
  std::string path;
  vorna_physical_name(archives.output_archive_name.c_str(), path);
  if (vorna_path_exists(path.c_str())) return 0;
  ZIP_PACK_REQUEST request;
  std::vector<size_t> matches;
  select_output_files(job, request, &matches);
  // A temporary left by a killed run, or a link planted under its name, goes first; the engine
  // then creates the name exclusively.
  request.bare_names = true;
  request.level = 9;
  request.exclusive = true;
  REPLACE_OPTIONS options;
  options.retry_rename = true;
  bool refused = false;  // the packing itself failed, and said so
  int retval =
      vorna_replace_file_by(path.c_str(), SLOT_OUTPUT_ARCHIVE_TEMP_FILE, options, [&](const char* temp) {
        request.archive = temp;
        int status = zip_engine_pack(request);
        if (status) {
          fprintf(stderr, "vorna_zip() failed: %d\n", status);
          refused = true;
          return status;
        }
        // Checked again: what stands on the way to the archive's place may have changed since
        // job.xml was read.
        if (!slot_path_leads_inside(path, own_directories(job))) {
          log_line("output archive %s leads outside the slot and the project directory: %s\n",
                   archives.output_archive_name.c_str(), path.c_str());
          unlink(temp);
          refused = true;
          return 1;
        }
        return 0;
      });
  if (refused) return 1;
  if (retval) {
    fprintf(stderr, "failed to rename %s: %d\n", SLOT_OUTPUT_ARCHIVE_TEMP_FILE, retval);
    return 1;
  }
  log_packed_files(archives, request, matches);
  return 0;
}
