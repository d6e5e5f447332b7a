// Readers and writers of the OpenCL device records, and the two numbers derived from the device's
// version text. The readers offer every item, text included, to the typed readers.
#include "lib/records/opencl_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/records/record_numbers.h"

namespace {

// "OpenCL %d.%d": the word, optional white space, two integers around a '.'.
bool read_device_version(const char* text, int& major, int& minor) {
  const char* word = "OpenCL";
  size_t n = strlen(word);
  if (strncmp(text, word, n) != 0) return false;
  const char* p = text + n;
  int a, b;
  if (!scan_clamped_int(p, a) || *p != '.') return false;
  p++;
  if (!scan_clamped_int(p, b)) return false;
  major = a;
  minor = b;
  return true;
}

// The number after the last "(" (not counting the first byte), in hundredths. Drivers put their
// revision there, e.g. "OpenCL 1.2 AMD-APP (1800.8)". Only the text up to the terminator is
// searched: bytes beyond it may be left over from an earlier, longer version text.
int read_driver_revision(const char* text) {
  size_t len = strlen(text);
  const char* paren = nullptr;
  for (size_t i = len; i > 1; i--) {
    if (text[i - 1] == '(') {
      paren = text + i - 1;
      break;
    }
  }
  if (!paren) return 0;
  char* end;
  float value = strtof(paren + 1, &end);
  if (end == paren + 1) value = 0;
  // The revision is held in single precision, as the drivers' own tools compute it, so that the
  // rounding below gives the same hundredths.
  float hundredths = value * 100.0f;
  double rounded = floor(static_cast<double>(hundredths) + 0.5);
  if (std::isnan(rounded)) return 0;
  if (rounded >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (rounded <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rounded);
}

}  // namespace

void COPROC_OPENCL::clear() { memset(static_cast<void*>(this), 0, sizeof *this); }

int COPROC_OPENCL::parse(XML_READER& xp, const char* end_tag) {
  while (!xp.next_tag()) {
    if (xp.tag_is(end_tag)) {
      int major, minor;
      if (read_device_version(opencl_device_version, major, minor)) {
        device_version_number = clamp_to_int(static_cast<long long>(major) * 100 + minor);
      }
      driver_revision = read_driver_revision(opencl_device_version);
      return 0;
    }
    if (xp.element_text("name", name, sizeof name)) continue;
    if (xp.element_text("vendor", vendor, sizeof vendor)) continue;
    if (xp.element_text("extensions", extensions, sizeof extensions)) continue;
    if (xp.element_text("opencl_platform_version", opencl_platform_version,
                        sizeof opencl_platform_version)) {
      continue;
    }
    if (xp.element_text("opencl_device_version", opencl_device_version,
                        sizeof opencl_device_version)) {
      continue;
    }
    if (xp.element_text("opencl_driver_version", opencl_driver_version,
                        sizeof opencl_driver_version)) {
      continue;
    }
    unsigned long long wide;
    if (xp.element_ulonglong("vendor_id", wide)) {
      vendor_id = static_cast<uint32_t>(wide);
      continue;
    }
    if (xp.element_ulonglong("half_fp_config", half_fp_config)) continue;
    if (xp.element_ulonglong("single_fp_config", single_fp_config)) continue;
    if (xp.element_ulonglong("double_fp_config", double_fp_config)) continue;
    if (xp.element_ulonglong("execution_capabilities", execution_capabilities)) continue;
    if (xp.element_ulonglong("global_mem_size", global_mem_size)) continue;
    if (xp.element_ulonglong("local_mem_size", local_mem_size)) continue;
    int number;
    if (xp.element_int("available", available)) continue;
    if (xp.element_int("endian_little", endian_little)) continue;
    if (xp.element_int("max_clock_frequency", number)) {
      max_clock_frequency = static_cast<uint32_t>(number);
      continue;
    }
    if (xp.element_int("max_compute_units", number)) {
      max_compute_units = static_cast<uint32_t>(number);
      continue;
    }
    if (xp.element_int("device_num", device_num)) continue;
    if (xp.element_int("opencl_device_index", opencl_device_index)) continue;
    if (xp.element_double("peak_flops", peak_flops)) continue;
    if (xp.element_double("opencl_available_ram", opencl_available_ram)) continue;
    if (xp.element_bool("warn_bad_cuda", warn_bad_cuda)) continue;
  }
  return ERR_XML_PARSE;
}

void COPROC_OPENCL::write(TEXT_IO& out, const char* element_name, bool with_usage) const {
  out.printf(
      "   <%s>\n"
      "      <name>%s</name>\n"
      "      <vendor>%s</vendor>\n"
      "      <vendor_id>%lu</vendor_id>\n"
      "      <available>%d</available>\n"
      "      <half_fp_config>%llu</half_fp_config>\n"
      "      <single_fp_config>%llu</single_fp_config>\n"
      "      <double_fp_config>%llu</double_fp_config>\n"
      "      <endian_little>%d</endian_little>\n"
      "      <execution_capabilities>%llu</execution_capabilities>\n"
      "      <extensions>%s</extensions>\n"
      "      <global_mem_size>%llu</global_mem_size>\n"
      "      <local_mem_size>%llu</local_mem_size>\n"
      "      <max_clock_frequency>%lu</max_clock_frequency>\n"
      "      <max_compute_units>%lu</max_compute_units>\n"
      "      <opencl_platform_version>%s</opencl_platform_version>\n"
      "      <opencl_device_version>%s</opencl_device_version>\n"
      "      <opencl_driver_version>%s</opencl_driver_version>\n",
      element_name, name, vendor, static_cast<unsigned long>(vendor_id), available ? 1 : 0,
      half_fp_config, single_fp_config, double_fp_config, endian_little ? 1 : 0,
      execution_capabilities, extensions, global_mem_size, local_mem_size,
      static_cast<unsigned long>(max_clock_frequency),
      static_cast<unsigned long>(max_compute_units), opencl_platform_version,
      opencl_device_version, opencl_driver_version);
  if (with_usage) {
    out.printf(
        "      <device_num>%d</device_num>\n"
        "      <peak_flops>%f</peak_flops>\n"
        "      <opencl_available_ram>%f</opencl_available_ram>\n"
        "      <opencl_device_index>%d</opencl_device_index>\n"
        "      <warn_bad_cuda>%d</warn_bad_cuda>\n",
        device_num, peak_flops, opencl_available_ram, opencl_device_index,
        warn_bad_cuda ? 1 : 0);
  }
  out.printf("   </%s>\n", element_name);
}

OPENCL_CPU_PROP::OPENCL_CPU_PROP() { clear(); }

void OPENCL_CPU_PROP::clear() {
  memset(platform_vendor, 0, sizeof platform_vendor);
  opencl_cpu_info.clear();
}

int OPENCL_CPU_PROP::parse(XML_READER& xp) {
  clear();
  while (!xp.next_tag()) {
    if (xp.tag_is("/opencl_cpu_prop")) return platform_vendor[0] ? 0 : ERR_XML_PARSE;
    if (xp.element_text("platform_vendor", platform_vendor, sizeof platform_vendor)) continue;
    if (xp.tag_is("opencl_cpu_info")) {
      int retval = opencl_cpu_info.parse(xp, "/opencl_cpu_info");
      if (retval) return retval;
    }
  }
  return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write(TEXT_IO& out) const {
  out.printf(
      "<opencl_cpu_prop>\n"
      "   <platform_vendor>%s</platform_vendor>\n",
      platform_vendor);
  opencl_cpu_info.write(out, "opencl_cpu_info", false);
  out.printf("</opencl_cpu_prop>\n");
}
