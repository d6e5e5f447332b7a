// Inside the checker: JOB_CHECKER walks the file with the wrapper's XML_READER, one element
// level at a time, with the children that the wrapper knows at each level and the reader it
// uses for each, and collects findings. job_walk.cc holds the walk and the archive elements,
// task_check.cc what is checked of a task, slot_files.cc where files are looked for. The files
// of the tasks are looked for after the walk, once every input archive's members are known.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "tools/jobcheck/job_check.h"
#include "tools/jobcheck/job_source.h"
#include "tools/jobcheck/zip_listing.h"
#include "wrapper/job_elements.h"
#include "wrapper/task.h"

// One element level: its name and the children the wrapper reads there, taken from the very
// table its parser reads them with (wrapper/job_elements.h).
struct ELEMENT_LEVEL {
  const char* name;
  std::vector<ELEMENT_DESC> children;
};

template <typename R>
ELEMENT_LEVEL level_of(const ELEMENT_TABLE<R>& table) {
  return {table.element, table.descs()};
}

// A child element the wrapper accepted: where it is and what it holds as written (for TEXT,
// before macros are replaced; for numbers and flags, the text between the tags).
struct CHILD_SEEN {
  int line;
  std::string text;
};

// A task element as the walk saw it.
struct TASK_SEEN {
  int line = 0;         // of <task>
  long body_start = 0;  // offset just after <task>: where the wrapper's TASK::parse starts
  std::map<std::string, std::vector<CHILD_SEEN>> children;
  const CHILD_SEEN* first(const std::string& name) const;
};

// What the wrapper's macros stand for in this check.
struct JOB_MACRO_VALUES {
  TASK_MACROS macros;
  // The init data (or --project-dir) gives a project directory; without one $PROJECT_DIR is "."
  // and a program named by it is looked for in the slot.
  bool project_dir_given = false;
};

// A file that an input archive brings into the slot when the wrapper unpacks it.
struct MEMBER_SEEN {
  std::string archive;  // the archive's name as job.xml gives it
  ZIP_MEMBER member;
};

// Where a name given in job.xml is found, as the wrapper would look for it.
struct FILE_LOOKUP {
  bool checked = false;                  // false: no slot or project directory given, nothing looked for
  std::string path;                      // the file the wrapper would use
  std::string where;                     // "the slot" or "the project directory"
  const MEMBER_SEEN* brought = nullptr;  // the input archive member that will be this file
};

class JOB_CHECKER {
 public:
  JOB_CHECKER(const std::string& path, const JOB_SOURCE& source, FILE* stream,
              const JOB_CHECK_OPTIONS& options, const JOB_MACRO_VALUES& values,
              std::vector<JOB_FINDING>& findings);
  void run();

 private:
  using VALUE_HANDLER = std::function<void(const ELEMENT_DESC&, const CHILD_SEEN&)>;
  using CONTAINER_HANDLER = std::function<void(const ELEMENT_DESC&, int line)>;

  // The next item of the wrapper's scanner; false at the end of input (or where the scanner
  // stops). Sets line_ to the line where the item starts.
  bool next();
  void find(int line, const std::string& text);
  void note(int line, const std::string& text);
  void warn(int line, const std::string& text);

  // Reads the children of one level (its start tag just read) up to its end tag: true there,
  // false at the end of input, with the finding for the unclosed element made.
  bool walk(const ELEMENT_LEVEL& level, int open_line, const VALUE_HANDLER& on_value,
            const CONTAINER_HANDLER& on_container);
  // Applies the wrapper's reader for rule to the current item; false when the reader refuses.
  bool read_value(const ELEMENT_DESC& rule, std::string& text);
  // Why the reader for rule refused the element whose start tag ended at offset.
  std::string refusal(const ELEMENT_DESC& rule, long offset) const;
  // After a refused element: keeps its name (and those of elements the reader entered) open,
  // unless the reader consumed its end tag.
  void keep_open(const std::string& name, long body, std::vector<std::string>& open_names) const;
  std::string unknown_element(const ELEMENT_LEVEL& level, const std::string& tag) const;
  void report_end_of_input(const ELEMENT_LEVEL& level, int open_line);

  void check_job_desc(int open_line);
  void check_task(int open_line);
  void check_unzip_input(int open_line);
  void check_zip_output(int open_line);
  // confine_check.cc
  void check_confine(int open_line, bool empty_form);
  void check_allow_write(const CHILD_SEEN& child);
  void check_pattern(const CHILD_SEEN& pattern);
  void check_after_job_desc();
  void check_job(int job_line);
  // With --slot: what the wrapper would do with the slot's checkpoint file.
  void check_slot_checkpoint(int job_line, int ordinary);

  // task_check.cc
  TASK parse_task_record(long body_start);
  void check_task_record(const TASK_SEEN& seen, const TASK& task);
  void check_macros(const TASK_SEEN& seen, const TASK& task);
  void check_task_files(const TASK_SEEN& seen, const TASK& task);
  void check_application_file(const CHILD_SEEN& app, const TASK& task);
  void check_task_names(const TASK_SEEN& seen, const TASK& task);

  // slot_files.cc
  bool file_checks() const;
  FILE_LOOKUP look_up(const std::string& logical) const;
  FILE_LOOKUP look_up_application(const std::string& application) const;
  std::string slot_path(const std::string& name) const;
  // True when --slot names a slot in which the wrapper has run: its checkpoint file is there.
  bool slot_has_run() const;
  // Adds the members of an input archive found at path; false when it cannot be listed (error
  // says why).
  bool add_archive_members(const std::string& archive, const std::string& path, std::string& error);
  const MEMBER_SEEN* brought_file(const std::string& name) const;
  bool brought_directory(const std::string& name) const;

  std::string path_;
  const JOB_SOURCE& source_;
  FILE* stream_;
  const JOB_CHECK_OPTIONS& options_;
  const JOB_MACRO_VALUES& values_;
  std::vector<JOB_FINDING>& findings_;
  TEXT_IO text_io_;
  XML_READER xp_;
  long start_ = 0;             // offset where the current item starts
  long end_ = 0;               // offset after what the scanner has read
  int line_ = 0;               // line of the current item
  bool end_reported_ = false;  // why the input ended was told once

  std::vector<TASK_SEEN> tasks_seen_;
  std::vector<TASK> tasks_;  // the wrapper's records of the tasks that parsed, in order
  int zip_output_line_ = 0;  // of the first <zip_output>; 0 when there is none
  int confine_line_ = 0;     // of the first <confine>; 0 when there is none
  int pattern_count_ = 0;
  std::vector<CHILD_SEEN> output_archives_;
  // What the input archives bring, by name relative to the slot; a later archive's member
  // replaces an earlier one's, as its file does when unpacked.
  std::map<std::string, MEMBER_SEEN> archive_members_;
};
