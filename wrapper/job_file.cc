// Reading of job.xml.
#include "wrapper/job_file.h"

#include <cstdio>
#include <string>

#include "lib/file_services.h"
#include "lib/log_prefix.h"
#include "lib/soft_link.h"
#include "lib/text_io.h"
#include "lib/xml_reader.h"
#include "wrapper/archive_stages.h"
#include "wrapper/driver_state.h"

namespace {

// The loop over job_desc's children; the caller owns the stream.
int parse_job_desc(XML_READER& xp) {
  char prefix[256];
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      std::fprintf(stderr, "%s unexpected text in job.xml: %s\n",
                   vorna_log_prefix(prefix, sizeof prefix), xp.item);
      continue;
    }
    if (xp.tag_is("/job_desc")) return 0;
    if (xp.tag_is("task")) {
      TASK task;
      if (task.parse(xp) == 0) (task.daemon ? job_daemons : job_tasks).push_back(task);
      continue;
    }
    // The archive elements have readers of their own; a cut-short one ends the loop below.
    if (xp.tag_is("unzip_input")) {
      read_unzip_input_element(xp);
      continue;
    }
    if (xp.tag_is("zip_output")) {
      read_zip_output_element(xp);
      continue;
    }
    if (xp.element_bool("enable_graphics_support", graphics_enabled)) continue;
    // An unknown element is not skipped: its text and end tag are reported as they come.
    std::fprintf(stderr, "%s unexpected tag in job.xml: %s\n",
                 vorna_log_prefix(prefix, sizeof prefix), xp.item);
  }
  return -112;
}

}  // namespace

int load_job_file() {
  std::string path;
  vorna_physical_name("job.xml", path);
  FILE* f = vorna_open_file(path.c_str(), "r");
  if (!f) {
    char prefix[256];
    std::fprintf(stderr, "%s can't open job file %s\n", vorna_log_prefix(prefix, sizeof prefix),
                 path.c_str());
    return -108;
  }
  TEXT_IO tio;
  tio.init_file(f);
  XML_READER xp(tio);
  int retval = xp.open_document("job_desc") ? parse_job_desc(xp) : -112;
  std::fclose(f);
  return retval;
}
