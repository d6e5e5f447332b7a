// The job description "job.xml": one job_desc element holding task elements, the archive
// elements and enable_graphics_support.
#pragma once

// Resolves "job.xml" through its soft link and reads it into job_tasks, job_daemons and
// graphics_enabled (task elements whose parse fails are dropped). Unexpected items are logged
// and passed over. 0 at "</job_desc>"; -108 when the file cannot be opened (logged); -112 when
// the first element is not job_desc or the input ends before its end tag.
int load_job_file();
