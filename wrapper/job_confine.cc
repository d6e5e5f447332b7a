// The confine element and the job's ruleset.
#include "wrapper/job_confine.h"

#include <string>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/system/file_services.h"
#include "lib/text/xml_reader.h"
#include "wrapper/task.h"

// Turns the confine element into a record, then into a ruleset and a temporary directory. Reading
// only fills the record; prepare_job_confinement acts on the system later, and remove_job_temp_dir
// undoes the directory part. The confine flag gates both of these, and temp_dir, set only once the
// directory could be made, tells the removal that there is something to remove.
const char* const SLOT_TEMP_DIR = "wrapper_tmp";

namespace {

using F = ELEMENT_FIELD<JOB_CONFINE>;

constexpr F kConfineFields[] = {
    F::of<&JOB_CONFINE::allow_write>("allow_write").with_macros(),
    F::of<&JOB_CONFINE::allow_network>("allow_network"),
};

// path made absolute against the slot (the working directory).
std::string in_slot(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char absolute[4096];
  vorna_absolute_path(path.c_str(), absolute);
  return absolute;
}

}  // namespace

const ELEMENT_TABLE<JOB_CONFINE>& confine_elements() {
  static const ELEMENT_TABLE<JOB_CONFINE> table = table_of("confine", kConfineFields);
  return table;
}

int read_confine_element(XML_READER& xp, const TASK_MACROS& macros, JOB_CONFINE& confine) {
  confine.confine = true;
  // The empty form has no end tag, so entering the loop would consume the tags that follow it.
  if (xp.tag_is("confine/")) return 0;
  while (!xp.next_tag()) {
    if (xp.item_is_tag && xp.tag_is("/confine")) return 0;
    std::string* text = nullptr;
    const F* row = read_element(xp, confine_elements(), confine, &text);
    if (row) {
      // text is null after a flag such as allow_network; for allow_write it points at the list's
      // new entry, which is rewritten in place.
      if (row->macros && text) substitute_macros(*text, macros);
      continue;
    }
    if (xp.may_report()) {
      log_line(xp.item_is_tag ? "unexpected tag in job.xml: %s\n" : "unexpected text in job.xml: %s\n",
               xp.item);
    }
  }
  return ERR_XML_PARSE;
}

void prepare_job_confinement(JOB_CONFINE& confine) {
  if (!confine.confine) return;
  CONFINE_REQUEST request;
  // The empty path yields the slot itself, so SLOT_TEMP_DIR below it needs no entry of its own.
  request.write_dirs.push_back(in_slot(""));
  for (const std::string& path : confine.allow_write) request.write_dirs.push_back(in_slot(path));
  request.write_dirs.push_back("/dev/shm");
  request.write_files.push_back("/dev/null");
  request.allow_network = confine.allow_network;
  confine.rules.prepare(request);
  log_line("%s\n", confine.rules.summary().c_str());
  // Without an active ruleset nothing is refused, so the message would be untrue.
  if (confine.rules.active()) {
    for (const std::string& missing : confine.rules.missing) {
      log_line("confine: cannot allow writing below %s; it stays refused\n", missing.c_str());
    }
  }
  // Also without Landlock, so that the job's programs see the same TMPDIR on every kernel.
  if (vorna_make_dir(SLOT_TEMP_DIR) == 0) {
    confine.temp_dir = in_slot(SLOT_TEMP_DIR);
  } else {
    log_line("confine: cannot make %s; TMPDIR stays as it is\n", SLOT_TEMP_DIR);
  }
}

void remove_job_temp_dir(const JOB_CONFINE& confine) {
  if (!confine.confine || confine.temp_dir.empty()) return;
  if (vorna_remove_tree(SLOT_TEMP_DIR) != 0) {
    log_line("confine: cannot remove all of %s\n", SLOT_TEMP_DIR);
  }
}
