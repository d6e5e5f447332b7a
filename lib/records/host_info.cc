// The host description's table, reader and writers. The reader offers every item, text included,
// to the table, and reads over the values it already holds; the writer encodes the texts that come
// from the operating system and the user.
#include "lib/records/host_info.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/records/record_fields.h"
#include "lib/text/text_helpers.h"

namespace {

using F = RECORD_FIELD<HOST_INFO>;

// The parts of the element: the benchmark results (all a benchmarks-only read takes), the network
// identity and the coprocessors (written only when asked for).
constexpr unsigned kBenchmarks = 2;
constexpr unsigned kNet = 4;
constexpr unsigned kCoprocs = 8;

int read_coprocs(XML_READER& xp, HOST_INFO& h) {
  h.coprocs.parse(xp);
  return 0;
}

void write_coprocs(TEXT_IO& out, const HOST_INFO& h) { h.coprocs.write(out, false); }

// One "opencl_cpu_prop" element. An element that fails leaves its entry to the next one; with
// all four entries taken the element is read into a scratch record and dropped.
int read_opencl_cpu_prop(XML_READER& xp, HOST_INFO& h) {
  if (h.opencl_cpu_prop_count >= HOST_MAX_OPENCL_CPU_PROPS) {
    OPENCL_CPU_PROP scratch;
    scratch.parse(xp);
    return 0;
  }
  if (h.opencl_cpu_prop[h.opencl_cpu_prop_count].parse(xp) == 0) h.opencl_cpu_prop_count++;
  return 0;
}

void write_opencl_cpu_props(TEXT_IO& out, const HOST_INFO& h) {
  int n = h.opencl_cpu_prop_count < HOST_MAX_OPENCL_CPU_PROPS ? h.opencl_cpu_prop_count
                                                              : HOST_MAX_OPENCL_CPU_PROPS;
  for (int i = 0; i < n; i++) h.opencl_cpu_prop[i].write(out);
}

// Benchmark results are speeds, so a negative one (a sign error of the benchmark's report) is
// taken as its magnitude. The encoded texts are cut where the canonical element cuts them: the
// vendor at 265 bytes, not 256, the features at 1024.
const F kFields[] = {
    F::of<&HOST_INFO::timezone>("timezone"),
    F::of<&HOST_INFO::domain_name>("domain_name").in_part(kNet),
    F::of<&HOST_INFO::ip_addr>("ip_addr").in_part(kNet),
    F::of<&HOST_INFO::host_cpid>("host_cpid").in_part(kBenchmarks),
    F::of<&HOST_INFO::p_ncpus>("p_ncpus"),
    F::of<&HOST_INFO::p_vendor>("p_vendor").encoded(265),
    F::of<&HOST_INFO::p_model>("p_model").encoded(256),
    F::of<&HOST_INFO::p_features>("p_features").with_rule(FIELD_RULE::lower_case).encoded(1024),
    F::of<&HOST_INFO::p_fpops>("p_fpops").with_rule(FIELD_RULE::magnitude).in_part(kBenchmarks),
    F::of<&HOST_INFO::p_iops>("p_iops").with_rule(FIELD_RULE::magnitude).in_part(kBenchmarks),
    F::of<&HOST_INFO::p_membw>("p_membw").with_rule(FIELD_RULE::magnitude).in_part(kBenchmarks),
    F::of<&HOST_INFO::p_calculated>("p_calculated").in_part(kBenchmarks),
    F::of<&HOST_INFO::p_vm_extensions_disabled>("p_vm_extensions_disabled").in_part(kBenchmarks),
    F::of<&HOST_INFO::m_nbytes>("m_nbytes"),
    F::of<&HOST_INFO::m_cache>("m_cache"),
    F::of<&HOST_INFO::m_swap>("m_swap"),
    F::of<&HOST_INFO::d_total>("d_total"),
    F::of<&HOST_INFO::d_free>("d_free"),
    F::of<&HOST_INFO::os_name>("os_name").encoded(256),
    F::of<&HOST_INFO::os_version>("os_version").encoded(256),
    F::of<&HOST_INFO::product_name>("product_name")
        .encoded(256)
        .with_form(FIELD_FORM_IF_SET | FIELD_FORM_NOT_READ),
    F::of<&HOST_INFO::mac_address>("mac_address").with_form(FIELD_FORM_IF_SET | FIELD_FORM_NOT_READ),
    F::of<&HOST_INFO::virtualbox_version>("virtualbox_version").encoded(256).with_form(FIELD_FORM_IF_SET),
    F::nested("coprocs", read_coprocs, write_coprocs).in_part(kCoprocs),
    F::nested("opencl_cpu_prop", read_opencl_cpu_prop, write_opencl_cpu_props),
};

// The separate "cpu_benchmarks" element, read line by line: the three results, their time and
// the cache size.
const F kBenchmarkFields[] = {
    F::of<&HOST_INFO::p_fpops>("p_fpops"), F::of<&HOST_INFO::p_iops>("p_iops"),
    F::of<&HOST_INFO::p_membw>("p_membw"), F::of<&HOST_INFO::p_calculated>("p_calculated"),
    F::of<&HOST_INFO::m_cache>("m_cache"),
};

// Reads the number of <name>N</name> on a line of the benchmark element.
bool line_value(const char* line, const char* name, double& value) {
  char tag[64];
  snprintf(tag, sizeof tag, "<%s>", name);
  char text[256];
  if (!extract_tag_text(line, tag, text, sizeof text)) return false;
  value = strtod(text, nullptr);
  return true;
}

}  // namespace

FIELD_TABLE<HOST_INFO> HOST_INFO::fields() { return table_of(kFields); }

HOST_INFO::HOST_INFO() { clear(); }

void HOST_INFO::clear() {
  timezone = 0;
  memset(domain_name, 0, sizeof domain_name);
  memset(ip_addr, 0, sizeof ip_addr);
  memset(host_cpid, 0, sizeof host_cpid);
  p_ncpus = 0;
  memset(p_vendor, 0, sizeof p_vendor);
  memset(p_model, 0, sizeof p_model);
  memset(p_features, 0, sizeof p_features);
  p_fpops = p_iops = p_membw = p_calculated = 0;
  p_vm_extensions_disabled = false;
  m_nbytes = m_cache = m_swap = 0;
  d_total = d_free = 0;
  memset(os_name, 0, sizeof os_name);
  memset(os_version, 0, sizeof os_version);
  memset(product_name, 0, sizeof product_name);
  memset(mac_address, 0, sizeof mac_address);
  memset(virtualbox_version, 0, sizeof virtualbox_version);
  opencl_cpu_prop_count = 0;
}

int HOST_INFO::parse(XML_READER& xp, bool benchmarks_only) {
  unsigned parts = benchmarks_only ? kBenchmarks : FIELD_PARTS_ALL;
  while (!xp.next_tag()) {
    if (xp.tag_is("/host_info")) return 0;
    read_fields(xp, kFields, *this, parts);
  }
  return ERR_XML_PARSE;
}

int HOST_INFO::write(TEXT_IO& out, bool with_net, bool with_coprocs) const {
  out.printf("<host_info>\n");
  unsigned parts = FIELD_PART_MAIN | kBenchmarks | (with_net ? kNet : 0) | (with_coprocs ? kCoprocs : 0);
  write_fields(out, "    ", kFields, *this, parts);
  out.printf("</host_info>\n");
  return 0;
}

int HOST_INFO::write_benchmarks(FILE* out) const {
  TEXT_IO text;
  text.init_file(out);
  text.printf("<cpu_benchmarks>\n");
  write_fields(text, "    ", kBenchmarkFields, *this);
  text.printf("</cpu_benchmarks>\n");
  return 0;
}

int HOST_INFO::parse_benchmarks(FILE* in) {
  char line[1024];
  while (fgets(line, sizeof line, in)) {
    if (strstr(line, "</cpu_benchmarks>")) return 0;
    // Every row of the element is a real number.
    for (const F& f : kBenchmarkFields) {
      if (line_value(line, f.name, *static_cast<double*>(f.at(*this)))) break;
    }
  }
  return ERR_XML_PARSE;
}
