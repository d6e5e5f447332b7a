// The init data record: clear and deep copy, the reader (a loop over the scanner's items, with a
// table per field type) and the writer of the canonical form. The nested host, proxy and
// preference records are handled in the three helpers at the top.
#include "lib/records/app_init_data.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/base/time_util.h"
#include "lib/text/text_helpers.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"
#include "lib/text/xml_text.h"

namespace {

// Nested records. The host's coprocessors are left as they are: only a host_info element
// replaces them.
void clear_nested_records(APP_INIT_DATA& aid) {
  aid.host_info.clear();
  aid.proxy_info.clear();
  aid.global_preferences.set_defaults();
}

// Consumes a host_info, proxy_info or global_preferences element whose start tag is the current
// item. False when the item is none of them. result is set to what the caller must return
// (non-zero ends the parse).
bool parse_nested_record(XML_READER& xp, APP_INIT_DATA& aid, int& result) {
  result = 0;
  if (xp.tag_is("host_info")) {
    // A damaged host description costs only its own fields; the rest of the file is still read.
    aid.host_info.parse(xp, false);
    return true;
  }
  if (xp.tag_is("proxy_info")) {
    aid.proxy_info.parse(xp);
    return true;
  }
  if (xp.tag_is("global_preferences")) {
    bool found_venue;
    PREFS_MASK mask;
    result = aid.global_preferences.parse(xp, "", found_venue, mask);
    return true;
  }
  return false;
}

void write_nested_records(FILE* f, const APP_INIT_DATA& aid) {
  TEXT_IO out;
  out.init_file(f);
  aid.host_info.write(out, true, true);
  aid.proxy_info.write(out);
  aid.global_preferences.write(out);
}

struct INT_FIELD {
  const char* name;
  int APP_INIT_DATA::*field;
};
struct DOUBLE_FIELD {
  const char* name;
  double APP_INIT_DATA::*field;
};
struct BOOL_FIELD {
  const char* name;
  bool APP_INIT_DATA::*field;
};
struct TEXT_FIELD {
  const char* name;
  char (APP_INIT_DATA::*field)[256];
};

const INT_FIELD kIntFields[] = {
    {"major_version", &APP_INIT_DATA::major_version},
    {"minor_version", &APP_INIT_DATA::minor_version},
    {"release", &APP_INIT_DATA::release},
    {"app_version", &APP_INIT_DATA::app_version},
    {"userid", &APP_INIT_DATA::userid},
    {"teamid", &APP_INIT_DATA::teamid},
    {"hostid", &APP_INIT_DATA::hostid},
    {"shm_key", &APP_INIT_DATA::shm_key},
    {"slot", &APP_INIT_DATA::slot},
    {"client_pid", &APP_INIT_DATA::client_pid},
    {"gpu_device_num", &APP_INIT_DATA::gpu_device_num},
    {"gpu_opencl_dev_index", &APP_INIT_DATA::gpu_opencl_dev_index},
};

const TEXT_FIELD kTextFields[] = {
    {"app_name", &APP_INIT_DATA::app_name},
    {"symstore", &APP_INIT_DATA::symstore},
    {"acct_mgr_url", &APP_INIT_DATA::acct_mgr_url},
    {"user_name", &APP_INIT_DATA::user_name},
    {"team_name", &APP_INIT_DATA::team_name},
    {"project_dir", &APP_INIT_DATA::project_dir},
    {"vorna_dir", &APP_INIT_DATA::vorna_dir},
    {"wu_name", &APP_INIT_DATA::wu_name},
    {"result_name", &APP_INIT_DATA::result_name},
};

const DOUBLE_FIELD kDoubleFields[] = {
    {"user_total_credit", &APP_INIT_DATA::user_total_credit},
    {"user_expavg_credit", &APP_INIT_DATA::user_expavg_credit},
    {"host_total_credit", &APP_INIT_DATA::host_total_credit},
    {"host_expavg_credit", &APP_INIT_DATA::host_expavg_credit},
    {"resource_share_fraction", &APP_INIT_DATA::resource_share_fraction},
    {"rsc_fpops_est", &APP_INIT_DATA::rsc_fpops_est},
    {"rsc_fpops_bound", &APP_INIT_DATA::rsc_fpops_bound},
    {"rsc_memory_bound", &APP_INIT_DATA::rsc_memory_bound},
    {"rsc_disk_bound", &APP_INIT_DATA::rsc_disk_bound},
    {"computation_deadline", &APP_INIT_DATA::computation_deadline},
    {"wu_cpu_time", &APP_INIT_DATA::wu_cpu_time},
    {"starting_elapsed_time", &APP_INIT_DATA::starting_elapsed_time},
    {"checkpoint_period", &APP_INIT_DATA::checkpoint_period},
    {"gpu_usage", &APP_INIT_DATA::gpu_usage},
    {"ncpus", &APP_INIT_DATA::ncpus},
    {"fraction_done_start", &APP_INIT_DATA::fraction_done_start},
    {"fraction_done_end", &APP_INIT_DATA::fraction_done_end},
};

const BOOL_FIELD kBoolFields[] = {
    {"using_sandbox", &APP_INIT_DATA::using_sandbox},
    {"vm_extensions_disabled", &APP_INIT_DATA::vm_extensions_disabled},
    {"vbox_window", &APP_INIT_DATA::vbox_window},
};

// Offers the current tag to the typed readers of the plain fields. True when one of them read
// it, or accepted its start tag and then failed (having consumed what it read; the field keeps
// its value).
bool read_field(XML_READER& xp, APP_INIT_DATA& aid) {
  for (const INT_FIELD& f : kIntFields) {
    if (xp.element_int(f.name, aid.*f.field) || xp.tag_is(f.name)) return true;
  }
  for (const TEXT_FIELD& f : kTextFields) {
    if (xp.element_text(f.name, aid.*f.field, sizeof(aid.*f.field))) {
      // The client encodes these two names once more than the element needs, so a second
      // decoding gives the names themselves.
      if (f.field == &APP_INIT_DATA::user_name || f.field == &APP_INIT_DATA::team_name) {
        decode_xml_entities(aid.*f.field);
      }
      return true;
    }
    if (xp.tag_is(f.name)) return true;
  }
  if (xp.element_text("gpu_type", aid.gpu_type, sizeof aid.gpu_type) || xp.tag_is("gpu_type")) {
    return true;
  }
  for (const DOUBLE_FIELD& f : kDoubleFields) {
    if (xp.element_double(f.name, aid.*f.field) || xp.tag_is(f.name)) return true;
  }
  for (const BOOL_FIELD& f : kBoolFields) {
    if (xp.element_bool(f.name, aid.*f.field) || xp.tag_is(f.name)) return true;
  }
  return false;
}

void write_text_if_set(FILE* f, const char* name, const char* text) {
  if (text[0]) fprintf(f, "<%s>%s</%s>\n", name, text, name);
}

void write_encoded_if_set(FILE* f, const char* name, const char* text) {
  if (!text[0]) return;
  char buf[2048];
  encode_xml_entities(text, buf, sizeof buf);
  fprintf(f, "<%s>%s</%s>\n", name, buf, name);
}

}  // namespace

APP_INIT_DATA::APP_INIT_DATA() : project_preferences(nullptr) { clear(); }

APP_INIT_DATA::APP_INIT_DATA(const APP_INIT_DATA& other) : APP_INIT_DATA() { *this = other; }

APP_INIT_DATA::~APP_INIT_DATA() { free(project_preferences); }

void APP_INIT_DATA::clear() {
  major_version = minor_version = release = app_version = 0;
  app_name[0] = symstore[0] = acct_mgr_url[0] = 0;
  project_preferences = nullptr;
  userid = teamid = hostid = 0;
  user_name[0] = team_name[0] = project_dir[0] = vorna_dir[0] = 0;
  wu_name[0] = result_name[0] = authenticator[0] = 0;
  slot = client_pid = 0;
  user_total_credit = user_expavg_credit = 0;
  host_total_credit = host_expavg_credit = 0;
  resource_share_fraction = 0;
  clear_nested_records(*this);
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

APP_INIT_DATA& APP_INIT_DATA::operator=(const APP_INIT_DATA& other) {
  if (this == &other) return *this;
  major_version = other.major_version;
  minor_version = other.minor_version;
  release = other.release;
  app_version = other.app_version;
  bounded_copy(app_name, other.app_name, sizeof app_name);
  bounded_copy(symstore, other.symstore, sizeof symstore);
  bounded_copy(acct_mgr_url, other.acct_mgr_url, sizeof acct_mgr_url);
  free(project_preferences);
  project_preferences = other.project_preferences ? strdup(other.project_preferences) : nullptr;
  userid = other.userid;
  teamid = other.teamid;
  hostid = other.hostid;
  bounded_copy(user_name, other.user_name, sizeof user_name);
  bounded_copy(team_name, other.team_name, sizeof team_name);
  bounded_copy(project_dir, other.project_dir, sizeof project_dir);
  bounded_copy(vorna_dir, other.vorna_dir, sizeof vorna_dir);
  bounded_copy(wu_name, other.wu_name, sizeof wu_name);
  bounded_copy(result_name, other.result_name, sizeof result_name);
  bounded_copy(authenticator, other.authenticator, sizeof authenticator);
  slot = other.slot;
  client_pid = other.client_pid;
  user_total_credit = other.user_total_credit;
  user_expavg_credit = other.user_expavg_credit;
  host_total_credit = other.host_total_credit;
  host_expavg_credit = other.host_expavg_credit;
  resource_share_fraction = other.resource_share_fraction;
  host_info = other.host_info;
  proxy_info = other.proxy_info;
  global_preferences = other.global_preferences;
  starting_elapsed_time = other.starting_elapsed_time;
  using_sandbox = other.using_sandbox;
  vm_extensions_disabled = other.vm_extensions_disabled;
  rsc_fpops_est = other.rsc_fpops_est;
  rsc_fpops_bound = other.rsc_fpops_bound;
  rsc_memory_bound = other.rsc_memory_bound;
  rsc_disk_bound = other.rsc_disk_bound;
  computation_deadline = other.computation_deadline;
  fraction_done_start = other.fraction_done_start;
  fraction_done_end = other.fraction_done_end;
  bounded_copy(gpu_type, other.gpu_type, sizeof gpu_type);
  gpu_device_num = other.gpu_device_num;
  gpu_opencl_dev_index = other.gpu_opencl_dev_index;
  gpu_usage = other.gpu_usage;
  ncpus = other.ncpus;
  vbox_window = other.vbox_window;
  app_file_list = other.app_file_list;
  checkpoint_period = other.checkpoint_period;
  shm_key = other.shm_key;
  wu_cpu_time = other.wu_cpu_time;
  return *this;
}

namespace {

// The loop over the root's children, after the root's start tag.
int parse_init_data_children(FILE* f, XML_READER& xp, APP_INIT_DATA& aid) {
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) {
      // The reader keeps text inside an authenticator or a proxy password element out of it.
      if (xp.may_report()) {
        fprintf(stderr, "%s: unexpected text in init_data.xml: %s\n", vorna_time_text(time_now()),
                xp.item);
      }
      continue;
    }
    if (xp.tag_is("/app_init_data")) return 0;
    if (xp.tag_is("project_preferences")) {
      // Kept as raw lines, read straight from the stream: the project's own format is opaque here.
      char* text = nullptr;
      int retval = read_element_alloc(f, "project_preferences", &text);
      if (retval) return retval;
      free(aid.project_preferences);
      aid.project_preferences = text;
      continue;
    }
    int nested_result;
    if (parse_nested_record(xp, aid, nested_result)) {
      if (nested_result) return nested_result;
      continue;
    }
    if (xp.tag_is("authenticator")) {
      if (!xp.element_text("authenticator", aid.authenticator, sizeof aid.authenticator)) {
        aid.authenticator[0] = 0;
      }
      continue;
    }
    if (read_field(xp, aid)) continue;
    xp.skip_element(xp.item, false, "parse_init_data_file");
  }
  if (!xp.reports.quiet) {
    fprintf(stderr, "%s: parse_init_data_file: no end tag\n", vorna_time_text(time_now()));
  }
  return ERR_XML_PARSE;
}

}  // namespace

int parse_init_data_file(FILE* f, APP_INIT_DATA& aid, bool quiet) {
  TEXT_IO tio;
  tio.init_file(f);
  XML_READER xp(tio);
  xp.reports.quiet = quiet;
  if (!xp.open_document("app_init_data")) {
    if (!quiet) fprintf(stderr, "%s: no start tag in app init data\n", vorna_time_text(time_now()));
    return ERR_XML_PARSE;
  }
  free(aid.project_preferences);
  aid.project_preferences = nullptr;
  aid.clear();
  aid.fraction_done_start = 0;
  aid.fraction_done_end = 1.0;

  int retval = parse_init_data_children(f, xp, aid);
  if (xp.reports.passed_over > 0) {
    char prefix[128];
    snprintf(prefix, sizeof prefix, "%s:", vorna_time_text(time_now()));
    xp.report_passed_over(prefix, "init_data.xml");
  }
  return retval;
}

int store_init_data_file(FILE* f, const APP_INIT_DATA& aid) {
  fprintf(f,
          "<app_init_data>\n"
          "<major_version>%d</major_version>\n"
          "<minor_version>%d</minor_version>\n"
          "<release>%d</release>\n"
          "<app_version>%d</app_version>\n"
          "<userid>%d</userid>\n"
          "<teamid>%d</teamid>\n"
          "<hostid>%d</hostid>\n",
          aid.major_version, aid.minor_version, aid.release, aid.app_version, aid.userid,
          aid.teamid, aid.hostid);
  write_text_if_set(f, "app_name", aid.app_name);
  write_text_if_set(f, "symstore", aid.symstore);
  write_text_if_set(f, "acct_mgr_url", aid.acct_mgr_url);
  if (aid.project_preferences && aid.project_preferences[0]) {
    fprintf(f, "<project_preferences>\n%s</project_preferences>\n", aid.project_preferences);
  }
  write_encoded_if_set(f, "team_name", aid.team_name);
  write_encoded_if_set(f, "user_name", aid.user_name);
  write_text_if_set(f, "project_dir", aid.project_dir);
  write_text_if_set(f, "vorna_dir", aid.vorna_dir);
  write_text_if_set(f, "authenticator", aid.authenticator);
  write_text_if_set(f, "wu_name", aid.wu_name);
  write_text_if_set(f, "result_name", aid.result_name);
  fprintf(f, "<shm_key>%d</shm_key>\n", aid.shm_key);
  fprintf(f,
          "<slot>%d</slot>\n"
          "<client_pid>%d</client_pid>\n"
          "<wu_cpu_time>%f</wu_cpu_time>\n"
          "<starting_elapsed_time>%f</starting_elapsed_time>\n"
          "<using_sandbox>%d</using_sandbox>\n"
          "<vm_extensions_disabled>%d</vm_extensions_disabled>\n"
          "<user_total_credit>%f</user_total_credit>\n"
          "<user_expavg_credit>%f</user_expavg_credit>\n"
          "<host_total_credit>%f</host_total_credit>\n"
          "<host_expavg_credit>%f</host_expavg_credit>\n"
          "<resource_share_fraction>%f</resource_share_fraction>\n"
          "<checkpoint_period>%f</checkpoint_period>\n"
          "<fraction_done_start>%f</fraction_done_start>\n"
          "<fraction_done_end>%f</fraction_done_end>\n"
          "<gpu_type>%s</gpu_type>\n"
          "<gpu_device_num>%d</gpu_device_num>\n"
          "<gpu_opencl_dev_index>%d</gpu_opencl_dev_index>\n"
          "<gpu_usage>%f</gpu_usage>\n"
          "<ncpus>%f</ncpus>\n"
          "<rsc_fpops_est>%f</rsc_fpops_est>\n"
          "<rsc_fpops_bound>%f</rsc_fpops_bound>\n"
          "<rsc_memory_bound>%f</rsc_memory_bound>\n"
          "<rsc_disk_bound>%f</rsc_disk_bound>\n"
          "<computation_deadline>%f</computation_deadline>\n"
          "<vbox_window>%d</vbox_window>\n",
          aid.slot, aid.client_pid, aid.wu_cpu_time, aid.starting_elapsed_time,
          aid.using_sandbox ? 1 : 0, aid.vm_extensions_disabled ? 1 : 0, aid.user_total_credit,
          aid.user_expavg_credit, aid.host_total_credit, aid.host_expavg_credit,
          aid.resource_share_fraction, aid.checkpoint_period, aid.fraction_done_start,
          aid.fraction_done_end, aid.gpu_type, aid.gpu_device_num, aid.gpu_opencl_dev_index,
          aid.gpu_usage, aid.ncpus, aid.rsc_fpops_est, aid.rsc_fpops_bound, aid.rsc_memory_bound,
          aid.rsc_disk_bound, aid.computation_deadline, aid.vbox_window ? 1 : 0);
  write_nested_records(f, aid);
  for (const std::string& name : aid.app_file_list) {
    fprintf(f, "<app_file>%s</app_file>\n", name.c_str());
  }
  fprintf(f, "</app_init_data>\n");
  return 0;
}
