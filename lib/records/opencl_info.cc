// The OpenCL device records' tables, readers and writers, and the two numbers derived from the
// device's version text. The readers offer every item, text included, to the tables.
#include "lib/records/opencl_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/records/record_fields.h"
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

using CL = RECORD_FIELD<COPROC_OPENCL>;

// The usage fields are written only in the form that asks for them.
constexpr unsigned kUsage = 2;

const CL kDeviceFields[] = {
    CL::of<&COPROC_OPENCL::name>("name"),
    CL::of<&COPROC_OPENCL::vendor>("vendor"),
    CL::of<&COPROC_OPENCL::vendor_id>("vendor_id").with_rule(FIELD_RULE::from_wide),
    CL::of<&COPROC_OPENCL::available>("available").with_form(FIELD_FORM_AS_FLAG),
    CL::of<&COPROC_OPENCL::half_fp_config>("half_fp_config"),
    CL::of<&COPROC_OPENCL::single_fp_config>("single_fp_config"),
    CL::of<&COPROC_OPENCL::double_fp_config>("double_fp_config"),
    CL::of<&COPROC_OPENCL::endian_little>("endian_little").with_form(FIELD_FORM_AS_FLAG),
    CL::of<&COPROC_OPENCL::execution_capabilities>("execution_capabilities"),
    CL::of<&COPROC_OPENCL::extensions>("extensions"),
    CL::of<&COPROC_OPENCL::global_mem_size>("global_mem_size"),
    CL::of<&COPROC_OPENCL::local_mem_size>("local_mem_size"),
    CL::of<&COPROC_OPENCL::max_clock_frequency>("max_clock_frequency"),
    CL::of<&COPROC_OPENCL::max_compute_units>("max_compute_units"),
    CL::of<&COPROC_OPENCL::opencl_platform_version>("opencl_platform_version"),
    CL::of<&COPROC_OPENCL::opencl_device_version>("opencl_device_version"),
    CL::of<&COPROC_OPENCL::opencl_driver_version>("opencl_driver_version"),
    CL::of<&COPROC_OPENCL::device_num>("device_num").in_part(kUsage),
    CL::of<&COPROC_OPENCL::peak_flops>("peak_flops").in_part(kUsage),
    CL::of<&COPROC_OPENCL::opencl_available_ram>("opencl_available_ram").in_part(kUsage),
    CL::of<&COPROC_OPENCL::opencl_device_index>("opencl_device_index").in_part(kUsage),
    CL::of<&COPROC_OPENCL::warn_bad_cuda>("warn_bad_cuda").in_part(kUsage),
};

using CPU = RECORD_FIELD<OPENCL_CPU_PROP>;

int read_cpu_device(XML_READER& xp, OPENCL_CPU_PROP& p) {
  return p.opencl_cpu_info.parse(xp, "/opencl_cpu_info");
}

void write_cpu_device(TEXT_IO& out, const OPENCL_CPU_PROP& p) {
  p.opencl_cpu_info.write(out, "opencl_cpu_info", false);
}

const CPU kCpuPropFields[] = {
    CPU::of<&OPENCL_CPU_PROP::platform_vendor>("platform_vendor"),
    CPU::nested("opencl_cpu_info", read_cpu_device, write_cpu_device),
};

}  // namespace

FIELD_TABLE<COPROC_OPENCL> COPROC_OPENCL::fields() { return table_of(kDeviceFields); }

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
    read_fields(xp, kDeviceFields, *this);
  }
  return ERR_XML_PARSE;
}

void COPROC_OPENCL::write(TEXT_IO& out, const char* element_name, bool with_usage) const {
  out.printf("   <%s>\n", element_name);
  write_fields(out, "      ", kDeviceFields, *this, FIELD_PART_MAIN | (with_usage ? kUsage : 0));
  out.printf("   </%s>\n", element_name);
}

FIELD_TABLE<OPENCL_CPU_PROP> OPENCL_CPU_PROP::fields() { return table_of(kCpuPropFields); }

OPENCL_CPU_PROP::OPENCL_CPU_PROP() { clear(); }

void OPENCL_CPU_PROP::clear() {
  memset(platform_vendor, 0, sizeof platform_vendor);
  opencl_cpu_info.clear();
}

int OPENCL_CPU_PROP::parse(XML_READER& xp) {
  clear();
  while (!xp.next_tag()) {
    if (xp.tag_is("/opencl_cpu_prop")) return platform_vendor[0] ? 0 : ERR_XML_PARSE;
    FIELD_READ got = read_fields(xp, kCpuPropFields, *this);
    if (got.result) return got.result;
  }
  return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write(TEXT_IO& out) const {
  out.printf("<opencl_cpu_prop>\n");
  write_fields(out, "   ", kCpuPropFields, *this);
  out.printf("</opencl_cpu_prop>\n");
}
