// load_job_file on arbitrary job.xml bytes. Each input is written as "job.xml" into the
// process's own scratch directory (mkdtemp, made once), read from there as the working
// directory; then the job record is reset (JOB::reset), so no input sees what an earlier one
// left.
//
// One kind of input is passed over, because the wrapper's answer to it is deliberate and would
// stall the fuzzing process rather than show a fault: a first line holding "<soft_link>":
// job.xml then names another file, which could be a device such as /dev/stdin or a missing path
// opened with retry pauses (soft-link parsing has its own target).
//
// The messages are caught: at most 100 about unexpected items, the line that counts the others
// and one per task whose fraction-done name is refused; a <filename> pattern that does not
// compile ends the reading with the compiler's lines and "re_comp_w() failed".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/support/check.h"
#include "fuzz/support/log_capture.h"
#include "fuzz/support/scratch_dir.h"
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
  if (first_line_is_soft_link(text)) return -1;
  const FUZZ_SCRATCH& s = fuzz_scratch();
  fuzz_write_file(s.scratch + "/job.xml", data, size);
  fuzz_enter_scratch();
  int rc = 0;
  const std::string log = fuzz_capture_stderr([&] { rc = load_job_file(job, driver_task_macros(job)); });
  fuzz_leave_scratch();
  FUZZ_REQUIRE(rc == 0 || rc == -112 || rc == OUTPUT_PATTERN_REFUSED);
  if (rc == OUTPUT_PATTERN_REFUSED) {
    FUZZ_REQUIRE(log.find("re_comp_w() failed: ") != std::string::npos);
  } else {
    FUZZ_REQUIRE(fuzz_count_lines(log) <=
                 static_cast<size_t>(XML_REPORTS_PRINTED) + 1 + job.tasks.size() + job.daemons.size());
  }
  for (const TASK& t : job.tasks) FUZZ_REQUIRE(!t.daemon);
  for (const TASK& t : job.daemons) FUZZ_REQUIRE(t.daemon);
  job.reset();
  std::strcpy(job.init_data.project_dir, kProjectDir);
  fuzz_clear_dir(s.scratch);
  return 0;
}
