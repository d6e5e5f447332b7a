// Reading of job.xml.
#include "wrapper/job_file.h"

#include <cstdio>
#include <string>
#include <vector>

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/slot/soft_link.h"
#include "lib/system/file_services.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_confine.h"
#include "wrapper/slot_files.h"

namespace {

using F = ELEMENT_FIELD<JOB_DESC_ELEMENT>;

constexpr F kJobDescFields[] = {
    F::container("task"),
    F::container("unzip_input"),
    F::container("zip_output"),
    F::of<&JOB_DESC_ELEMENT::enable_graphics_support>("enable_graphics_support"),
    F::container("confine").read_when_empty(),
};

// The loop over job_desc's children; the caller owns the stream.
int parse_job_desc(XML_READER& xp, const TASK_MACROS& macros, JOB& job) {
  JOB_DESC_ELEMENT element;
  element.enable_graphics_support = job.graphics_enabled;
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      if (xp.may_report()) {
        log_line("unexpected text in job.xml: %s\n", xp.item);
      }
      continue;
    }
    if (xp.tag_is("/job_desc")) return 0;
    if (xp.tag_is("task")) {
      TASK task;
      if (task.parse(xp, macros) == 0) (task.daemon ? job.daemons : job.tasks).push_back(task);
      continue;
    }
    // The archive elements have readers of their own; a cut-short one ends the loop below.
    if (xp.tag_is("unzip_input")) {
      read_unzip_input_element(xp, job);
      continue;
    }
    if (xp.tag_is("zip_output")) {
      int retval = read_zip_output_element(xp, job);
      if (retval) return retval;
      continue;
    }
    if (xp.tag_is("confine") || xp.tag_is("confine/")) {
      int retval = read_confine_element(xp, macros, job.confine);
      if (retval) return retval;
      continue;
    }
    std::string* text = nullptr;
    if (read_element(xp, job_desc_elements(), element, &text)) {
      job.graphics_enabled = element.enable_graphics_support;
      continue;
    }
    // An unknown element is not skipped: its text and end tag are reported as they come.
    if (xp.may_report()) {
      log_line("unexpected tag in job.xml: %s\n", xp.item);
    }
  }
  return ERR_XML_PARSE;
}

// The names of the job that the wrapper would misuse, checked once the whole file is read (the
// output archive may be named after the tasks). 0, or ERR_XML_PARSE after a message for each
// refused name.
int check_job_names(const JOB& job) {
  int retval = 0;
  for (const std::vector<TASK>* list : {&job.tasks, &job.daemons}) {
    for (const TASK& task : *list) {
      const std::string& name = task.fraction_done_filename;
      if (!fraction_done_name_is_refused(name, job.archives.output_archive_name)) continue;
      log_line("fraction_done_filename %s of task %s is a file of the wrapper; refused\n", name.c_str(),
               task.application.c_str());
      retval = ERR_XML_PARSE;
    }
  }
  return retval;
}

}  // namespace

const ELEMENT_TABLE<JOB_DESC_ELEMENT>& job_desc_elements() {
  static const ELEMENT_TABLE<JOB_DESC_ELEMENT> table = table_of("job_desc", kJobDescFields);
  return table;
}

int load_job_file(JOB& job, const TASK_MACROS& macros) {
  std::string path;
  vorna_physical_name(SLOT_JOB_FILE, path);
  FILE* f = vorna_open_regular_file(path.c_str());  // a FIFO would hold the start for good
  if (!f) {
    log_line("can't open job file %s\n", path.c_str());
    return ERR_FOPEN;
  }
  TEXT_IO tio;
  tio.init_file(f);
  XML_READER xp(tio);
  int retval = xp.open_document("job_desc") ? parse_job_desc(xp, macros, job) : ERR_XML_PARSE;
  std::fclose(f);
  char prefix[256];
  xp.report_passed_over(vorna_log_prefix(prefix, sizeof prefix), SLOT_JOB_FILE);
  // The lines above show only the text or tag the reader met; the checker names the element.
  if (xp.reports.printed > 0) {
    log_line(
        "wrapper: %s holds elements or text that the wrapper skipped (the lines above; a lone "
        "text is often the value of a misspelt element): vorna_jobcheck %s names each, with its line "
        "and the nearest known name\n",
        SLOT_JOB_FILE, SLOT_JOB_FILE);
  }
  if (retval == 0) retval = check_job_names(job);
  return retval;
}

bool fraction_done_name_is_refused(const std::string& name, const std::string& output_archive) {
  return slot_name_is_own_file(name, output_archive);
}
