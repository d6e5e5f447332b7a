// Tables, readers, writers and speed estimates of the coprocessor records. Each record's table
// holds its element in canonical order; the usage fields (count, memory, request lines, peak
// speed) stand in every kind's table. The generic reader considers tags only, the kind readers
// every item.
#include "lib/records/coproc.h"

#include <cstdint>
#include <cstring>

#include "lib/base/bounded_copy.h"
#include "lib/base/error_codes.h"
#include "lib/records/record_fields.h"
#include "lib/records/record_numbers.h"

namespace {

// The parts of a coprocessor element: the request lines, written only in the request form, and
// the PCI locations, written only in the other.
constexpr unsigned kRequest = 2;
constexpr unsigned kLocations = 4;

unsigned parts_of(bool request_form) { return FIELD_PART_MAIN | (request_form ? kRequest : kLocations); }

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

// "coproc_opencl" nested in a coprocessor element; written only when have_opencl is set, without
// usage fields.
template <typename RECORD>
int read_opencl_part(XML_READER& xp, RECORD& c) {
  return c.coproc_opencl.parse(xp, "/coproc_opencl");
}

template <typename RECORD>
void write_opencl_part(TEXT_IO& out, const RECORD& c) {
  if (c.have_opencl) c.coproc_opencl.write(out, "coproc_opencl", false);
}

using P = RECORD_FIELD<PCI_INFO>;

const P kPciFields[] = {
    P::of<&PCI_INFO::bus_id>("bus_id"),
    P::of<&PCI_INFO::device_id>("device_id"),
    P::of<&PCI_INFO::domain_id>("domain_id"),
};

using G = RECORD_FIELD<COPROC>;

// The generic element reads the usage fields it needs and writes only its type and count.
const G kGenericFields[] = {
    G::of<&COPROC::type>("type"),
    G::of<&COPROC::count>("count"),
    G::of<&COPROC::req_secs>("req_secs").in_part(kRequest),
    G::of<&COPROC::req_instances>("req_instances").in_part(kRequest),
    G::of<&COPROC::estimated_delay>("estimated_delay").in_part(kRequest).with_form(FIELD_FORM_NOT_READ),
    G::of<&COPROC::peak_flops>("peak_flops").with_form(FIELD_FORM_NOT_WRITTEN),
    G::of<&COPROC::non_gpu>("non_gpu").with_form(FIELD_FORM_NOT_WRITTEN),
    G::of<&COPROC::device_nums>("device_nums").with_form(FIELD_FORM_NOT_WRITTEN),
    G::nested("coproc_opencl", nullptr, write_opencl_part<COPROC>),
};

// The PCI locations: the first min(count, 64); the list has room for 64 only and count comes
// from the file. Read by the CUDA parse itself, which counts the locations of the element.
void write_pci_locations(TEXT_IO& out, const COPROC_CUDA& c) {
  int n = c.count < COPROC_MAX_INSTANCES ? c.count : COPROC_MAX_INSTANCES;
  for (int i = 0; i < n; i++) c.pci_info_list[i].write(out);
}

using CUDA = RECORD_FIELD<COPROC_CUDA>;

const CUDA kCudaFields[] = {
    CUDA::of<&COPROC::count>("count"),
    CUDA::of<&COPROC_CUDA::name>("name"),
    CUDA::of<&COPROC::available_ram>("available_ram"),
    CUDA::of<&COPROC::have_cuda>("have_cuda"),
    CUDA::of<&COPROC::have_opencl>("have_opencl"),
    CUDA::of<&COPROC::req_secs>("req_secs").in_part(kRequest),
    CUDA::of<&COPROC::req_instances>("req_instances").in_part(kRequest),
    CUDA::of<&COPROC::estimated_delay>("estimated_delay").in_part(kRequest),
    CUDA::of<&COPROC::peak_flops>("peak_flops"),
    CUDA::of<&COPROC_CUDA::cudaVersion>("cudaVersion"),
    CUDA::of<&COPROC_CUDA::drvVersion>("drvVersion"),
    CUDA::of<&COPROC_CUDA::totalGlobalMem>("totalGlobalMem"),
    CUDA::of<&COPROC_CUDA::sharedMemPerBlock>("sharedMemPerBlock"),
    CUDA::of<&COPROC_CUDA::regsPerBlock>("regsPerBlock"),
    CUDA::of<&COPROC_CUDA::warpSize>("warpSize"),
    CUDA::of<&COPROC_CUDA::memPitch>("memPitch"),
    CUDA::of<&COPROC_CUDA::maxThreadsPerBlock>("maxThreadsPerBlock"),
    CUDA::of<&COPROC_CUDA::maxThreadsDim>("maxThreadsDim"),
    CUDA::of<&COPROC_CUDA::maxGridSize>("maxGridSize"),
    CUDA::of<&COPROC_CUDA::clockRate>("clockRate"),
    CUDA::of<&COPROC_CUDA::totalConstMem>("totalConstMem"),
    CUDA::of<&COPROC_CUDA::major>("major"),
    CUDA::of<&COPROC_CUDA::minor>("minor"),
    CUDA::of<&COPROC_CUDA::textureAlignment>("textureAlignment"),
    CUDA::of<&COPROC_CUDA::deviceOverlap>("deviceOverlap"),
    CUDA::of<&COPROC_CUDA::multiProcessorCount>("multiProcessorCount"),
    CUDA::nested("coproc_opencl", read_opencl_part<COPROC_CUDA>, write_opencl_part<COPROC_CUDA>),
    CUDA::nested("pci_info", nullptr, write_pci_locations).in_part(kLocations),
};

using ATI = RECORD_FIELD<COPROC_ATI>;

// The two runtime flags are written as empty elements, one space deeper than the other lines.
const ATI kAtiFields[] = {
    ATI::of<&COPROC::count>("count"),
    ATI::of<&COPROC_ATI::name>("name"),
    ATI::of<&COPROC::available_ram>("available_ram"),
    ATI::of<&COPROC::have_cal>("have_cal"),
    ATI::of<&COPROC::have_opencl>("have_opencl"),
    ATI::of<&COPROC::req_secs>("req_secs").in_part(kRequest),
    ATI::of<&COPROC::req_instances>("req_instances").in_part(kRequest),
    ATI::of<&COPROC::estimated_delay>("estimated_delay").in_part(kRequest),
    ATI::of<&COPROC::peak_flops>("peak_flops"),
    ATI::of<&COPROC_ATI::CALVersion>("CALVersion"),
    ATI::of<&COPROC_ATI::target>("target"),
    ATI::of<&COPROC_ATI::localRAM>("localRAM"),
    ATI::of<&COPROC_ATI::uncachedRemoteRAM>("uncachedRemoteRAM"),
    ATI::of<&COPROC_ATI::cachedRemoteRAM>("cachedRemoteRAM"),
    ATI::of<&COPROC_ATI::engineClock>("engineClock"),
    ATI::of<&COPROC_ATI::memoryClock>("memoryClock"),
    ATI::of<&COPROC_ATI::wavefrontSize>("wavefrontSize"),
    ATI::of<&COPROC_ATI::numberOfSIMD>("numberOfSIMD"),
    ATI::of<&COPROC_ATI::doublePrecision>("doublePrecision").with_rule(FIELD_RULE::one_or_zero),
    ATI::of<&COPROC_ATI::pitch_alignment>("pitch_alignment"),
    ATI::of<&COPROC_ATI::surface_alignment>("surface_alignment"),
    ATI::of<&COPROC_ATI::maxResource1DWidth>("maxResource1DWidth"),
    ATI::of<&COPROC_ATI::maxResource2DWidth>("maxResource2DWidth"),
    ATI::of<&COPROC_ATI::maxResource2DHeight>("maxResource2DHeight"),
    ATI::of<&COPROC_ATI::atirt_detected>("atirt_detected")
        .with_form(FIELD_FORM_EMPTY_TAG | FIELD_FORM_DEEPER),
    ATI::of<&COPROC_ATI::amdrt_detected>("amdrt_detected")
        .with_form(FIELD_FORM_EMPTY_TAG | FIELD_FORM_DEEPER),
    ATI::nested("coproc_opencl", read_opencl_part<COPROC_ATI>, write_opencl_part<COPROC_ATI>),
};

using INTEL = RECORD_FIELD<COPROC_INTEL_GPU>;

const INTEL kIntelFields[] = {
    INTEL::of<&COPROC::count>("count"),
    INTEL::of<&COPROC_INTEL_GPU::name>("name"),
    INTEL::of<&COPROC::available_ram>("available_ram"),
    INTEL::of<&COPROC::have_opencl>("have_opencl"),
    INTEL::of<&COPROC::req_secs>("req_secs").in_part(kRequest),
    INTEL::of<&COPROC::req_instances>("req_instances").in_part(kRequest),
    INTEL::of<&COPROC::estimated_delay>("estimated_delay").in_part(kRequest),
    INTEL::of<&COPROC::peak_flops>("peak_flops"),
    INTEL::of<&COPROC_INTEL_GPU::version>("version"),
    INTEL::nested("coproc_opencl", read_opencl_part<COPROC_INTEL_GPU>, write_opencl_part<COPROC_INTEL_GPU>),
};

}  // namespace

const char* coproc_type_name(int kind) {
  switch (kind) {
    case 0:
      return "CPU";
    case 1:
      return "NVIDIA";
    case 2:
      return "ATI";
    case 3:
      return "intel_gpu";
    case 4:
      return "miner_asic";
    default:
      return "unknown";
  }
}

int coproc_kind_of(const char* type) {
  if (!strcmp(type, "CUDA") || !strcmp(type, "NVIDIA")) return 1;
  if (!strcmp(type, "ATI")) return 2;
  if (!strcmp(type, "intel_gpu")) return 3;
  if (!strcmp(type, "miner_asic")) return 4;
  return -1;
}

FIELD_TABLE<PCI_INFO> PCI_INFO::fields() { return table_of(kPciFields); }

PCI_INFO::PCI_INFO() : bus_id(0), device_id(0), domain_id(0) {}

int PCI_INFO::parse(XML_READER& xp) {
  bus_id = device_id = domain_id = 0;
  while (!xp.next_tag()) {
    if (xp.tag_is("/pci_info")) return 0;
    read_fields(xp, kPciFields, *this);
  }
  return ERR_XML_PARSE;
}

void PCI_INFO::write(TEXT_IO& out) const {
  out.printf("<pci_info>\n");
  write_fields(out, "   ", kPciFields, *this);
  out.printf("</pci_info>\n");
}

FIELD_TABLE<COPROC> COPROC::fields() { return table_of(kGenericFields); }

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
  while (!xp.next_tag()) {
    if (!xp.item_is_tag) continue;
    if (xp.tag_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    read_fields(xp, kGenericFields, *this);
  }
  return ERR_XML_PARSE;
}

void COPROC::write(TEXT_IO& out, bool request_form) const {
  out.printf("<coproc>\n");
  write_fields(out, "   ", kGenericFields, *this, parts_of(request_form));
  out.printf("</coproc>\n");
}

FIELD_TABLE<COPROC_CUDA> COPROC_CUDA::fields() { return table_of(kCudaFields); }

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
  while (!xp.next_tag()) {
    if (xp.tag_is("/coproc_cuda")) {
      if (peak_flops == 0) estimate_peak_flops();
      if (available_ram == 0) available_ram = totalGlobalMem;
      return 0;
    }
    if (xp.tag_is("pci_info")) {
      PCI_INFO location;
      if (location.parse(xp) == 0 && pci_count < COPROC_MAX_INSTANCES) {
        pci_info_list[pci_count++] = location;
      }
      continue;
    }
    FIELD_READ got = read_fields(xp, kCudaFields, *this);
    if (got.result) return got.result;
  }
  return ERR_XML_PARSE;
}

void COPROC_CUDA::write(TEXT_IO& out, bool request_form) const {
  out.printf("<coproc_cuda>\n");
  write_fields(out, "   ", kCudaFields, *this, parts_of(request_form));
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
      case 2:
        cores = (minor == 0) ? 32 : 48;
        break;
      case 3:
        cores = 192;
        break;
      default:
        cores = 128;
        break;
    }
    flops = static_cast<double>(clockRate) * 1000 * static_cast<double>(multiProcessorCount) * cores *
            flops_per_clock;
  } else if (coproc_opencl.max_compute_units) {
    flops = opencl_flops(coproc_opencl, 16);
  }
  peak_flops = flops > 0 ? flops : 5e10;
}

FIELD_TABLE<COPROC_ATI> COPROC_ATI::fields() { return table_of(kAtiFields); }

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
        version_number =
            clamp_to_int(static_cast<long long>(a) * 10000000 + static_cast<long long>(b) * 10000 + c);
      }
      if (peak_flops == 0) estimate_peak_flops();
      if (available_ram == 0) {
        available_ram = static_cast<double>(static_cast<unsigned int>(localRAM)) * 1048576.0;
      }
      return 0;
    }
    FIELD_READ got = read_fields(xp, kAtiFields, *this);
    if (got.result) return got.result;
  }
  return ERR_XML_PARSE;
}

void COPROC_ATI::write(TEXT_IO& out, bool request_form) const {
  out.printf("<coproc_ati>\n");
  write_fields(out, "   ", kAtiFields, *this, parts_of(request_form));
  out.printf("</coproc_ati>\n");
}

void COPROC_ATI::estimate_peak_flops() {
  double flops = 0;
  if (numberOfSIMD) {
    uint32_t product =
        static_cast<uint32_t>(numberOfSIMD) * static_cast<uint32_t>(wavefrontSize) * 5u * engineClock;
    flops = static_cast<double>(product) * 1e6;
  } else if (coproc_opencl.max_compute_units) {
    flops = opencl_flops(coproc_opencl, 80);
  }
  peak_flops = flops > 0 ? flops : 5e10;
}

FIELD_TABLE<COPROC_INTEL_GPU> COPROC_INTEL_GPU::fields() { return table_of(kIntelFields); }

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
    FIELD_READ got = read_fields(xp, kIntelFields, *this);
    if (got.result) return got.result;
  }
  return ERR_XML_PARSE;
}

void COPROC_INTEL_GPU::write(TEXT_IO& out, bool request_form) const {
  out.printf("<coproc_intel_gpu>\n");
  write_fields(out, "   ", kIntelFields, *this, parts_of(request_form));
  out.printf("</coproc_intel_gpu>\n");
}

void COPROC_INTEL_GPU::estimate_peak_flops() {
  double flops = coproc_opencl.max_compute_units ? opencl_flops(coproc_opencl, 8) : 0;
  peak_flops = flops > 0 ? flops : 4.5e10;
}
