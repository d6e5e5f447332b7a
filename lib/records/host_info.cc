// The host description's reader and writers. The reader offers every item, text included, to the
// typed readers, and reads over the values it already holds; the writer encodes the texts that
// come from the operating system and the user.
#include "lib/records/host_info.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/text/text_helpers.h"
#include "lib/text/xml_text.h"

namespace {

struct TEXT_FIELD {
  const char* name;
  char* text;
  int size;
};

struct DOUBLE_FIELD {
  const char* name;
  double* value;
};

// Benchmark results are speeds; a negative one is a sign error of the benchmark's report.
bool read_benchmark(XML_READER& xp, const char* name, double& value) {
  if (!xp.element_double(name, value)) return false;
  value = fabs(value);
  return true;
}

bool read_host_fields(XML_READER& xp, HOST_INFO& h) {
  const TEXT_FIELD texts[] = {
      {"domain_name", h.domain_name, sizeof h.domain_name},
      {"ip_addr", h.ip_addr, sizeof h.ip_addr},
      {"p_vendor", h.p_vendor, sizeof h.p_vendor},
      {"p_model", h.p_model, sizeof h.p_model},
      {"os_name", h.os_name, sizeof h.os_name},
      {"os_version", h.os_version, sizeof h.os_version},
      {"virtualbox_version", h.virtualbox_version, sizeof h.virtualbox_version},
  };
  const DOUBLE_FIELD doubles[] = {
      {"m_nbytes", &h.m_nbytes}, {"m_cache", &h.m_cache}, {"m_swap", &h.m_swap},
      {"d_total", &h.d_total},   {"d_free", &h.d_free},
  };
  if (xp.element_int("timezone", h.timezone)) return true;
  if (xp.element_int("p_ncpus", h.p_ncpus)) return true;
  for (const TEXT_FIELD& f : texts) {
    if (xp.element_text(f.name, f.text, f.size)) return true;
  }
  // A failed read (a text longer than the field) may leave part of the text in the field: that
  // part is lowered too, so the field is always in lower case.
  bool read = xp.element_text("p_features", h.p_features, sizeof h.p_features);
  if (read || xp.tag_is("p_features")) {
    for (char* p = h.p_features; *p; p++) {
      *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    return true;
  }
  for (const DOUBLE_FIELD& f : doubles) {
    if (xp.element_double(f.name, *f.value)) return true;
  }
  return false;
}

// One "opencl_cpu_prop" element. An element that fails leaves its entry to the next one; with
// all four entries taken the element is read into a scratch record and dropped.
void read_opencl_cpu_prop(XML_READER& xp, HOST_INFO& h) {
  if (h.opencl_cpu_prop_count >= HOST_MAX_OPENCL_CPU_PROPS) {
    OPENCL_CPU_PROP scratch;
    scratch.parse(xp);
    return;
  }
  if (h.opencl_cpu_prop[h.opencl_cpu_prop_count].parse(xp) == 0) h.opencl_cpu_prop_count++;
}

void write_encoded(TEXT_IO& out, const char* name, const char* text, char* buf, int size) {
  encode_xml_entities(text, buf, size);
  out.printf("    <%s>%s</%s>\n", name, buf, name);
}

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
  while (!xp.next_tag()) {
    if (xp.tag_is("/host_info")) return 0;
    if (read_benchmark(xp, "p_fpops", p_fpops)) continue;
    if (read_benchmark(xp, "p_iops", p_iops)) continue;
    if (read_benchmark(xp, "p_membw", p_membw)) continue;
    if (xp.element_double("p_calculated", p_calculated)) continue;
    if (xp.element_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
    if (xp.element_text("host_cpid", host_cpid, sizeof host_cpid)) continue;
    if (benchmarks_only) continue;
    if (read_host_fields(xp, *this)) continue;
    if (xp.tag_is("coprocs")) {
      coprocs.parse(xp);
    } else if (xp.tag_is("opencl_cpu_prop")) {
      read_opencl_cpu_prop(xp, *this);
    }
  }
  return ERR_XML_PARSE;
}

int HOST_INFO::write(TEXT_IO& out, bool with_net, bool with_coprocs) const {
  out.printf(
      "<host_info>\n"
      "    <timezone>%d</timezone>\n",
      timezone);
  if (with_net) {
    out.printf(
        "    <domain_name>%s</domain_name>\n"
        "    <ip_addr>%s</ip_addr>\n",
        domain_name, ip_addr);
  }
  out.printf(
      "    <host_cpid>%s</host_cpid>\n"
      "    <p_ncpus>%d</p_ncpus>\n",
      host_cpid, p_ncpus);
  // The vendor is encoded into 265 bytes, not 256: the canonical element cuts a long encoded
  // vendor text there.
  char vendor[265];
  write_encoded(out, "p_vendor", p_vendor, vendor, sizeof vendor);
  char buf[1024];
  write_encoded(out, "p_model", p_model, buf, 256);
  write_encoded(out, "p_features", p_features, buf, 1024);
  out.printf(
      "    <p_fpops>%f</p_fpops>\n"
      "    <p_iops>%f</p_iops>\n"
      "    <p_membw>%f</p_membw>\n"
      "    <p_calculated>%f</p_calculated>\n"
      "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
      "    <m_nbytes>%f</m_nbytes>\n"
      "    <m_cache>%f</m_cache>\n"
      "    <m_swap>%f</m_swap>\n"
      "    <d_total>%f</d_total>\n"
      "    <d_free>%f</d_free>\n",
      p_fpops, p_iops, p_membw, p_calculated, p_vm_extensions_disabled ? 1 : 0, m_nbytes,
      m_cache, m_swap, d_total, d_free);
  write_encoded(out, "os_name", os_name, buf, 256);
  write_encoded(out, "os_version", os_version, buf, 256);
  if (product_name[0]) write_encoded(out, "product_name", product_name, buf, 256);
  if (mac_address[0]) out.printf("    <mac_address>%s</mac_address>\n", mac_address);
  if (virtualbox_version[0]) {
    write_encoded(out, "virtualbox_version", virtualbox_version, buf, 256);
  }
  if (with_coprocs) coprocs.write(out, false);
  int n = opencl_cpu_prop_count < HOST_MAX_OPENCL_CPU_PROPS ? opencl_cpu_prop_count
                                                             : HOST_MAX_OPENCL_CPU_PROPS;
  for (int i = 0; i < n; i++) opencl_cpu_prop[i].write(out);
  out.printf("</host_info>\n");
  return 0;
}

int HOST_INFO::write_benchmarks(FILE* out) const {
  fprintf(out,
          "<cpu_benchmarks>\n"
          "    <p_fpops>%f</p_fpops>\n"
          "    <p_iops>%f</p_iops>\n"
          "    <p_membw>%f</p_membw>\n"
          "    <p_calculated>%f</p_calculated>\n"
          "    <m_cache>%f</m_cache>\n"
          "</cpu_benchmarks>\n",
          p_fpops, p_iops, p_membw, p_calculated, m_cache);
  return 0;
}

int HOST_INFO::parse_benchmarks(FILE* in) {
  char line[1024];
  while (fgets(line, sizeof line, in)) {
    if (strstr(line, "</cpu_benchmarks>")) return 0;
    if (line_value(line, "p_fpops", p_fpops)) continue;
    if (line_value(line, "p_iops", p_iops)) continue;
    if (line_value(line, "p_membw", p_membw)) continue;
    if (line_value(line, "p_calculated", p_calculated)) continue;
    line_value(line, "m_cache", m_cache);
  }
  return ERR_XML_PARSE;
}
