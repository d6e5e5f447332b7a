// The job's archive stages: input archives named by <unzip_input> are unpacked into the slot
// before the runtime starts; after the last task the files that match the <zip_output> patterns,
// and were not in the slot at the job's first start, are packed into one output archive.
// Failures print their message and return 1 (OUTPUT_PATTERN_REFUSED for a pattern): the job then
// ends with exit status 1, never through the finish file (wrapper/job_end.h).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/regexp/regexp.h"
#include "wrapper/job_elements.h"
#include "zip/zip_engine.h"

// A compiled pattern owns its one malloc block.
struct REGEX_PROGRAM_FREE {
  void operator()(REGEX_PROGRAM* program) const { std::free(program); }
};
using REGEX_PROGRAM_PTR = std::unique_ptr<REGEX_PROGRAM, REGEX_PROGRAM_FREE>;

// An output pattern: its text as job.xml gives it (for the log) and its compiled program.
struct OUTPUT_PATTERN {
  std::string text;
  REGEX_PROGRAM_PTR program;
};

// The job's archive settings (JOB::archives), filled while job.xml is read and never changed
// afterwards.
struct JOB_ARCHIVES {
  std::vector<std::string> input_archive_names;      // logical names, in document order
  std::string output_archive_name;                   // logical name; empty: no output archive
  std::vector<OUTPUT_PATTERN> output_name_patterns;  // the <filename> patterns
};

struct JOB;

// Read the rest of an <unzip_input> / <zip_output> element whose start tag was just read.
// 0 at the element's end tag; ERR_XML_PARSE at the end of input. Unexpected items are logged
// and passed over. A <filename> pattern that does not compile returns OUTPUT_PATTERN_REFUSED after
// the regular-expression compiler's line and "re_comp_w() failed: %d". An output
// archive name outside the slot (absolute, or with a ".." component), or one whose soft-link
// file leads outside the slot and the project directory, is logged and returns ERR_XML_PARSE at
// once: the job file is refused.
// The project directory is the one of job.init_data.
constexpr int OUTPUT_PATTERN_REFUSED = 1;
int read_unzip_input_element(XML_READER& parser, JOB& job);
int read_zip_output_element(XML_READER& parser, JOB& job);

// The children of the archive elements as their readers take them, one element at a time.
struct UNZIP_INPUT_ELEMENT {
  std::vector<std::string> zipfilename;
};
struct ZIP_OUTPUT_ELEMENT {
  std::string zipfilename;
  std::vector<std::string> filename;  // the patterns, 255 bytes at most each
};
const ELEMENT_TABLE<UNZIP_INPUT_ELEMENT>& unzip_input_elements();
const ELEMENT_TABLE<ZIP_OUTPUT_ELEMENT>& zip_output_elements();

// Unpacks each input archive that is present and deletes its name, so a restart skips it; a
// name outside the slot (a project's shared file) is unpacked but kept. An archive that the
// engine refuses ends the unpacking, after the engine's line and "vorna_unzip() error: %d",
// with 1 (0 when all went well): one holding a member named as one of the
// wrapper's own files (wrapper/slot_files.h, the output archive's name too), or, when the init
// data gives a disk budget (rsc_disk_bound > 0), one whose members take more than what the
// archives unpacked before it left of the budget (zip/unzip_engine.h says how members are
// charged).
int unpack_input_archives(const JOB& job);

// Writes initial_file_list, the names the slot holds now, unless it is already there (a later
// start of the same job must not list earlier tasks' outputs). The list starts with the line
// "/escaped"; then one name a line, exactly as listed, with "\\", "\n" and "\r" standing for a
// backslash, a newline and a carriage return. Its temporary is created exclusively after a stale
// one (or a link of its name) is removed. 0; 1 after "can't create initial_file_list_temp" or
// "vorna_rename() error: %d" when it cannot be written or moved into place.
int record_initial_file_list();

// The names of initial_file_list, each exactly as recorded; a list of the older form (no
// "/escaped" line, no escapes) is read a name a line, trimmed. Empty when it cannot be opened.
void load_initial_file_list(std::vector<std::string>& list);

// The slot's regular files (links to them followed) that match a pattern and were not there at
// the first start, in listing order; init_data.xml and the output archive's temporary never.
// Each goes into the request as its resolved path, stored under its name in the slot, with its
// device and inode, so that it is packed only when it is still that file. One whose resolved
// path lies outside the slot and the project directory (a link to a file elsewhere) is left out
// with the line "output %s left out: it leads outside the slot and the project directory".
// matches, when given, gets one count per pattern: the selected files that pattern matches.
void select_output_files(const JOB& job, ZIP_PACK_REQUEST& request, std::vector<size_t>* matches = nullptr);

// Packs the selected files into the temporary "wrapper_output_archive.tmp" (a stale one is
// removed, the new one created exclusively) and moves it onto the output archive's physical
// path. Does nothing (0) without an output archive, or when the archive is already in place.
// 1 after its message when the packing or the move fails ("vorna_zip() failed: %d" after the
// engine's lines, "failed to rename ...", or the line of a path that leads outside).
int pack_output_archive(const JOB& job);
