// Where the wrapper would find a file named in job.xml. In a slot the names are logical: a
// soft-link file of that name names the physical file (relative paths are taken from the slot,
// the wrapper's working directory). Without a slot, a project directory stands for the place
// the client links the names to, each name a file of the same name there (the layout that the
// client emulator makes from a job folder).
#include "wrapper/slot_files.h"

#include <sys/stat.h>

#include "lib/slot/soft_link.h"
#include "tools/jobcheck/job_checker.h"

namespace {

const char kProjectDirMacro[] = "$PROJECT_DIR";

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

bool JOB_CHECKER::file_checks() const { return !options_.slot_dir.empty() || !options_.project_dir.empty(); }

std::string JOB_CHECKER::slot_path(const std::string& name) const {
  return is_absolute(name) ? name : options_.slot_dir + "/" + name;
}

bool JOB_CHECKER::slot_has_run() const {
  if (options_.slot_dir.empty()) return false;
  struct stat st;
  return lstat(slot_path(SLOT_CHECKPOINT_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FILE_LOOKUP JOB_CHECKER::look_up(const std::string& logical) const {
  FILE_LOOKUP found;
  // An archive's member replaces the soft-link file or file of its name when it is unpacked.
  found.brought = brought_file(logical);
  if (!options_.slot_dir.empty()) {
    const std::string in_slot = slot_path(logical);
    std::string physical = in_slot;
    if (!found.brought) vorna_physical_name(in_slot.c_str(), physical);
    found.checked = true;
    found.where = "the slot";
    found.path = physical == in_slot ? in_slot : slot_path(physical);
    if (!found.brought && physical != in_slot) found.brought = brought_file(physical);
  } else if (!options_.project_dir.empty()) {
    found.checked = true;
    found.where = "the project directory";
    found.path = is_absolute(logical) ? logical : options_.project_dir + "/" + logical;
    for (const auto& link : options_.project_links) {
      if (link.first == logical) found.path = options_.project_dir + "/" + link.second;
    }
  }
  if (!found.checked) found.brought = nullptr;
  return found;
}

bool JOB_CHECKER::add_archive_members(const std::string& archive, const std::string& path,
                                      std::string& error) {
  std::vector<ZIP_MEMBER> members;
  if (list_zip_members(path, members, error) != 0) return false;
  for (const ZIP_MEMBER& member : members) {
    const std::string name = slot_name_plain(member.name);
    if (!name.empty()) archive_members_[name] = MEMBER_SEEN{archive, member};
  }
  return true;
}

const MEMBER_SEEN* JOB_CHECKER::brought_file(const std::string& name) const {
  if (is_absolute(name)) return nullptr;
  auto it = archive_members_.find(slot_name_plain(name));
  if (it == archive_members_.end() || it->second.member.name.back() == '/') return nullptr;
  return &it->second;
}

bool JOB_CHECKER::brought_directory(const std::string& name) const {
  if (is_absolute(name)) return false;
  const std::string prefix = slot_name_plain(name) + "/";
  auto it = archive_members_.lower_bound(prefix);
  if (it != archive_members_.end() && it->first.compare(0, prefix.size(), prefix) == 0) return true;
  it = archive_members_.find(slot_name_plain(name));
  return it != archive_members_.end() && it->second.member.name.back() == '/';
}

FILE_LOOKUP JOB_CHECKER::look_up_application(const std::string& application) const {
  size_t at = application.find(kProjectDirMacro);
  if (at == std::string::npos && is_absolute(application) && !file_checks()) {
    // A program by its absolute path is looked for on this host without a slot too.
    FILE_LOOKUP found;
    found.checked = true;
    found.where = "this host";
    found.path = application;
    return found;
  }
  if (at == std::string::npos) return look_up(application);
  // The wrapper puts the project directory in place of everything up to the macro.
  FILE_LOOKUP found;
  const std::string rest = application.substr(at + sizeof kProjectDirMacro - 1);
  if (values_.project_dir_given) {
    found.checked = true;
    found.where = "the project directory";
    found.path = values_.macros.project_dir + rest;
    if (!is_absolute(found.path) && !options_.slot_dir.empty()) found.path = slot_path(found.path);
  } else if (!options_.slot_dir.empty()) {
    found.checked = true;
    found.where = "the slot";
    found.path = slot_path("." + rest);
  }
  return found;
}
