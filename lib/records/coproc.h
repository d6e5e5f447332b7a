// The coprocessors (GPUs) that the client found on the host, as the init data describes them:
// COPROC holds what every kind shares (alone it is the generic "coproc" element), COPROC_CUDA,
// COPROC_ATI and COPROC_INTEL_GPU add the fields of each GPU kind, PCI_INFO locates one device.
// The set of them, COPROCS, is in lib/records/coprocs.h. Plain values: copying a record copies
// all of it, and an assignment of a kind record to a COPROC copies just the common part.
#pragma once

#include "lib/records/opencl_info.h"
#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

// Instances of one coprocessor that a record can describe (device numbers, PCI locations).
constexpr int COPROC_MAX_INSTANCES = 64;

// Kind number to type name: 0 "CPU", 1 "NVIDIA", 2 "ATI", 3 "intel_gpu", 4 "miner_asic", any
// other "unknown".
const char* coproc_type_name(int kind);
// Type name to kind number, exact and case-sensitive: "CUDA" or "NVIDIA" 1, "ATI" 2,
// "intel_gpu" 3, "miner_asic" 4, anything else -1.
int coproc_kind_of(const char* type);

struct PCI_INFO {
  int bus_id;
  int device_id;
  int domain_id;

  PCI_INFO();
  // Zeroes the fields, then reads the "pci_info" element whose start tag was just read.
  // 0 at "/pci_info"; -112 at the end of input.
  int parse(XML_READER& xp);
  void write(TEXT_IO& out) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<PCI_INFO> fields();
};

struct COPROC {
  char type[256];  // coproc_type_name of the kind, or the generic element's own type
  int count;       // number of instances
  bool non_gpu;
  double peak_flops;  // operations per second
  bool have_cuda;
  bool have_cal;
  bool have_opencl;      // coproc_opencl is valid
  double available_ram;  // bytes
  double req_secs;
  double req_instances;
  double estimated_delay;
  int device_nums[COPROC_MAX_INSTANCES];
  // Filled by the CUDA reader; clear leaves it, so that a later parse that names fewer devices
  // keeps the locations of the others.
  PCI_INFO pci_info_list[COPROC_MAX_INSTANCES];
  COPROC_OPENCL coproc_opencl;

  // pci_info_list zeroed, then clear.
  COPROC();
  // Every field but pci_info_list to 0, empty or false (estimated_delay 0, coproc_opencl zeroed).
  void clear();
  // Clears the record, then reads the generic "coproc" element whose start tag was just read.
  // Only tag items are considered. 0 at "/coproc" when type is set; -112 when it is not, or at
  // the end of input.
  int parse(XML_READER& xp);
  // The generic "coproc" element; the request lines only with request_form.
  // The request lines are req_secs, req_instances and estimated_delay; every writer adds the
  // coproc_opencl element (without usage fields) when have_opencl is set.
  void write(TEXT_IO& out, bool request_form) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<COPROC> fields();
};

// NVIDIA GPUs.
struct COPROC_CUDA : COPROC {
  int cudaVersion;
  int drvVersion;
  char name[256];
  double totalGlobalMem;
  double sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  double memPitch;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int clockRate;  // kHz
  double totalConstMem;
  int major;  // compute capability
  int minor;
  double textureAlignment;
  int deviceOverlap;
  int multiProcessorCount;

  COPROC_CUDA();
  // COPROC::clear, then type "NVIDIA", estimated_delay -1 and every CUDA field 0 or empty.
  void clear();
  // Clears, then reads the "coproc_cuda" element whose start tag was just read (every item is
  // offered). The "pci_info" elements overwrite pci_info_list from entry 0 on, at most 64.
  // At "/coproc_cuda" a zero peak_flops is estimated and a zero available_ram becomes
  // totalGlobalMem. 0; -112 at the end of input; the failure of the coproc_opencl reader.
  int parse(XML_READER& xp);
  // Without request_form the first min(count, 64) PCI locations follow the properties.
  void write(TEXT_IO& out, bool request_form) const;
  // From the clock, multiprocessors and compute capability, else from the OpenCL units and
  // clock; 5e10 when neither gives a positive value.
  void estimate_peak_flops();
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<COPROC_CUDA> fields();
};

// AMD/ATI GPUs.
struct COPROC_ATI : COPROC {
  char name[256];
  char CALVersion[50];  // "a.b.c"
  int version_number;   // a * 10000000 + b * 10000 + c, derived at the end of the element
  bool atirt_detected;
  bool amdrt_detected;
  int target;
  int localRAM;  // MB
  int uncachedRemoteRAM;
  int cachedRemoteRAM;
  unsigned int engineClock;  // MHz
  int memoryClock;
  int wavefrontSize;
  int numberOfSIMD;
  int doublePrecision;  // 0 or 1
  int pitch_alignment;
  int surface_alignment;
  int maxResource1DWidth;
  int maxResource2DWidth;
  int maxResource2DHeight;

  COPROC_ATI();
  // COPROC::clear, then type "ATI", estimated_delay -1 and every ATI field 0, empty or false.
  void clear();
  // Clears, then reads the "coproc_ati" element whose start tag was just read (every item is
  // offered). At "/coproc_ati": version_number from CALVersion, a zero peak_flops estimated, a
  // zero available_ram taken from localRAM. 0; -112 at the end of input; the failure of the
  // coproc_opencl reader.
  int parse(XML_READER& xp);
  void write(TEXT_IO& out, bool request_form) const;
  // From the SIMD units, wavefront size and engine clock, else from the OpenCL units and clock;
  // 5e10 when neither gives a positive value.
  void estimate_peak_flops();
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<COPROC_ATI> fields();
};

// Intel GPUs.
struct COPROC_INTEL_GPU : COPROC {
  char name[256];
  char version[50];

  COPROC_INTEL_GPU();
  // COPROC::clear, then type "intel_gpu", estimated_delay -1, name and version empty.
  void clear();
  // Clears, then reads the "coproc_intel_gpu" element whose start tag was just read (every item
  // is offered). At the end tag a zero peak_flops is estimated and a zero available_ram becomes
  // the OpenCL global_mem_size. 0; -112 at the end of input; the failure of the coproc_opencl
  // reader.
  int parse(XML_READER& xp);
  void write(TEXT_IO& out, bool request_form) const;
  // From the OpenCL units and clock; 4.5e10 when that gives no positive value.
  void estimate_peak_flops();
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<COPROC_INTEL_GPU> fields();
};
