// load_job_file on arbitrary job.xml bytes. Each input is written as "job.xml" into the
// process's own scratch directory (mkdtemp, made once), read from there as the working
// directory; then the driver's job state (task lists, archive settings, graphics flag) is
// emptied again, so no input sees what an earlier one left.
//
// Two kinds of input are passed over, because the wrapper's answer to them is deliberate and
// would end or stall the fuzzing process rather than show a fault:
// - a first line holding "<soft_link>": job.xml then names another file, which could be a
//   device such as /dev/stdin or a missing path opened with retry pauses (soft-link parsing has
//   its own target);
// - a <filename> output pattern that does not compile: the wrapper ends with exit(1).
//
// The messages are caught: at most 100 about unexpected items, the line that counts the others
// and one per task whose fraction-done name is refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/log_capture.h"
#include "fuzz/support/scratch_dir.h"
#include "lib/regexp/regexp.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "wrapper/archive_stages.h"
#include "wrapper/driver_state.h"
#include "wrapper/job_file.h"

namespace {

bool first_line_is_soft_link(const std::string& text) {
  std::string first = text.substr(0, 511);
  size_t newline = first.find('\n');
  if (newline != std::string::npos) first.resize(newline);
  return first.find("<soft_link>") != std::string::npos;
}

// True when a filename element starting at any '<', read as the zip_output reader reads it (a
// 256-byte text), would not compile. Starting at every '<' covers each tag the job parser could
// meet, whatever the elements around it, because the scanner's items depend only on where they
// start.
bool has_uncompilable_pattern(const std::string& text) {
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    // Read as the job parser reads: from a stream, where a byte 0xFF is a character (from
    // memory it would end the text).
    FILE* f = fmemopen(const_cast<char*>(text.data()) + at, text.size() - at, "r");
    FUZZ_REQUIRE(f != nullptr);
    TEXT_IO tio;
    tio.init_file(f);
    XML_READER xp(tio);
    char pattern[256];
    const bool found = !xp.next_tag() && xp.item_is_tag && xp.tag_is("filename") &&
                       xp.element_text("filename", pattern, sizeof pattern);
    std::fclose(f);
    if (!found) continue;
    REGEX_PROGRAM* program = nullptr;
    int rc = re_comp_w(&program, pattern);
    std::free(program);
    if (rc != 0) return true;
  }
  return false;
}

// A project directory of some length, so the macro replacement grows the task texts.
const char kProjectDir[] = "/var/lib/vorna/projects/example.org_project";

JOB job;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::strcpy(job.init_data.project_dir, kProjectDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (first_line_is_soft_link(text) || has_uncompilable_pattern(text)) return -1;
  const FUZZ_SCRATCH& s = fuzz_scratch();
  fuzz_write_file(s.scratch + "/job.xml", data, size);
  fuzz_enter_scratch();
  int rc = 0;
  const std::string log = fuzz_capture_stderr([&] { rc = load_job_file(job, driver_task_macros(job)); });
  fuzz_leave_scratch();
  FUZZ_REQUIRE(rc == 0 || rc == -112);
  FUZZ_REQUIRE(fuzz_count_lines(log) <=
               static_cast<size_t>(XML_REPORTS_PRINTED) + 1 + job.tasks.size() + job.daemons.size());
  for (const TASK& t : job.tasks) FUZZ_REQUIRE(!t.daemon);
  for (const TASK& t : job.daemons) FUZZ_REQUIRE(t.daemon);
  job.reset();
  std::strcpy(job.init_data.project_dir, kProjectDir);
  fuzz_clear_dir(s.scratch);
  return 0;
}
