// The job description "job.xml": one job_desc element holding task elements, the archive
// elements, enable_graphics_support and confine.
#pragma once

#include <string>

#include "wrapper/job_elements.h"
#include "wrapper/task.h"

struct JOB;

// The values of job_desc's own children as its reader takes them; task, unzip_input and
// zip_output are container rows of its table, each read by its own.
struct JOB_DESC_ELEMENT {
  bool enable_graphics_support = false;
};
const ELEMENT_TABLE<JOB_DESC_ELEMENT>& job_desc_elements();

// Resolves "job.xml" through its soft link and reads it into job's tasks, daemons, archives and
// graphics_enabled, and job.confine (task elements whose parse fails are dropped), the tasks' macros replaced
// by the values in macros. Unexpected items are logged and passed over. 0 at "</job_desc>"; ERR_FOPEN when
// the file cannot be opened (logged); ERR_XML_PARSE when the first element is not job_desc or the input ends
// before its end tag, or when a name of the job is refused (fraction_done_name_is_refused; logged). At most
// 100 messages about unexpected items are printed, then one line with the number of those passed over.
int load_job_file(JOB& job, const TASK_MACROS& macros);

// True when a task's fraction_done_filename names one of the wrapper's own files in the slot
// (slot_name_is_own_file: checkpoint, job.xml, init_data.xml, the lock file and the others, and
// the output archive when output_archive is not empty). The wrapper deletes the fraction-done
// file before each launch of the task, so such a name is refused when job.xml is read. A name
// outside the slot is not refused: it is read, but never deleted.
bool fraction_done_name_is_refused(const std::string& name, const std::string& output_archive);
