// Input archives are unpacked before the runtime starts, so the runtime's own files (stderr.txt,
// the lock file) never land in the initial file list; the output archive is built in temp.zip and
// renamed into place, so an interrupted pack leaves no half archive under the output name.
#include "wrapper/archive_stages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/dir_reader.h"
#include "lib/file_services.h"
#include "lib/log_prefix.h"
#include "lib/soft_link.h"
#include "lib/xml_reader.h"
#include "lib/xml_text.h"
#include "zip/vorna_zip.h"

std::vector<std::string> input_archive_names;
std::string output_archive_name;
std::vector<REGEX_PROGRAM_PTR> output_name_patterns;

namespace {

const char kInitialList[] = "initial_file_list";
const char kInitialListTemp[] = "initial_file_list_temp";
// Holds the account's authenticator and proxy passwords: never leaves the host in an archive.
const char kInitData[] = "init_data.xml";

void report_unexpected(const char* item) {
  char prefix[256];
  fprintf(stderr, "%s unexpected tag in job.xml: %s\n", vorna_log_prefix(prefix, sizeof prefix), item);
}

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

bool is_regular_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool matches_a_pattern(const std::string& name) {
  for (const REGEX_PROGRAM_PTR& pattern : output_name_patterns) {
    REGEX_MATCH match[1];
    if (regexec(pattern.get(), name.c_str(), 1, match) == 1) return true;
  }
  return false;
}

}  // namespace

int read_unzip_input_element(XML_READER& parser) {
  while (!parser.next_tag()) {
    if (parser.tag_is("/unzip_input")) return 0;
    std::string name;
    if (parser.item_is_tag && parser.element_string("zipfilename", name)) {
      input_archive_names.push_back(name);
      continue;
    }
    if (parser.may_report()) report_unexpected(parser.item);
  }
  return -112;
}

int read_zip_output_element(XML_READER& parser) {
  while (!parser.next_tag()) {
    if (parser.tag_is("/zip_output")) return 0;
    if (parser.item_is_tag && parser.element_string("zipfilename", output_archive_name)) continue;
    char text[256];
    if (parser.item_is_tag && parser.element_text("filename", text, sizeof text)) {
      REGEX_PROGRAM* program = nullptr;
      int retval = re_comp_w(&program, text);
      if (retval) {
        fprintf(stderr, "re_comp_w() failed: %d\n", retval);
        exit(1);
      }
      output_name_patterns.emplace_back(program);
      continue;
    }
    if (parser.may_report()) report_unexpected(parser.item);
  }
  return -112;
}

void unpack_input_archives() {
  for (const std::string& name : input_archive_names) {
    if (!vorna_path_exists(name.c_str())) continue;
    std::string path;
    vorna_physical_name(name.c_str(), path);
    int status = vorna_zip(ARCHIVE_EXTRACT, path.c_str(), nullptr);
    if (status) {
      fprintf(stderr, "vorna_unzip() error: %d\n", status);
      exit(1);
    }
    // The name goes, so that a restarted wrapper does not unpack over the tasks' work.
    int retval = vorna_delete_file(name.c_str());
    if (retval) fprintf(stderr, "vorna_delete_file() error: %d\n", retval);
  }
}

void record_initial_file_list() {
  // Recorded once per job: after a lost checkpoint the slot also holds earlier tasks' outputs,
  // which must still be packed.
  if (vorna_path_exists(kInitialList)) return;
  std::vector<std::string> names = list_working_directory();
  FILE* f = vorna_open_file(kInitialListTemp, "w");
  if (!f) {
    fprintf(stderr, "can't create initial_file_list_temp\n");
    exit(1);
  }
  for (const std::string& name : names) fprintf(f, "%s\n", name.c_str());
  fclose(f);
  int retval = vorna_rename(kInitialListTemp, kInitialList);
  if (retval) {
    fprintf(stderr, "vorna_rename() error: %d\n", retval);
    exit(1);
  }
}

void load_initial_file_list(std::vector<std::string>& list) {
  FILE* f = vorna_open_file(kInitialList, "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    trim_white_space(line);
    list.emplace_back(line);
  }
  fclose(f);
}

void select_output_files(std::vector<std::string>& list) {
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  for (const std::string& name : list_working_directory()) {
    if (std::find(initial.begin(), initial.end(), name) != initial.end()) continue;
    if (name == kInitData || !is_regular_file(name)) continue;
    if (matches_a_pattern(name)) list.push_back(name);
  }
}

void pack_output_archive() {
  if (output_archive_name.empty()) return;
  // An archive already moved into place by an earlier run is at the physical path; with no
  // soft-link file that is the name itself.
  std::string path;
  vorna_physical_name(output_archive_name.c_str(), path);
  if (vorna_path_exists(path.c_str())) return;
  std::vector<std::string> files;
  select_output_files(files);
  int status = vorna_zip(ARCHIVE_CREATE, "temp.zip", &files);
  if (status) {
    fprintf(stderr, "vorna_zip() failed: %d\n", status);
    exit(1);
  }
  int retval = vorna_rename("temp.zip", path.c_str());
  if (retval) {
    fprintf(stderr, "failed to rename temp.zip: %d\n", retval);
    exit(1);
  }
}
