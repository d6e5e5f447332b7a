// The job's confinement: the confine element of job.xml, the ruleset built from it once the
// job starts, and the slot's temporary directory that confined programs get as TMPDIR.
#pragma once

#include <string>
#include <vector>

#include "lib/system/confinement.h"
#include "wrapper/job_elements.h"

struct TASK_MACROS;
struct XML_READER;

// The confine element as job.xml gives it, and what the start makes of it (the JOB record's
// member `confine`).
struct JOB_CONFINE {
  bool confine = false;                  // <confine/> or <confine>...</confine> was given
  std::vector<std::string> allow_write;  // as written, the macros replaced; relative to the slot
  bool allow_network = false;

  // Set by prepare_job_confinement: the ruleset for the launches (nothing active before), and
  // the absolute path of SLOT_TEMP_DIR for the programs' TMPDIR ("" when the job is not confined
  // or the directory could not be made).
  CONFINEMENT rules;
  std::string temp_dir;
};

// The children of confine as read_confine_element takes them.
const ELEMENT_TABLE<JOB_CONFINE>& confine_elements();

// The slot's directory for confined programs' temporary files: "wrapper_tmp".
extern const char* const SLOT_TEMP_DIR;

// Reads a confine element whose start tag was just read (for "confine/" there is nothing more
// to read) into confine (which it marks as given), the macros replaced in allow_write. Unexpected
// items are logged as in job_desc. 0 at its end tag; ERR_XML_PARSE when the input ends first.
int read_confine_element(XML_READER& xp, const TASK_MACROS& macros, JOB_CONFINE& confine);

// With confine.confine: creates SLOT_TEMP_DIR when missing (Landlock or not), builds the
// ruleset (the slot, each allow_write path, /dev/shm and /dev/null writable) and logs the line
// that says what is confined, and one line per allowed path that cannot be opened. Never ends
// the job: without Landlock the job runs unconfined. Nothing without confine.
void prepare_job_confinement(JOB_CONFINE& confine);

// At the job's end: removes SLOT_TEMP_DIR with everything in it (links removed, never
// followed). Nothing for a job that is not confined, nor before prepare_job_confinement made the
// directory: until then the slot lock may be another wrapper's, whose job uses it.
void remove_job_temp_dir(const JOB_CONFINE& confine);
