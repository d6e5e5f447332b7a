// The init data record: its table, which drives the reader (a loop over the scanner's items) and
// the writer of the canonical form, and the clear. The nested host, proxy and preference records
// and the file list are rows of the table with readers and writers of their own.
#include "lib/records/app_init_data.h"

#include "lib/base/error_codes.h"
#include "lib/base/log_prefix.h"
#include "lib/base/time_util.h"
#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

namespace {

using F = RECORD_FIELD<APP_INIT_DATA>;

int read_host_info(XML_READER& xp, APP_INIT_DATA& aid) {
  // A damaged host description costs only its own fields; the rest of the file is still read.
  aid.host_info.parse(xp, false);
  return 0;
}

void write_host_info(TEXT_IO& out, const APP_INIT_DATA& aid) { aid.host_info.write(out, true, true); }

int read_proxy_info(XML_READER& xp, APP_INIT_DATA& aid) {
  aid.proxy_info.parse(xp);
  return 0;
}

void write_proxy_info(TEXT_IO& out, const APP_INIT_DATA& aid) { aid.proxy_info.write(out); }

int read_global_preferences(XML_READER& xp, APP_INIT_DATA& aid) {
  bool found_venue;
  PREFS_MASK mask;
  return aid.global_preferences.parse(xp, "", found_venue, mask);
}

void write_global_preferences(TEXT_IO& out, const APP_INIT_DATA& aid) { aid.global_preferences.write(out); }

// Written for the application, never read back: the list is the client's, not the file's.
void write_app_files(TEXT_IO& out, const APP_INIT_DATA& aid) {
  for (const std::string& name : aid.app_file_list) {
    out.printf("<app_file>%s</app_file>\n", name.c_str());
  }
}

// The user and team names: the client encodes them once more than the element needs, so a second
// decoding gives the names themselves; written encoded once.
constexpr F name_field(F f) {
  return f.with_rule(FIELD_RULE::decoded_twice).encoded().with_form(FIELD_FORM_IF_SET);
}

const F kFields[] = {
    F::of<&APP_INIT_DATA::major_version>("major_version"),
    F::of<&APP_INIT_DATA::minor_version>("minor_version"),
    F::of<&APP_INIT_DATA::release>("release"),
    F::of<&APP_INIT_DATA::app_version>("app_version"),
    F::of<&APP_INIT_DATA::userid>("userid"),
    F::of<&APP_INIT_DATA::teamid>("teamid"),
    F::of<&APP_INIT_DATA::hostid>("hostid"),
    F::of<&APP_INIT_DATA::app_name>("app_name").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::symstore>("symstore").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::acct_mgr_url>("acct_mgr_url").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::project_preferences>("project_preferences").with_form(FIELD_FORM_IF_SET),
    name_field(F::of<&APP_INIT_DATA::team_name>("team_name")),
    name_field(F::of<&APP_INIT_DATA::user_name>("user_name")),
    F::of<&APP_INIT_DATA::project_dir>("project_dir").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::vorna_dir>("vorna_dir").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::authenticator>("authenticator")
        .with_rule(FIELD_RULE::credential)
        .with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::wu_name>("wu_name").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::result_name>("result_name").with_form(FIELD_FORM_IF_SET),
    F::of<&APP_INIT_DATA::shm_key>("shm_key"),
    F::of<&APP_INIT_DATA::slot>("slot"),
    F::of<&APP_INIT_DATA::client_pid>("client_pid"),
    F::of<&APP_INIT_DATA::wu_cpu_time>("wu_cpu_time"),
    F::of<&APP_INIT_DATA::starting_elapsed_time>("starting_elapsed_time"),
    F::of<&APP_INIT_DATA::using_sandbox>("using_sandbox"),
    F::of<&APP_INIT_DATA::vm_extensions_disabled>("vm_extensions_disabled"),
    F::of<&APP_INIT_DATA::user_total_credit>("user_total_credit"),
    F::of<&APP_INIT_DATA::user_expavg_credit>("user_expavg_credit"),
    F::of<&APP_INIT_DATA::host_total_credit>("host_total_credit"),
    F::of<&APP_INIT_DATA::host_expavg_credit>("host_expavg_credit"),
    F::of<&APP_INIT_DATA::resource_share_fraction>("resource_share_fraction"),
    F::of<&APP_INIT_DATA::checkpoint_period>("checkpoint_period"),
    F::of<&APP_INIT_DATA::fraction_done_start>("fraction_done_start"),
    F::of<&APP_INIT_DATA::fraction_done_end>("fraction_done_end"),
    F::of<&APP_INIT_DATA::gpu_type>("gpu_type"),
    F::of<&APP_INIT_DATA::gpu_device_num>("gpu_device_num"),
    F::of<&APP_INIT_DATA::gpu_opencl_dev_index>("gpu_opencl_dev_index"),
    F::of<&APP_INIT_DATA::gpu_usage>("gpu_usage"),
    F::of<&APP_INIT_DATA::ncpus>("ncpus"),
    F::of<&APP_INIT_DATA::rsc_fpops_est>("rsc_fpops_est"),
    F::of<&APP_INIT_DATA::rsc_fpops_bound>("rsc_fpops_bound"),
    F::of<&APP_INIT_DATA::rsc_memory_bound>("rsc_memory_bound"),
    F::of<&APP_INIT_DATA::rsc_disk_bound>("rsc_disk_bound"),
    F::of<&APP_INIT_DATA::computation_deadline>("computation_deadline"),
    F::of<&APP_INIT_DATA::vbox_window>("vbox_window"),
    F::nested("host_info", read_host_info, write_host_info),
    F::nested("proxy_info", read_proxy_info, write_proxy_info),
    F::nested("global_preferences", read_global_preferences, write_global_preferences),
    F::nested("app_file", nullptr, write_app_files),
};

// The loop over the root's children, after the root's start tag.
int parse_init_data_children(XML_READER& xp, APP_INIT_DATA& aid) {
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      // The reader keeps text inside an authenticator or a proxy password element out of it.
      if (xp.may_report()) {
        fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", vorna_time_text(time_now()),
                log_safe_text(xp.item).c_str());
      }
      continue;
    }
    if (xp.tag_is("/app_init_data")) return 0;
    // A field whose element does not read keeps its value; the element is consumed.
    FIELD_READ got = read_fields(xp, kFields, aid);
    if (got.result) return got.result;
    if (got.outcome != FIELD_OUTCOME::other) continue;
    xp.skip_element(xp.item, false, "parse_init_data_file");
  }
  if (!xp.reports.quiet) {
    fprintf(stderr, "%s: parse_init_data_file: no end tag\n", vorna_time_text(time_now()));
  }
  return ERR_XML_PARSE;
}

}  // namespace

FIELD_TABLE<APP_INIT_DATA> APP_INIT_DATA::fields() { return table_of(kFields); }

APP_INIT_DATA::APP_INIT_DATA() { clear(); }

void APP_INIT_DATA::clear() {
  major_version = minor_version = release = app_version = 0;
  app_name[0] = symstore[0] = acct_mgr_url[0] = 0;
  project_preferences.clear();
  userid = teamid = hostid = 0;
  user_name[0] = team_name[0] = project_dir[0] = vorna_dir[0] = 0;
  wu_name[0] = result_name[0] = authenticator[0] = 0;
  slot = client_pid = 0;
  user_total_credit = user_expavg_credit = 0;
  host_total_credit = host_expavg_credit = 0;
  resource_share_fraction = 0;
  // The host's coprocessors are left as they are: only a host_info element replaces them.
  host_info.clear();
  proxy_info.clear();
  global_preferences.set_defaults();
  starting_elapsed_time = 0;
  using_sandbox = vm_extensions_disabled = false;
  rsc_fpops_est = rsc_fpops_bound = rsc_memory_bound = rsc_disk_bound = 0;
  computation_deadline = 0;
  fraction_done_start = fraction_done_end = 0;
  gpu_type[0] = 0;
  gpu_device_num = -1;
  gpu_opencl_dev_index = -1;
  gpu_usage = ncpus = 0;
  vbox_window = false;
  checkpoint_period = 0;
  shm_key = 0;
  wu_cpu_time = 0;
}

int parse_init_data_file(FILE* f, APP_INIT_DATA& aid, bool quiet) {
  TEXT_IO tio;
  tio.init_file(f);
  XML_READER xp(tio);
  xp.reports.quiet = quiet;
  if (!xp.open_document("app_init_data")) {
    if (!quiet) fprintf(stderr, "%s: no start tag in app init data\n", vorna_time_text(time_now()));
    return ERR_XML_PARSE;
  }
  aid.clear();
  aid.fraction_done_start = 0;
  aid.fraction_done_end = 1.0;

  int retval = parse_init_data_children(xp, aid);
  if (xp.reports.passed_over > 0) {
    char prefix[128];
    snprintf(prefix, sizeof prefix, "%s:", vorna_time_text(time_now()));
    xp.report_passed_over(prefix, "init_data.xml");
  }
  return retval;
}

int store_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
  TEXT_IO out;
  out.init_file(f);
  out.printf("<app_init_data>\n");
  write_fields(out, "", kFields, aid);
  out.printf("</app_init_data>\n");
  return 0;
}
