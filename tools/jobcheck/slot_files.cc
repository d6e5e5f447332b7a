// Where the wrapper would find a file named in job.xml. In a slot the names are logical: a
// soft-link file of that name names the physical file (relative paths are taken from the slot,
// the wrapper's working directory). Without a slot, a project directory stands for the place
// the client links the names to, each name a file of the same name there (the layout that the
// client emulator makes from a job folder).
#include "tools/jobcheck/job_checker.h"

#include "lib/soft_link.h"
#include "wrapper/driver_state.h"

namespace {

const char kProjectDirMacro[] = "$PROJECT_DIR";

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

bool JOB_CHECKER::file_checks() const {
  return !options_.slot_dir.empty() || !options_.project_dir.empty();
}

std::string JOB_CHECKER::slot_path(const std::string& name) const {
  return is_absolute(name) ? name : options_.slot_dir + "/" + name;
}

FILE_LOOKUP JOB_CHECKER::look_up(const std::string& logical) const {
  FILE_LOOKUP found;
  if (!options_.slot_dir.empty()) {
    const std::string in_slot = slot_path(logical);
    std::string physical;
    vorna_physical_name(in_slot.c_str(), physical);
    found.checked = true;
    found.where = "the slot";
    found.path = physical == in_slot ? in_slot : slot_path(physical);
  } else if (!options_.project_dir.empty()) {
    found.checked = true;
    found.where = "the project directory";
    found.path = is_absolute(logical) ? logical : options_.project_dir + "/" + logical;
  }
  return found;
}

FILE_LOOKUP JOB_CHECKER::look_up_application(const std::string& application) const {
  size_t at = application.find(kProjectDirMacro);
  if (at == std::string::npos) return look_up(application);
  // The wrapper puts the project directory in place of everything up to the macro.
  FILE_LOOKUP found;
  const std::string rest = application.substr(at + sizeof kProjectDirMacro - 1);
  if (init_data.project_dir[0]) {
    found.checked = true;
    found.where = "the project directory";
    found.path = init_data.project_dir + rest;
    if (!is_absolute(found.path) && !options_.slot_dir.empty()) found.path = slot_path(found.path);
  } else if (!options_.slot_dir.empty()) {
    found.checked = true;
    found.where = "the slot";
    found.path = slot_path("." + rest);
  }
  return found;
}
