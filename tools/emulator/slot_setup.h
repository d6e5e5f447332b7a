// Preparing a slot directory the way the client does before it starts a job: the job folder's
// files go into a project directory and the slot gets a soft-link file for each of them (or a
// copy, for the files a task opens by name itself), and the client's init data file
// "init_data.xml" tells the wrapper where the project directory, the message area, the client
// and its earlier CPU time are.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The fields of "init_data.xml" that the emulator sets; the wrapper reads every other one as empty.
struct CLIENT_INIT_DATA {
  std::string project_dir;  // absolute
  std::string wu_name;      // also gives result_name ("<wu_name>_0")
  int shm_key = -1;         // the segment's key, or -1 for the mapped file
  int slot = 0;
  int client_pid = 0;      // 0: the wrapper watches the heartbeat instead
  double wu_cpu_time = 0;  // CPU seconds of earlier runs
  double checkpoint_period = 300;
  double fraction_done_start = 0;
  double fraction_done_end = 1;
  int gpu_device_num = -1;  // -1: no GPU
};

// The document, one element per line; texts entity-encoded as the wrapper's reader expects.
std::string format_init_data(const CLIENT_INIT_DATA& data);

// Writes slot_dir/"init_data.xml" (mode 0644) through a temporary file, so the wrapper never
// reads half of it. 0; -108 when it cannot be written.
int write_init_data(const std::string& slot_dir, const CLIENT_INIT_DATA& data);

// The one-line soft-link file naming `physical`.
std::string soft_link_text(const std::string& physical);

struct SLOT_SETUP {
  std::string job_dir;                  // the job author's folder: job.xml, task programs, input files
  std::string slot_dir;                 // created when missing; an existing slot is reused (a restart)
  std::string project_dir;              // created when missing
  std::vector<std::string> copy_names;  // put into the slot as copies instead of soft links
  // Further logical names: (name, job folder file) gives the slot a soft-link file `name`
  // naming that file's project copy, for a job.xml whose names differ from the file names.
  // prepare_slot adds those of the job folder's kJobLinksFile that these do not name.
  std::vector<std::pair<std::string, std::string>> links;
  // The slot's job.xml is a copy with <confine/> added (job_with_confine), so the job runs
  // confined whatever the job folder's file says.
  bool confine = false;

  // Set by prepare_slot.
  bool restart = false;          // the slot holds an earlier run's init_data.xml
  bool finished_before = false;  // ... and the finish file of its job
  std::string finish_text;       // that finish file
};

// The job folder's list of further logical names, read by the emulator (and the job-file
// checker) so that a job whose names differ from its file names runs without --link options:
// one `NAME=FILE` per line, as for --link; empty lines and lines starting with '#' are skipped.
// It is the emulator's, not the job's: it is neither copied nor linked into the slot.
extern const char kJobLinksFile[];

// Reads job_dir/kJobLinksFile into links (appended in file order). 0 when read, or when the
// folder has no such file; -108 when it cannot be read; -178 for a line that is not NAME=FILE
// with both parts non-empty. `error` names the file and the line.
int read_job_links(const std::string& job_dir, std::vector<std::pair<std::string, std::string>>& links,
                   std::string& error);

// A slot that holds "init_data.xml" has been run before: starting the wrapper there again is a
// restart, and the slot stays as the wrapper left it (its job files are not written again: the
// wrapper deletes an input archive once it is unpacked, and a task may have changed its input).
bool slot_was_run_before(const std::string& slot_dir);

// First run: copies every regular file of job_dir (links followed, subdirectories skipped, the
// links file read instead) into
// the project directory with its mode, then writes in the slot a soft-link file naming that copy,
// or a copy for the names in copy_names. Each slot file is replaced whole, never written through
// a link. Restart (slot_was_run_before): writes nothing of the job and reads no job folder; when
// the finish file is there, sets finished_before and finish_text and changes nothing at all.
// With confine, job.xml goes into the slot as a copy with the element added.
// Either way it then removes the finish and temporary-exit files an earlier run left in the
// slot, so what the run leaves is its own. Makes slot_dir and project_dir absolute.
// 0; -192 when a directory cannot be made; -111 when job_dir cannot be read; -108 when a file
// cannot be copied or written; -178 for a job file named like a file of the client, a bad line
// of the links file
// ("init_data.xml", "vorna_*"), a copy or link file that is not in job_dir, or a link name that
// is not a plain name or is one of the client's. `error` says which.
int prepare_slot(SLOT_SETUP& setup, std::string& error);

// job_xml with "<confine/>" on a line of its own after the job_desc start tag; unchanged when it
// holds a confine element already, or no job_desc start tag.
std::string job_with_confine(const std::string& job_xml);

// Writes contents to path through a temporary sibling renamed over it, with the given mode.
// 0; -108 on failure (the temporary is removed).
int replace_file(const std::string& path, const std::string& contents, int mode);

// Makes path absolute against the working directory (no link resolution).
std::string absolute_path(const std::string& path);
