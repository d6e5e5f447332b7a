// Readers, writers and speed estimates of the coprocessor records. The kind readers share the
// usage fields (read_kind_usage) and look the device properties up in per-kind tables; the
// generic reader considers tags only, the kind readers every item.
#include "lib/records/coproc.h"

#include <cstdint>
#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/records/record_numbers.h"

namespace {

template <typename RECORD, typename T>
struct FIELD {
  const char* name;
  T RECORD::*field;
};

// Offers the current item to the typed readers of a field table; true when one of them read it.
template <typename RECORD, size_t N>
bool read_ints(XML_READER& xp, RECORD& r, const FIELD<RECORD, int> (&table)[N]) {
  for (const FIELD<RECORD, int>& f : table) {
    if (xp.element_int(f.name, r.*f.field)) return true;
  }
  return false;
}

template <typename RECORD, size_t N>
bool read_doubles(XML_READER& xp, RECORD& r, const FIELD<RECORD, double> (&table)[N]) {
  for (const FIELD<RECORD, double>& f : table) {
    if (xp.element_double(f.name, r.*f.field)) return true;
  }
  return false;
}

// The usage fields that every kind element carries.
bool read_kind_usage(XML_READER& xp, COPROC& c) {
  return xp.element_int("count", c.count) || xp.element_double("peak_flops", c.peak_flops) ||
         xp.element_bool("have_opencl", c.have_opencl) ||
         xp.element_double("available_ram", c.available_ram) ||
         xp.element_double("req_secs", c.req_secs) ||
         xp.element_double("req_instances", c.req_instances) ||
         xp.element_double("estimated_delay", c.estimated_delay);
}

// "coproc_opencl" nested in a kind element. False when the item is something else; otherwise
// true with result set to the reader's result.
bool read_opencl_part(XML_READER& xp, COPROC& c, int& result) {
  if (!xp.tag_is("coproc_opencl")) return false;
  result = c.coproc_opencl.parse(xp, "/coproc_opencl");
  return true;
}

// Space-separated device numbers; empty pieces (runs of spaces) are not numbers.
void read_device_nums(const char* text, int* nums) {
  int n = 0;
  const char* p = text;
  while (*p && n < COPROC_MAX_INSTANCES) {
    while (*p == ' ') p++;
    if (!*p) break;
    nums[n++] = clamped_atoi(p);
    while (*p && *p != ' ') p++;
  }
}

// "x y z": the first value always; each further one only when a space precedes it.
void read_three_ints(const char* text, int* v) {
  v[0] = clamped_atoi(text);
  const char* p = strchr(text, ' ');
  if (!p) return;
  v[1] = clamped_atoi(p + 1);
  p = strchr(p + 1, ' ');
  if (!p) return;
  v[2] = clamped_atoi(p + 1);
}

// "%d.%d.%d" with each part clamped; false unless all three are there.
bool read_cal_version(const char* text, int& a, int& b, int& c) {
  const char* p = text;
  if (!scan_clamped_int(p, a) || *p++ != '.') return false;
  if (!scan_clamped_int(p, b) || *p++ != '.') return false;
  return scan_clamped_int(p, c);
}

// The OpenCL estimate: units x clock (MHz) x operations per unit and clock. The product wraps in
// 32 bits, as the drivers report these values as 32-bit numbers.
double opencl_flops(const COPROC_OPENCL& cl, uint32_t per_unit) {
  uint32_t product = cl.max_compute_units * cl.max_clock_frequency * per_unit;
  return static_cast<double>(product) * 1e6;
}

const FIELD<COPROC_CUDA, int> kCudaInts[] = {
    {"cudaVersion", &COPROC_CUDA::cudaVersion},
    {"drvVersion", &COPROC_CUDA::drvVersion},
    {"regsPerBlock", &COPROC_CUDA::regsPerBlock},
    {"warpSize", &COPROC_CUDA::warpSize},
    {"maxThreadsPerBlock", &COPROC_CUDA::maxThreadsPerBlock},
    {"clockRate", &COPROC_CUDA::clockRate},
    {"major", &COPROC_CUDA::major},
    {"minor", &COPROC_CUDA::minor},
    {"deviceOverlap", &COPROC_CUDA::deviceOverlap},
    {"multiProcessorCount", &COPROC_CUDA::multiProcessorCount},
};

const FIELD<COPROC_CUDA, double> kCudaDoubles[] = {
    {"totalGlobalMem", &COPROC_CUDA::totalGlobalMem},
    {"sharedMemPerBlock", &COPROC_CUDA::sharedMemPerBlock},
    {"memPitch", &COPROC_CUDA::memPitch},
    {"totalConstMem", &COPROC_CUDA::totalConstMem},
    {"textureAlignment", &COPROC_CUDA::textureAlignment},
};

const FIELD<COPROC_ATI, int> kAtiInts[] = {
    {"target", &COPROC_ATI::target},
    {"localRAM", &COPROC_ATI::localRAM},
    {"uncachedRemoteRAM", &COPROC_ATI::uncachedRemoteRAM},
    {"cachedRemoteRAM", &COPROC_ATI::cachedRemoteRAM},
    {"memoryClock", &COPROC_ATI::memoryClock},
    {"wavefrontSize", &COPROC_ATI::wavefrontSize},
    {"numberOfSIMD", &COPROC_ATI::numberOfSIMD},
    {"pitch_alignment", &COPROC_ATI::pitch_alignment},
    {"surface_alignment", &COPROC_ATI::surface_alignment},
    {"maxResource1DWidth", &COPROC_ATI::maxResource1DWidth},
    {"maxResource2DWidth", &COPROC_ATI::maxResource2DWidth},
    {"maxResource2DHeight", &COPROC_ATI::maxResource2DHeight},
};

}  // namespace

const char* coproc_type_name(int kind) {
  switch (kind) {
    case 0: return "CPU";
    case 1: return "NVIDIA";
    case 2: return "ATI";
    case 3: return "intel_gpu";
    case 4: return "miner_asic";
    default: return "unknown";
  }
}

int coproc_kind_of(const char* type) {
  if (!strcmp(type, "CUDA") || !strcmp(type, "NVIDIA")) return 1;
  if (!strcmp(type, "ATI")) return 2;
  if (!strcmp(type, "intel_gpu")) return 3;
  if (!strcmp(type, "miner_asic")) return 4;
  return -1;
}

PCI_INFO::PCI_INFO() : bus_id(0), device_id(0), domain_id(0) {}

int PCI_INFO::parse(XML_READER& xp) {
  bus_id = device_id = domain_id = 0;
  while (!xp.next_tag()) {
    if (xp.tag_is("/pci_info")) return 0;
    if (xp.element_int("bus_id", bus_id)) continue;
    if (xp.element_int("device_id", device_id)) continue;
    if (xp.element_int("domain_id", domain_id)) continue;
  }
  return ERR_XML_PARSE;
}

void PCI_INFO::write(TEXT_IO& out) const {
  out.printf(
      "<pci_info>\n"
      "   <bus_id>%d</bus_id>\n"
      "   <device_id>%d</device_id>\n"
      "   <domain_id>%d</domain_id>\n"
      "</pci_info>\n",
      bus_id, device_id, domain_id);
}

COPROC::COPROC() { clear(); }

void COPROC::clear() {
  memset(type, 0, sizeof type);
  count = 0;
  non_gpu = false;
  peak_flops = 0;
  have_cuda = have_cal = have_opencl = false;
  available_ram = req_secs = req_instances = estimated_delay = 0;
  memset(device_nums, 0, sizeof device_nums);
  coproc_opencl.clear();
}

int COPROC::parse(XML_READER& xp) {
  clear();
  char text[256];
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) continue;
    if (xp.tag_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    if (xp.element_text("type", type, sizeof type)) continue;
    if (xp.element_int("count", count)) continue;
    if (xp.element_double("req_secs", req_secs)) continue;
    if (xp.element_double("req_instances", req_instances)) continue;
    if (xp.element_double("peak_flops", peak_flops)) continue;
    if (xp.element_bool("non_gpu", non_gpu)) continue;
    if (xp.element_text("device_nums", text, sizeof text)) read_device_nums(text, device_nums);
  }
  return ERR_XML_PARSE;
}

void COPROC::write_request_lines(TEXT_IO& out) const {
  out.printf(
      "   <req_secs>%f</req_secs>\n"
      "   <req_instances>%f</req_instances>\n"
      "   <estimated_delay>%f</estimated_delay>\n",
      req_secs, req_instances, estimated_delay);
}

void COPROC::write_opencl_part(TEXT_IO& out) const {
  if (have_opencl) coproc_opencl.write(out, "coproc_opencl", false);
}

void COPROC::write(TEXT_IO& out, bool request_form) const {
  out.printf(
      "<coproc>\n"
      "   <type>%s</type>\n"
      "   <count>%d</count>\n",
      type, count);
  if (request_form) write_request_lines(out);
  write_opencl_part(out);
  out.printf("</coproc>\n");
}

COPROC_CUDA::COPROC_CUDA() { clear(); }

void COPROC_CUDA::clear() {
  COPROC::clear();
  bounded_copy(type, coproc_type_name(1), sizeof type);
  estimated_delay = -1;
  cudaVersion = drvVersion = 0;
  memset(name, 0, sizeof name);
  totalGlobalMem = sharedMemPerBlock = 0;
  regsPerBlock = warpSize = 0;
  memPitch = 0;
  maxThreadsPerBlock = 0;
  for (int i = 0; i < 3; i++) maxThreadsDim[i] = maxGridSize[i] = 0;
  clockRate = 0;
  totalConstMem = 0;
  major = minor = 0;
  textureAlignment = 0;
  deviceOverlap = multiProcessorCount = 0;
}

int COPROC_CUDA::parse(XML_READER& xp) {
  clear();
  int pci_count = 0;
  char text[256];
  while (!xp.next_tag()) {
    if (xp.tag_is("/coproc_cuda")) {
      if (peak_flops == 0) estimate_peak_flops();
      if (available_ram == 0) available_ram = totalGlobalMem;
      return 0;
    }
    if (read_kind_usage(xp, *this)) continue;
    if (xp.element_bool("have_cuda", have_cuda)) continue;
    if (xp.element_text("name", name, sizeof name)) continue;
    if (read_ints(xp, *this, kCudaInts) || read_doubles(xp, *this, kCudaDoubles)) continue;
    if (xp.element_text("maxThreadsDim", text, sizeof text)) {
      read_three_ints(text, maxThreadsDim);
      continue;
    }
    if (xp.element_text("maxGridSize", text, sizeof text)) {
      read_three_ints(text, maxGridSize);
      continue;
    }
    if (xp.tag_is("pci_info")) {
      PCI_INFO location;
      if (location.parse(xp) == 0 && pci_count < COPROC_MAX_INSTANCES) {
        pci_info_list[pci_count++] = location;
      }
      continue;
    }
    int result;
    if (read_opencl_part(xp, *this, result) && result) return result;
  }
  return ERR_XML_PARSE;
}

void COPROC_CUDA::write(TEXT_IO& out, bool request_form) const {
  out.printf(
      "<coproc_cuda>\n"
      "   <count>%d</count>\n"
      "   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n"
      "   <have_cuda>%d</have_cuda>\n"
      "   <have_opencl>%d</have_opencl>\n",
      count, name, available_ram, have_cuda ? 1 : 0, have_opencl ? 1 : 0);
  if (request_form) write_request_lines(out);
  out.printf(
      "   <peak_flops>%f</peak_flops>\n"
      "   <cudaVersion>%d</cudaVersion>\n"
      "   <drvVersion>%d</drvVersion>\n"
      "   <totalGlobalMem>%f</totalGlobalMem>\n"
      "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n"
      "   <regsPerBlock>%d</regsPerBlock>\n"
      "   <warpSize>%d</warpSize>\n"
      "   <memPitch>%f</memPitch>\n"
      "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
      "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n"
      "   <maxGridSize>%d %d %d</maxGridSize>\n"
      "   <clockRate>%d</clockRate>\n"
      "   <totalConstMem>%f</totalConstMem>\n"
      "   <major>%d</major>\n"
      "   <minor>%d</minor>\n"
      "   <textureAlignment>%f</textureAlignment>\n"
      "   <deviceOverlap>%d</deviceOverlap>\n"
      "   <multiProcessorCount>%d</multiProcessorCount>\n",
      peak_flops, cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock, regsPerBlock,
      warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0], maxThreadsDim[1],
      maxThreadsDim[2], maxGridSize[0], maxGridSize[1], maxGridSize[2], clockRate,
      totalConstMem, major, minor, textureAlignment, deviceOverlap, multiProcessorCount);
  write_opencl_part(out);
  if (!request_form) {
    // count comes from the file; the list has room for 64 locations only.
    int n = count < COPROC_MAX_INSTANCES ? count : COPROC_MAX_INSTANCES;
    for (int i = 0; i < n; i++) pci_info_list[i].write(out);
  }
  out.printf("</coproc_cuda>\n");
}

void COPROC_CUDA::estimate_peak_flops() {
  double flops = 0;
  if (clockRate) {
    double cores, flops_per_clock = 2;
    switch (major) {
      case 1:
        cores = 8;
        flops_per_clock = 3;
        break;
      case 2: cores = (minor == 0) ? 32 : 48; break;
      case 3: cores = 192; break;
      default: cores = 128; break;
    }
    flops = static_cast<double>(clockRate) * 1000 * static_cast<double>(multiProcessorCount) *
            cores * flops_per_clock;
  } else if (coproc_opencl.max_compute_units) {
    flops = opencl_flops(coproc_opencl, 16);
  }
  peak_flops = flops > 0 ? flops : 5e10;
}

COPROC_ATI::COPROC_ATI() { clear(); }

void COPROC_ATI::clear() {
  COPROC::clear();
  bounded_copy(type, coproc_type_name(2), sizeof type);
  estimated_delay = -1;
  memset(name, 0, sizeof name);
  memset(CALVersion, 0, sizeof CALVersion);
  version_number = 0;
  atirt_detected = amdrt_detected = false;
  target = localRAM = uncachedRemoteRAM = cachedRemoteRAM = 0;
  engineClock = 0;
  memoryClock = wavefrontSize = numberOfSIMD = doublePrecision = 0;
  pitch_alignment = surface_alignment = 0;
  maxResource1DWidth = maxResource2DWidth = maxResource2DHeight = 0;
}

int COPROC_ATI::parse(XML_READER& xp) {
  clear();
  while (!xp.next_tag()) {
    if (xp.tag_is("/coproc_ati")) {
      int a, b, c;
      if (CALVersion[0] && read_cal_version(CALVersion, a, b, c)) {
        version_number = clamp_to_int(static_cast<long long>(a) * 10000000 +
                                      static_cast<long long>(b) * 10000 + c);
      }
      if (peak_flops == 0) estimate_peak_flops();
      if (available_ram == 0) {
        available_ram = static_cast<double>(static_cast<unsigned int>(localRAM)) * 1048576.0;
      }
      return 0;
    }
    if (read_kind_usage(xp, *this)) continue;
    if (xp.element_bool("have_cal", have_cal)) continue;
    if (xp.element_text("name", name, sizeof name)) continue;
    if (xp.element_text("CALVersion", CALVersion, sizeof CALVersion)) continue;
    if (xp.element_bool("amdrt_detected", amdrt_detected)) continue;
    if (xp.element_bool("atirt_detected", atirt_detected)) continue;
    if (read_ints(xp, *this, kAtiInts)) continue;
    int number;
    if (xp.element_int("engineClock", number)) {
      engineClock = static_cast<unsigned int>(number);
      continue;
    }
    if (xp.element_int("doublePrecision", number)) {
      doublePrecision = number ? 1 : 0;
      continue;
    }
    int result;
    if (read_opencl_part(xp, *this, result) && result) return result;
  }
  return ERR_XML_PARSE;
}

void COPROC_ATI::write(TEXT_IO& out, bool request_form) const {
  out.printf(
      "<coproc_ati>\n"
      "   <count>%d</count>\n"
      "   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n"
      "   <have_cal>%d</have_cal>\n"
      "   <have_opencl>%d</have_opencl>\n",
      count, name, available_ram, have_cal ? 1 : 0, have_opencl ? 1 : 0);
  if (request_form) write_request_lines(out);
  out.printf(
      "   <peak_flops>%f</peak_flops>\n"
      "   <CALVersion>%s</CALVersion>\n"
      "   <target>%d</target>\n"
      "   <localRAM>%d</localRAM>\n"
      "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n"
      "   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
      "   <engineClock>%u</engineClock>\n"
      "   <memoryClock>%d</memoryClock>\n"
      "   <wavefrontSize>%d</wavefrontSize>\n"
      "   <numberOfSIMD>%d</numberOfSIMD>\n"
      "   <doublePrecision>%d</doublePrecision>\n"
      "   <pitch_alignment>%d</pitch_alignment>\n"
      "   <surface_alignment>%d</surface_alignment>\n"
      "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
      "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
      "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
      peak_flops, CALVersion, target, localRAM, uncachedRemoteRAM, cachedRemoteRAM, engineClock,
      memoryClock, wavefrontSize, numberOfSIMD, doublePrecision, pitch_alignment,
      surface_alignment, maxResource1DWidth, maxResource2DWidth, maxResource2DHeight);
  if (atirt_detected) out.printf("    <atirt_detected/>\n");
  if (amdrt_detected) out.printf("    <amdrt_detected/>\n");
  write_opencl_part(out);
  out.printf("</coproc_ati>\n");
}

void COPROC_ATI::estimate_peak_flops() {
  double flops = 0;
  if (numberOfSIMD) {
    uint32_t product = static_cast<uint32_t>(numberOfSIMD) *
                       static_cast<uint32_t>(wavefrontSize) * 5u * engineClock;
    flops = static_cast<double>(product) * 1e6;
  } else if (coproc_opencl.max_compute_units) {
    flops = opencl_flops(coproc_opencl, 80);
  }
  peak_flops = flops > 0 ? flops : 5e10;
}

COPROC_INTEL_GPU::COPROC_INTEL_GPU() { clear(); }

void COPROC_INTEL_GPU::clear() {
  COPROC::clear();
  bounded_copy(type, coproc_type_name(3), sizeof type);
  estimated_delay = -1;
  memset(name, 0, sizeof name);
  memset(version, 0, sizeof version);
}

int COPROC_INTEL_GPU::parse(XML_READER& xp) {
  clear();
  while (!xp.next_tag()) {
    if (xp.tag_is("/coproc_intel_gpu")) {
      if (peak_flops == 0) estimate_peak_flops();
      if (available_ram == 0) {
        available_ram = static_cast<double>(coproc_opencl.global_mem_size);
      }
      return 0;
    }
    if (read_kind_usage(xp, *this)) continue;
    if (xp.element_text("name", name, sizeof name)) continue;
    if (xp.element_text("version", version, sizeof version)) continue;
    int result;
    if (read_opencl_part(xp, *this, result) && result) return result;
  }
  return ERR_XML_PARSE;
}

void COPROC_INTEL_GPU::write(TEXT_IO& out, bool request_form) const {
  out.printf(
      "<coproc_intel_gpu>\n"
      "   <count>%d</count>\n"
      "   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n"
      "   <have_opencl>%d</have_opencl>\n",
      count, name, available_ram, have_opencl ? 1 : 0);
  if (request_form) write_request_lines(out);
  out.printf(
      "   <peak_flops>%f</peak_flops>\n"
      "   <version>%s</version>\n",
      peak_flops, version);
  write_opencl_part(out);
  out.printf("</coproc_intel_gpu>\n");
}

void COPROC_INTEL_GPU::estimate_peak_flops() {
  double flops = coproc_opencl.max_compute_units ? opencl_flops(coproc_opencl, 8) : 0;
  peak_flops = flops > 0 ? flops : 4.5e10;
}
