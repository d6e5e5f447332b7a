// APP_INIT_DATA: the init data that the client writes into the slot directory ("init_data.xml")
// before it starts the application: identities, directories, the shared-memory key, budgets, the
// checkpoint period, the assigned GPU and, nested, the host, proxy and preference records.
// parse_init_data_file reads the file; store_init_data_file writes its canonical form.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lib/records/global_prefs.h"
#include "lib/records/host_info.h"
#include "lib/records/proxy_info.h"
#include "lib/records/record_fields.h"

struct APP_INIT_DATA {
  int major_version;  // client version
  int minor_version;
  int release;
  int app_version;
  char app_name[256];
  char symstore[256];
  char acct_mgr_url[256];
  // The whole "project_preferences" element, tags included; empty when the file has none.
  std::string project_preferences;
  int userid;
  int teamid;
  int hostid;
  char user_name[256];
  char team_name[256];
  char project_dir[256];
  char vorna_dir[256];  // the client's data directory
  char wu_name[256];
  char result_name[256];
  char authenticator[256];  // a credential: never log it
  int slot;
  int client_pid;
  double user_total_credit;
  double user_expavg_credit;
  double host_total_credit;
  double host_expavg_credit;
  double resource_share_fraction;
  HOST_INFO host_info;
  PROXY_INFO proxy_info;
  GLOBAL_PREFS global_preferences;
  double starting_elapsed_time;  // seconds of earlier runs of the job
  bool using_sandbox;
  bool vm_extensions_disabled;
  double rsc_fpops_est;
  double rsc_fpops_bound;
  double rsc_memory_bound;  // bytes
  double rsc_disk_bound;    // bytes
  double computation_deadline;
  double fraction_done_start;  // range of the overall fraction done that this run covers
  double fraction_done_end;
  char gpu_type[64];
  int gpu_device_num;        // -1: no GPU assigned
  int gpu_opencl_dev_index;  // -1: none
  double gpu_usage;
  double ncpus;
  bool vbox_window;
  std::vector<std::string> app_file_list;  // not read from the file; untouched by clear
  double checkpoint_period;                // seconds
  int shm_key;                             // -1 selects the mapped file instead of a System V segment
  double wu_cpu_time;                      // CPU seconds of earlier runs of the job

  // Cleared: project_preferences empty, gpu_device_num and gpu_opencl_dev_index -1. A copy is a
  // deep copy: every member holds its own value.
  APP_INIT_DATA();

  // Sets every field to its empty value (see the constructor). Leaves app_file_list.
  void clear();
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<APP_INIT_DATA> fields();
};

// Reads "init_data.xml" from f (positioned at its start) into aid. Once the root element
// "app_init_data" is found the record is cleared and fraction_done_end set to 1; every child
// element found then sets its field. Unknown elements are skipped.
// 0 at "</app_init_data>"; -112 when the first tag is not the root (aid untouched) or the input
// ends first (fields read so far kept), each with a message on standard error; the non-zero
// result of the project_preferences reader. A byte-order mark before the root is passed over.
// Messages about unexpected items are limited to 100, then one line counts the others; nothing
// inside an authenticator or a proxy password element is ever shown. quiet: no message at all,
// for a reader whose file is read again, with messages, by another.
int parse_init_data_file(FILE* f, APP_INIT_DATA& aid, bool quiet = false);

// Writes aid to f in the canonical form, one element per line. Always 0.
int store_init_data_file(FILE* f, const APP_INIT_DATA& aid);
