// The OpenCL properties that the client reports for a device: COPROC_OPENCL for one device (inside
// a GPU's record as "coproc_opencl", inside a CPU platform as "opencl_cpu_info") and
// OPENCL_CPU_PROP for one OpenCL CPU platform. Plain values; clearing zeroes every byte.
#pragma once

#include <cstdint>

#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

struct COPROC_OPENCL {
  char name[256];
  char vendor[256];
  uint32_t vendor_id;
  int32_t available;  // used as a flag
  unsigned long long half_fp_config;
  unsigned long long single_fp_config;
  unsigned long long double_fp_config;
  int32_t endian_little;  // used as a flag
  unsigned long long execution_capabilities;
  char extensions[1024];
  unsigned long long global_mem_size;  // bytes
  unsigned long long local_mem_size;   // bytes
  uint32_t max_clock_frequency;        // MHz
  uint32_t max_compute_units;
  char opencl_platform_version[64];
  char opencl_device_version[64];  // "OpenCL <major>.<minor> <vendor text>"
  int device_version_number;       // major * 100 + minor; derived, not an element
  int driver_revision;             // 100 * the number in the last "(...)" of the device version; derived
  char opencl_driver_version[32];
  int device_num;
  double peak_flops;
  double opencl_available_ram;  // bytes
  int opencl_device_index;
  bool warn_bad_cuda;

  // Zeroes every byte.
  void clear();
  // Reads the element whose start tag was just read, up to end_tag (e.g. "/coproc_opencl"), into
  // the record without clearing it first, then derives device_version_number and driver_revision.
  // 0 at end_tag; -112 at the end of input.
  int parse(XML_READER& xp, const char* end_tag);
  // Writes the element under element_name; the usage fields only when with_usage.
  void write(TEXT_IO& out, const char* element_name, bool with_usage) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<COPROC_OPENCL> fields();
};

struct OPENCL_CPU_PROP {
  char platform_vendor[256];
  COPROC_OPENCL opencl_cpu_info;

  OPENCL_CPU_PROP();
  void clear();
  // Clears the record, then reads the "opencl_cpu_prop" element whose start tag was just read.
  // 0; -112 at the end of input or when platform_vendor is empty; the failure of the nested
  // COPROC_OPENCL::parse.
  int parse(XML_READER& xp);
  void write(TEXT_IO& out) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<OPENCL_CPU_PROP> fields();
};
