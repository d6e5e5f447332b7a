// HOST_INFO: the client's description of the host ("host_info" element of the init data): time
// zone, network identity, processor and its benchmark results, memory, disk, operating system,
// the coprocessors and the OpenCL CPU platforms. Also the separate "cpu_benchmarks" element.
#pragma once

#include <cstdio>

#include "lib/records/coprocs.h"
#include "lib/records/opencl_info.h"
#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

constexpr int HOST_MAX_OPENCL_CPU_PROPS = 4;

struct HOST_INFO {
  int timezone;
  char domain_name[256];
  char ip_addr[256];
  char host_cpid[64];
  int p_ncpus;
  char p_vendor[256];
  char p_model[256];
  char p_features[1024];  // held in lower case
  double p_fpops;         // benchmark results, never negative
  double p_iops;
  double p_membw;
  double p_calculated;  // when the benchmarks ran
  bool p_vm_extensions_disabled;
  double m_nbytes;
  double m_cache;
  double m_swap;
  double d_total;
  double d_free;
  char os_name[256];
  char os_version[256];
  char product_name[256];  // written, never read
  char mac_address[256];   // written, never read
  char virtualbox_version[256];
  COPROCS coprocs;
  int opencl_cpu_prop_count;  // valid entries of opencl_cpu_prop, 0 to 4
  OPENCL_CPU_PROP opencl_cpu_prop[HOST_MAX_OPENCL_CPU_PROPS];

  HOST_INFO();
  // Every host field to 0, empty or false and opencl_cpu_prop_count to 0; the coprocessors and
  // the opencl_cpu_prop entries are left as they are.
  void clear();
  // Reads the "host_info" element whose start tag was just read, over the current values (the
  // record is not cleared). With benchmarks_only only the benchmark items and host_cpid are read.
  // OpenCL CPU platforms beyond the fourth are read and dropped. 0 at "/host_info"; -112 at the
  // end of input.
  int parse(XML_READER& xp, bool benchmarks_only);
  // The canonical "host_info" element; the domain name and address only with with_net, the
  // "coprocs" element only with with_coprocs. Always 0.
  int write(TEXT_IO& out, bool with_net, bool with_coprocs) const;

  // The "cpu_benchmarks" element: the three benchmark results, their time and m_cache.
  int write_benchmarks(FILE* out) const;
  // Reads those five values back, one line at a time from the current position. 0 at the line
  // with "</cpu_benchmarks>"; -112 when the stream ends first (values read so far kept).
  int parse_benchmarks(FILE* in);
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<HOST_INFO> fields();
};
