// Slot preparation: directories, the job folder's files as project files with soft links or
// copies in the slot, and the init data file. Every file the slot gets is written to a temporary
// name and renamed into place, so a link planted in the slot cannot redirect a write.
#include "tools/emulator/slot_setup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/base/format_text.h"
#include "lib/base/slot_names.h"
#include "lib/system/file_writes.h"
#include "lib/text/xml_text.h"

namespace {

// Six bytes per input byte leave room for an entity as long as "&quot;", and 16 more cover the
// end: "a&b" gets 3 * 6 + 16 = 34. The string is then cut at the first NUL, so the unused tail is
// not returned.
std::string encoded(const std::string& text) {
  std::string out(text.size() * 6 + 16, '\0');
  encode_xml_entities(text.c_str(), &out[0], static_cast<int>(out.size()));
  out.resize(strlen(out.c_str()));
  return out;
}

// Takes the mode from the open descriptor, so it belongs to the very file that is read. On a read
// error `out` may hold the part read so far; callers must not use it after false.
bool read_whole(const std::string& path, std::string& out, mode_t& mode) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  mode = st.st_mode & 07777;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// Makes one level only, so the parent must exist. A link to a directory passes as a directory,
// since stat follows it; a plain file of that name makes mkdir fail.
int make_dir(const std::string& path, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (mkdir(path.c_str(), 0755) != 0) {
    error = "cannot create directory " + path + ": " + strerror(errno);
    return ERR_MKDIR;
  }
  return 0;
}

bool is_client_name(const std::string& name) {
  return name == SLOT_INIT_DATA_FILE || name.compare(0, 6, "vorna_") == 0;
}

// Regular files of the job folder, sorted so that runs are repeatable.
int list_job_files(const std::string& job_dir, std::vector<std::string>& names, std::string& error) {
  DIR* dir = opendir(job_dir.c_str());
  if (!dir) {
    error = "cannot read job folder " + job_dir + ": " + strerror(errno);
    return ERR_OPENDIR;
  }
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A dangling link fails stat and is passed over without an error.
    if (stat((job_dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return 0;
}

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the name
// would be local to this file.
const char kJobLinksFile[] = "emulator_links";

int read_job_links(const std::string& job_dir, std::vector<std::pair<std::string, std::string>>& links,
                   std::string& error) {
  const std::string path = job_dir + "/" + kJobLinksFile;
  struct stat st;
  // Only a missing file means "no links". Other stat failures go on to read_whole, so that an
  // unreadable list is reported instead of ignored.
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  std::string contents;
  mode_t mode = 0;
  if (!read_whole(path, contents, mode)) {
    error = "cannot read " + path;
    return ERR_FOPEN;
  }
  size_t start = 0;
  // The number goes up in the loop header, so skipped comments and empty lines count too and the
  // error names the line an editor shows.
  for (int line_number = 1; start < contents.size(); ++line_number) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string line = contents.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line: "a=b=c" links name "a" to file "b=c". Spaces are not trimmed
    // and become part of the name or file.
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == line.size()) {
      error = path + " line " + std::to_string(line_number) + ": not NAME=FILE: " + line;
      return ERR_INVALID_PARAM;
    }
    links.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return 0;
}

// An empty path stays empty, and a relative one comes back unchanged when getcwd fails. From /w,
// "./a" and "a" both give "/w/a"; ".." parts are kept.
std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  std::string base = cwd;
  if (path == ".") return base;
  return base + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

// Works by text search, without parsing the XML. "<job_desc>\n<task>" becomes
// "<job_desc>\n<confine/>\n<task>"; a self-closing "<job_desc/>" has no body to hold the element
// and is returned as it is.
std::string job_with_confine(const std::string& job_xml) {
  if (job_xml.find("<confine") != std::string::npos) return job_xml;
  size_t start = job_xml.find("<job_desc");
  if (start == std::string::npos) return job_xml;
  size_t end = job_xml.find('>', start);
  if (end == std::string::npos || job_xml[end - 1] == '/') return job_xml;
  return job_xml.substr(0, end + 1) + "\n<confine/>" + job_xml.substr(end + 1);
}

// The file at path replaced through a temporary beside it, with exactly the mode bits given.
int replace_file(const std::string& path, const std::string& contents, int mode) {
  REPLACE_OPTIONS options;
  options.mode = static_cast<mode_t>(mode);
  options.exact_mode = true;
  // A sibling is on the same file system as its target, which rename needs to swap the file in one
  // step.
  const std::string temp = path + ".emulator_tmp";
  return vorna_replace_file(path.c_str(), temp.c_str(), contents, options) == 0 ? 0 : ERR_FOPEN;
}

std::string soft_link_text(const std::string& physical) {
  return "<soft_link>" + encoded(physical) + "</soft_link>\n";
}

std::string format_init_data(const CLIENT_INIT_DATA& d) {
  std::string out = "<app_init_data>\n";
  vorna_append_format(out, "<major_version>%d</major_version>\n", 7);
  vorna_append_format(out, "<minor_version>%d</minor_version>\n", 7);
  vorna_append_format(out, "<release>%d</release>\n", 0);
  vorna_append_format(out, "<app_version>%d</app_version>\n", 0);
  vorna_append_format(out, "<app_name>%s</app_name>\n", "vorna_emulator");
  vorna_append_format(out, "<project_dir>%s</project_dir>\n", encoded(d.project_dir).c_str());
  // Without a work unit name both elements are left out, rather than written empty.
  if (!d.wu_name.empty()) {
    vorna_append_format(out, "<wu_name>%s</wu_name>\n", encoded(d.wu_name).c_str());
    vorna_append_format(out, "<result_name>%s_0</result_name>\n", encoded(d.wu_name).c_str());
  }
  vorna_append_format(out, "<shm_key>%d</shm_key>\n", d.shm_key);
  vorna_append_format(out, "<slot>%d</slot>\n", d.slot);
  vorna_append_format(out, "<client_pid>%d</client_pid>\n", d.client_pid);
  vorna_append_format(out, "<wu_cpu_time>%f</wu_cpu_time>\n", d.wu_cpu_time);
  vorna_append_format(out, "<checkpoint_period>%f</checkpoint_period>\n", d.checkpoint_period);
  vorna_append_format(out, "<fraction_done_start>%f</fraction_done_start>\n", d.fraction_done_start);
  vorna_append_format(out, "<fraction_done_end>%f</fraction_done_end>\n", d.fraction_done_end);
  vorna_append_format(out, "<gpu_device_num>%d</gpu_device_num>\n", d.gpu_device_num);
  out += "</app_init_data>\n";
  return out;
}

// This file is what slot_was_run_before looks for, and prepare_slot does not write it. Call this
// after prepare_slot: done earlier, it would turn a first run into a restart and no job files
// would be placed.
int write_init_data(const std::string& slot_dir, const CLIENT_INIT_DATA& data) {
  return replace_file(slot_dir + "/" + SLOT_INIT_DATA_FILE, format_init_data(data), 0644);
}

bool slot_was_run_before(const std::string& slot_dir) {
  struct stat st;
  return lstat((slot_dir + "/" + SLOT_INIT_DATA_FILE).c_str(), &st) == 0;
}

// Link and copy names are checked before any job file is written, though the directories are made
// first. A failure during the writing leaves the files already placed; without init data in the
// slot, the next call is again a first run and replaces them.
int prepare_slot(SLOT_SETUP& setup, std::string& error) {
  // The soft-link files carry project_dir in their text, so a relative path would depend on the
  // reader's working directory.
  setup.job_dir = absolute_path(setup.job_dir);
  setup.slot_dir = absolute_path(setup.slot_dir);
  setup.project_dir = absolute_path(setup.project_dir);
  setup.restart = false;
  setup.finished_before = false;
  setup.finish_text.clear();
  // In one shared directory, a job file's soft-link file would replace the project copy it names.
  if (setup.slot_dir == setup.project_dir) {
    error = "the slot and the project directory must differ";
    return ERR_INVALID_PARAM;
  }
  if (slot_was_run_before(setup.slot_dir)) {
    setup.restart = true;
    const std::string finish = setup.slot_dir + "/" + SLOT_FINISH_FILE;
    mode_t mode = 0;
    struct stat st;
    if (lstat(finish.c_str(), &st) == 0) {
      setup.finished_before = true;
      // Anything at the finish path counts as finished, but only a regular file is read; a link
      // there is not followed, and its text stays empty.
      if (!S_ISREG(st.st_mode) || !read_whole(finish, setup.finish_text, mode)) setup.finish_text.clear();
      return 0;
    }
    unlink((setup.slot_dir + "/" + SLOT_TEMPORARY_EXIT_FILE).c_str());
    return 0;
  }
  int retval = make_dir(setup.slot_dir, error);
  if (retval) return retval;
  retval = make_dir(setup.project_dir, error);
  if (retval) return retval;

  std::vector<std::string> names;
  retval = list_job_files(setup.job_dir, names, error);
  if (retval) return retval;
  // Taken out before the checks below, so a --copy or link that names the list is refused as not
  // in the job folder.
  names.erase(std::remove(names.begin(), names.end(), std::string(kJobLinksFile)), names.end());
  std::vector<std::pair<std::string, std::string>> listed;
  retval = read_job_links(setup.job_dir, listed, error);
  if (retval) return retval;
  // Entries below this index came from the caller and later ones from the list, which decides how
  // an error message names its source.
  const size_t given_links = setup.links.size();
  for (const auto& link : listed) {
    // The search covers entries added by earlier turns too, so the caller's link wins, then the
    // first in the list: given a=x, the lines a=y, b=z, b=w leave a=x and b=z.
    bool given =
        std::any_of(setup.links.begin(), setup.links.end(),
                    [&](const std::pair<std::string, std::string>& l) { return l.first == link.first; });
    if (!given) setup.links.push_back(link);
  }
  for (const std::string& name : setup.copy_names) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      error = "--copy " + name + ": no such file in the job folder";
      return ERR_INVALID_PARAM;
    }
  }
  for (size_t i = 0; i < setup.links.size(); ++i) {
    const auto& link = setup.links[i];
    const std::string option = i < given_links ? "--link " : std::string(kJobLinksFile) + ": ";
    if (link.first.empty() || link.first.find('/') != std::string::npos || link.first == "." ||
        link.first == ".." || is_client_name(link.first)) {
      error = option + link.first + ": not a name the slot can hold";
      return ERR_INVALID_PARAM;
    }
    if (std::find(names.begin(), names.end(), link.second) == names.end()) {
      error = option + link.first + "=" + link.second + ": no such file in the job folder";
      return ERR_INVALID_PARAM;
    }
  }
  for (const std::string& name : names) {
    // A job file called "init_data.xml" would make the next start look like a restart.
    if (is_client_name(name)) {
      error = "job folder file " + name + " has the name of a file the client writes";
      return ERR_INVALID_PARAM;
    }
    std::string contents;
    mode_t mode = 0644;
    if (!read_whole(setup.job_dir + "/" + name, contents, mode)) {
      error = "cannot read " + setup.job_dir + "/" + name;
      return ERR_FOPEN;
    }
    std::string physical = setup.project_dir + "/" + name;
    bool copy = std::find(setup.copy_names.begin(), setup.copy_names.end(), name) != setup.copy_names.end();
    std::string slot_contents = contents;
    // The slot needs a real copy here, because a soft link would lead to the project's job.xml,
    // which stays without the added element.
    if (setup.confine && name == "job.xml") {
      copy = true;
      slot_contents = job_with_confine(contents);
    }
    // The project copy is written first, so a soft-link file is not placed before its target
    // exists. A copy keeps the source's mode, which a program needs to stay executable; a link
    // file is plain text and gets 0644.
    if (replace_file(physical, contents, mode) != 0 ||
        replace_file(setup.slot_dir + "/" + name, copy ? slot_contents : soft_link_text(physical),
                     copy ? mode : 0644) != 0) {
      error = "cannot write " + name + " into the project directory or the slot";
      return ERR_FOPEN;
    }
  }
  // Runs after the job files, so a link named like one of them replaces that file's slot entry
  // while its project copy stays.
  for (const auto& link : setup.links) {
    if (replace_file(setup.slot_dir + "/" + link.first, soft_link_text(setup.project_dir + "/" + link.second),
                     0644) != 0) {
      error = "cannot write the soft-link file " + link.first + " into the slot";
      return ERR_FOPEN;
    }
  }
  // A slot directory can exist without init data and still hold these files. They are often
  // absent, so the results of unlink are ignored.
  unlink((setup.slot_dir + "/" + SLOT_FINISH_FILE).c_str());
  unlink((setup.slot_dir + "/" + SLOT_TEMPORARY_EXIT_FILE).c_str());
  return 0;
}
