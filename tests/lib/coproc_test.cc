// Tests of the coprocessor records: the generic and the three kind readers (conversions, derived
// values, speed estimates, bounded lists), their canonical forms and round trips, PCI locations
// and the kind names.
#include "lib/records/coproc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/record_text.h"

namespace {

using vorna_test::RecordReader;
using vorna_test::written_text;

// Hands the text to the record's own parse and returns its code unchanged, 0 for success and -112
// for the failures tested here. The record is not reset first, so a test can parse twice into one
// record to see what is cleared and what stays.
template <typename RECORD>
int parse_text(const std::string& text, RECORD& record) {
  RecordReader r(text);
  return record.parse(r.xp());
}

// Restarts the search one character after each hit, so overlapping matches would count too.
// Searching for "<pci_info>" counts whole elements, because the slash in the end tag keeps it from
// matching.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST(CoprocNames, MapKindsAndTypeNamesBothWays) {
  // The index in this array is the kind number, so its order matters.
  const char* names[] = {"CPU", "NVIDIA", "ATI", "intel_gpu", "miner_asic"};
  for (int kind = 0; kind < 5; kind++) EXPECT_STREQ(coproc_type_name(kind), names[kind]);
  // Numbers just outside both ends must give the fallback name instead of reading past a table.
  EXPECT_STREQ(coproc_type_name(5), "unknown");
  EXPECT_STREQ(coproc_type_name(-1), "unknown");
  struct CASE {
    const char* type;
    int kind;
  };
  // The two mappings are not exact inverses. Both "CUDA" and "NVIDIA" give kind 1, while kind 1 is
  // named "NVIDIA" only, and "CPU" gives -1 although kind 0 has that name. Matching is
  // case-sensitive.
  const CASE cases[] = {{"CUDA", 1}, {"NVIDIA", 1},  {"ATI", 2},        {"intel_gpu", 3}, {"miner_asic", 4},
                        {"CPU", -1}, {"nvidia", -1}, {"Intel_gpu", -1}, {"", -1}};
  for (const CASE& c : cases) EXPECT_EQ(coproc_kind_of(c.type), c.kind) << c.type;
}

TEST(PciInfo, ParsesWritesAndReadsBack) {
  PCI_INFO p;
  // A value other than the 3 in the text, so that the check below proves the parse replaced it.
  p.bus_id = 9;
  ASSERT_EQ(parse_text("<pci_info><bus_id>3</bus_id><device_id>2</device_id>"
                       "<domain_id>1</domain_id></pci_info>",
                       p),
            0);
  EXPECT_EQ(p.bus_id, 3);
  EXPECT_EQ(p.device_id, 2);
  EXPECT_EQ(p.domain_id, 1);
  std::string text = written_text([&](TEXT_IO& out) { p.write(out); });
  // The exact text matters, including the three-space indent and the order bus, device, domain.
  EXPECT_EQ(text,
            "<pci_info>\n   <bus_id>3</bus_id>\n   <device_id>2</device_id>\n"
            "   <domain_id>1</domain_id>\n</pci_info>\n");
  PCI_INFO back;
  ASSERT_EQ(parse_text(text, back), 0);
  EXPECT_EQ(back.bus_id, 3);
  EXPECT_EQ(back.domain_id, 1);
  // The fields are zeroed first, and the end of input is an error.
  EXPECT_EQ(parse_text("<pci_info><device_id>5</device_id>", back), -112);
  // The record held bus 3 from the parse before and the failed text names no bus, so 0 shows that
  // clearing comes before reading. A failed parse therefore does not preserve the old contents.
  EXPECT_EQ(back.bus_id, 0);
}

TEST(CoprocGenericParse, ReadsDeviceNumbersUpToTheListSize) {
  struct CASE {
    std::string text;
    std::vector<int> expected;  // the first entries; the rest must be 0
  };
  // Seventy numbers, six more than the list is expected to keep.
  std::string many;
  for (int i = 0; i < 70; i++) many += std::to_string(i + 1) + " ";
  std::vector<int> first64;
  for (int i = 0; i < 64; i++) first64.push_back(i + 1);
  // In the third text the first two numbers do not fit an int and saturate at its limits, and the
  // x after the 2 ends that number without spoiling it. The last text checks that numbers 65 to 70
  // are dropped without an error.
  const CASE cases[] = {
      {"0 1 3", {0, 1, 3}},
      {"  4   7 ", {4, 7}},
      {"99999999999 -99999999999 2x", {INT_MAX, INT_MIN, 2}},
      {many, first64},
  };
  for (const CASE& c : cases) {
    COPROC co;
    ASSERT_EQ(
        parse_text("<coproc><type>miner_asic</type><device_nums>" + c.text + "</device_nums></coproc>", co),
        0)
        << c.text;
    // Walks the whole list and not just the expected entries, so a stray value behind the last
    // number read also fails the test.
    for (int i = 0; i < COPROC_MAX_INSTANCES; i++) {
      int want = i < static_cast<int>(c.expected.size()) ? c.expected[i] : 0;
      EXPECT_EQ(co.device_nums[i], want) << c.text << " entry " << i;
    }
  }
}

TEST(CoprocGenericParse, ReadsItsFieldsAndNeedsAType) {
  COPROC co;
  // The text below has no such element, so the 0 expected further down can come only from the
  // parse clearing old values.
  co.estimated_delay = 7;
  ASSERT_EQ(parse_text("<coproc><type>miner_asic</type><count>3</count><req_secs>10.5</req_secs>"
                       "<req_instances>2</req_instances><peak_flops>1e12</peak_flops>"
                       "<non_gpu/><have_opencl>1</have_opencl></coproc>",
                       co),
            0);
  EXPECT_STREQ(co.type, "miner_asic");
  EXPECT_EQ(co.count, 3);
  // Exact comparison of reals is sound here because 10.5 has an exact binary form.
  EXPECT_EQ(co.req_secs, 10.5);
  EXPECT_EQ(co.req_instances, 2);
  EXPECT_EQ(co.peak_flops, 1e12);
  // An empty element is enough to set a flag.
  EXPECT_TRUE(co.non_gpu);
  EXPECT_FALSE(co.have_opencl);  // not an element of the generic form
  EXPECT_EQ(co.estimated_delay, 0);
  // The element is complete but has no type, which gives the same code as the truncated input on
  // the next line. The code alone does not tell the two apart.
  EXPECT_EQ(parse_text("<coproc><count>3</count></coproc>", co), -112);
  EXPECT_EQ(parse_text("<coproc><type>x</type>", co), -112);
}

TEST(CoprocGenericWrite, WritesTypeCountAndRequestLines) {
  COPROC co;
  strcpy(co.type, "miner_asic");
  co.count = 2;
  co.req_secs = 100;
  co.req_instances = 1.5;
  co.estimated_delay = 3;
  // The second argument of write selects the request form. With false, the three request values
  // set above must not appear.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { co.write(out, false); }),
            "<coproc>\n   <type>miner_asic</type>\n   <count>2</count>\n</coproc>\n");
  std::string text = written_text([&](TEXT_IO& out) { co.write(out, true); });
  EXPECT_EQ(text,
            "<coproc>\n   <type>miner_asic</type>\n   <count>2</count>\n"
            "   <req_secs>100.000000</req_secs>\n   <req_instances>1.500000</req_instances>\n"
            "   <estimated_delay>3.000000</estimated_delay>\n</coproc>\n");
  COPROC back;
  ASSERT_EQ(parse_text(text, back), 0);
  // Both sides use the short form, so this proves that type and count survive. The request values
  // are not compared after the round trip.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, false); }),
            written_text([&](TEXT_IO& out) { co.write(out, false); }));
}

TEST(CoprocCudaParse, DerivesPeakFlopsAndMemoryWhenAbsent) {
  COPROC_CUDA cuda;
  ASSERT_EQ(parse_text("<coproc_cuda><count>1</count><clockRate>1000000</clockRate>"
                       "<major>2</major><minor>1</minor><multiProcessorCount>4</multiProcessorCount>"
                       "<totalGlobalMem>4294967296</totalGlobalMem></coproc_cuda>",
                       cuda),
            0);
  // The text names no type, so the kind record supplies it.
  EXPECT_STREQ(cuda.type, "NVIDIA");
  // The clock is in kHz, hence the factor 1000. Capability 2.1 selects 48, so the result is 1e9 x
  // 4 x 48 x 2 = 3.84e11.
  EXPECT_EQ(cuda.peak_flops, 1000000.0 * 1000 * 4 * 48 * 2);
  // With no available_ram in the text the total is used. The value is 2^32, one more than an
  // unsigned 32-bit integer can hold, so it has to travel as a real.
  EXPECT_EQ(cuda.available_ram, 4294967296.0);
  // An absent delay reads as -1 in this kind, while the generic reader leaves 0.
  EXPECT_EQ(cuda.estimated_delay, -1);
}

TEST(CoprocCudaParse, KeepsGivenPeakFlopsAndMemory) {
  COPROC_CUDA cuda;
  ASSERT_EQ(parse_text("<coproc_cuda><clockRate>1000000</clockRate><peak_flops>7e12</peak_flops>"
                       "<available_ram>1e9</available_ram><totalGlobalMem>4e9</totalGlobalMem>"
                       "<estimated_delay>2.5</estimated_delay></coproc_cuda>",
                       cuda),
            0);
  EXPECT_EQ(cuda.peak_flops, 7e12);
  // The given 1e9 stays although the total is 4e9, so the total only fills in for a missing value.
  EXPECT_EQ(cuda.available_ram, 1e9);
  EXPECT_EQ(cuda.estimated_delay, 2.5);
}

// The estimate by compute capability, the OpenCL fallback with its 32-bit product, and the
// floor of 5e10 for anything that is not positive.
TEST(CoprocCudaEstimate, FollowsComputeCapabilityThenOpenclThenFloor) {
  // The two clocks have different units: clock_khz goes into the CUDA field and is multiplied by
  // 1000, clock_mhz goes into the OpenCL field and is multiplied by 1e6.
  struct CASE {
    int clock_khz, major, minor, mps;
    uint32_t units, clock_mhz;
    double expected;
  };
  // The first row comes to 4.8e10, which is below 5e10 and still kept: the floor replaces results
  // that are not positive and is no general minimum. Major 1 multiplies by 3 at the end, the later
  // ones by 2. In the wrapping row 70000 x 70000 x 16 = 78400000000, which leaves 1090588672 after
  // taking off 18 x 2^32. The next row gives exactly 2^32 and so 0, which brings in the floor.
  const CASE cases[] = {
      {1000000, 1, 0, 2, 0, 0, 1e9 * 2 * 8 * 3},
      {1000000, 2, 0, 2, 0, 0, 1e9 * 2 * 32 * 2},
      {1000000, 2, 1, 2, 0, 0, 1e9 * 2 * 48 * 2},
      {1000000, 3, 5, 2, 0, 0, 1e9 * 2 * 192 * 2},
      {1000000, 7, 5, 2, 0, 0, 1e9 * 2 * 128 * 2},
      {2000000, 8, 9, 30000, 0, 0, 2e9 * 30000 * 128 * 2},  // reals: no integer overflow
      {0, 0, 0, 0, 20, 1500, 20.0 * 1500 * 16 * 1e6},
      {0, 0, 0, 0, 70000, 70000, 1090588672e6},  // units x clock x 16 wraps in 32 bits
      {0, 0, 0, 0, 65536, 4096, 5e10},           // wraps to 0
      {0, 0, 0, 0, 0, 0, 5e10},
      {-1000, 6, 1, 20, 0, 0, 5e10},
  };
  for (const CASE& c : cases) {
    // A fresh record for each row, so that no figure from an earlier row can feed the next
    // estimate.
    COPROC_CUDA cuda;
    cuda.clockRate = c.clock_khz;
    cuda.major = c.major;
    cuda.minor = c.minor;
    cuda.multiProcessorCount = c.mps;
    // The rows that use these two figures leave the CUDA clock and processor count at 0. The first
    // estimate is then 0 and the fallback is reached.
    cuda.coproc_opencl.max_compute_units = c.units;
    cuda.coproc_opencl.max_clock_frequency = c.clock_mhz;
    cuda.estimate_peak_flops();
    // Exact equality works because the factors are whole numbers and each product has an exact
    // double form.
    EXPECT_EQ(cuda.peak_flops, c.expected)
        << c.clock_khz << " " << c.major << "." << c.minor << " units " << c.units;
  }
}

TEST(CoprocCudaParse, ReadsDimensionTriplesAsFarAsGiven) {
  COPROC_CUDA cuda;
  ASSERT_EQ(parse_text("<coproc_cuda><maxThreadsDim>512 512 64</maxThreadsDim>"
                       "<maxGridSize>512</maxGridSize></coproc_cuda>",
                       cuda),
            0);
  EXPECT_EQ(cuda.maxThreadsDim[0], 512);
  EXPECT_EQ(cuda.maxThreadsDim[1], 512);
  EXPECT_EQ(cuda.maxThreadsDim[2], 64);
  EXPECT_EQ(cuda.maxGridSize[0], 512);
  // Only one number was given, so the other two entries must be 0 and not leftovers.
  EXPECT_EQ(cuda.maxGridSize[1], 0);
  EXPECT_EQ(cuda.maxGridSize[2], 0);
  // Reuses the record, whose first entry held 512. The oversized number saturates, and reading
  // still goes on to the second one.
  ASSERT_EQ(parse_text("<coproc_cuda><maxGridSize>99999999999 65535</maxGridSize></coproc_cuda>", cuda), 0);
  EXPECT_EQ(cuda.maxGridSize[0], INT_MAX);
  EXPECT_EQ(cuda.maxGridSize[1], 65535);
}

// Makes n elements with consecutive bus numbers from first_bus up, for example 7 and 8 for (2, 7).
// Only the bus is given, and an n of 0 or less yields an empty string.
std::string pci_elements(int n, int first_bus) {
  std::string text;
  for (int i = 0; i < n; i++) {
    text += "<pci_info><bus_id>" + std::to_string(first_bus + i) + "</bus_id></pci_info>";
  }
  return text;
}

// At most 64 locations are stored; a later parse overwrites from entry 0 and keeps the rest.
TEST(CoprocCudaParse, StoresAtMost64PciLocationsAndKeepsLaterOnes) {
  COPROC_CUDA cuda;
  // Bus numbers 100 to 169 are offered. The count stands after them, to show that the surplus
  // elements are consumed properly and reading goes on.
  ASSERT_EQ(parse_text("<coproc_cuda>" + pci_elements(70, 100) +
                           "<count>70</count>"
                           "</coproc_cuda>",
                       cuda),
            0);
  EXPECT_EQ(cuda.count, 70);  // the element after the dropped locations is still read
  EXPECT_EQ(cuda.pci_info_list[0].bus_id, 100);
  // Entry 63 is the last that fits: 100 + 63 = 163.
  EXPECT_EQ(cuda.pci_info_list[63].bus_id, 163);
  ASSERT_EQ(parse_text("<coproc_cuda>" + pci_elements(2, 7) + "</coproc_cuda>", cuda), 0);
  EXPECT_EQ(cuda.pci_info_list[0].bus_id, 7);
  EXPECT_EQ(cuda.pci_info_list[1].bus_id, 8);
  // This is still 100 + 2 from the first parse, as the list is not cleared between parses. Entries
  // beyond those in the latest text may therefore be old ones.
  EXPECT_EQ(cuda.pci_info_list[2].bus_id, 102);
}

// The list holds 64 locations, whatever the count read from the file says.
TEST(CoprocCudaWrite, WritesAtMost64PciLocations) {
  COPROC_CUDA cuda;
  // Far more than the list holds. A writer that trusted this count would read past the end of the
  // array.
  cuda.count = 1000;
  EXPECT_EQ(count_of(written_text([&](TEXT_IO& out) { cuda.write(out, false); }), "<pci_info>"), 64u);
  cuda.count = 3;
  EXPECT_EQ(count_of(written_text([&](TEXT_IO& out) { cuda.write(out, false); }), "<pci_info>"), 3u);
  // A negative count must write no location at all, so the limit is needed at both ends.
  cuda.count = -5;
  EXPECT_EQ(count_of(written_text([&](TEXT_IO& out) { cuda.write(out, false); }), "<pci_info>"), 0u);
  // The request form leaves the locations out.
  cuda.count = 3;
  EXPECT_EQ(count_of(written_text([&](TEXT_IO& out) { cuda.write(out, true); }), "<pci_info>"), 0u);
}

TEST(CoprocCudaParse, PassesUpTheFailureOfItsOpenclPart) {
  COPROC_CUDA cuda;
  // The coproc_opencl element is never closed, so its reader runs on to the end of the input. The
  // outer reader has to return that code instead of carrying on.
  EXPECT_EQ(parse_text("<coproc_cuda><coproc_opencl><name>x</name></coproc_cuda>", cuda), -112);
}

// Builds the record shared by the writing, round-trip and copying tests. The expected texts repeat
// its values, so a change here must be made there too.
COPROC_CUDA sample_cuda() {
  COPROC_CUDA cuda;
  cuda.count = 2;
  strcpy(cuda.name, "NVIDIA GeForce RTX 3060");
  // Deliberately different from totalGlobalMem below, which is 12 x 2^30. A mix-up of the two
  // fields would show in the written text.
  cuda.available_ram = 12e9;
  cuda.have_cuda = true;
  cuda.have_opencl = true;
  cuda.req_secs = 3600;
  cuda.req_instances = 1;
  // Neither 0 nor -1, so a delay that was lost on the way can be told from one that was kept.
  cuda.estimated_delay = 12.5;
  cuda.peak_flops = 1.2e13;
  cuda.cudaVersion = 12020;
  cuda.drvVersion = 53554;
  cuda.totalGlobalMem = 12884901888.0;
  cuda.sharedMemPerBlock = 49152;
  cuda.regsPerBlock = 65536;
  cuda.warpSize = 32;
  cuda.memPitch = 2147483647;
  cuda.maxThreadsPerBlock = 1024;
  cuda.maxThreadsDim[0] = 1024;
  cuda.maxThreadsDim[1] = 1024;
  cuda.maxThreadsDim[2] = 64;
  cuda.maxGridSize[0] = 2147483647;
  cuda.maxGridSize[1] = 65535;
  cuda.maxGridSize[2] = 65535;
  cuda.clockRate = 1777000;
  cuda.totalConstMem = 65536;
  cuda.major = 8;
  cuda.minor = 6;
  cuda.textureAlignment = 512;
  cuda.deviceOverlap = 1;
  cuda.multiProcessorCount = 28;
  strcpy(cuda.coproc_opencl.name, "RTX 3060");
  cuda.coproc_opencl.max_compute_units = 28;
  // Only the version text is set. The number belonging to it is worked out when the record is read
  // back.
  strcpy(cuda.coproc_opencl.opencl_device_version, "OpenCL 3.0 CUDA");
  // Two locations to match the count of 2, with different buses so that a swapped order is
  // noticed.
  cuda.pci_info_list[0].bus_id = 1;
  cuda.pci_info_list[1].bus_id = 2;
  cuda.pci_info_list[1].domain_id = 1;
  return cuda;
}

TEST(CoprocCudaWrite, WritesTheCanonicalForm) {
  COPROC_CUDA cuda = sample_cuda();
  // The nested OpenCL properties stay filled in, yet the expected text has no coproc_opencl
  // element. The flag decides whether they are written, not their contents.
  cuda.have_opencl = false;
  cuda.count = 1;
  // Memory sizes, rates and times are written as reals with six decimals, the plain integers
  // without. There is no type line, because the element's name already tells the kind.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { cuda.write(out, true); }),
            "<coproc_cuda>\n"
            "   <count>1</count>\n"
            "   <name>NVIDIA GeForce RTX 3060</name>\n"
            "   <available_ram>12000000000.000000</available_ram>\n"
            "   <have_cuda>1</have_cuda>\n"
            "   <have_opencl>0</have_opencl>\n"
            "   <req_secs>3600.000000</req_secs>\n"
            "   <req_instances>1.000000</req_instances>\n"
            "   <estimated_delay>12.500000</estimated_delay>\n"
            "   <peak_flops>12000000000000.000000</peak_flops>\n"
            "   <cudaVersion>12020</cudaVersion>\n"
            "   <drvVersion>53554</drvVersion>\n"
            "   <totalGlobalMem>12884901888.000000</totalGlobalMem>\n"
            "   <sharedMemPerBlock>49152.000000</sharedMemPerBlock>\n"
            "   <regsPerBlock>65536</regsPerBlock>\n"
            "   <warpSize>32</warpSize>\n"
            "   <memPitch>2147483647.000000</memPitch>\n"
            "   <maxThreadsPerBlock>1024</maxThreadsPerBlock>\n"
            "   <maxThreadsDim>1024 1024 64</maxThreadsDim>\n"
            "   <maxGridSize>2147483647 65535 65535</maxGridSize>\n"
            "   <clockRate>1777000</clockRate>\n"
            "   <totalConstMem>65536.000000</totalConstMem>\n"
            "   <major>8</major>\n"
            "   <minor>6</minor>\n"
            "   <textureAlignment>512.000000</textureAlignment>\n"
            "   <deviceOverlap>1</deviceOverlap>\n"
            "   <multiProcessorCount>28</multiProcessorCount>\n"
            "</coproc_cuda>\n");
}

TEST(CoprocCudaWrite, RoundTripInBothForms) {
  COPROC_CUDA cuda = sample_cuda();
  for (bool request_form : {false, true}) {
    std::string text = written_text([&](TEXT_IO& out) { cuda.write(out, request_form); });
    // Declared inside the loop so that the second form cannot pass on values left from the first.
    COPROC_CUDA back;
    ASSERT_EQ(parse_text(text, back), 0) << text;
    // Comparing texts covers every field the form writes, but says nothing about fields it leaves
    // out.
    EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, request_form); }), text);
    EXPECT_STREQ(back.coproc_opencl.name, "RTX 3060");
    // Version 3.0 in the text "OpenCL 3.0 CUDA" becomes 300.
    EXPECT_EQ(back.coproc_opencl.device_version_number, 300);
  }
  COPROC_CUDA back;
  // The locations appear only in the non-request form, so they need a round trip of their own.
  ASSERT_EQ(parse_text(written_text([&](TEXT_IO& out) { cuda.write(out, false); }), back), 0);
  EXPECT_EQ(back.pci_info_list[1].bus_id, 2);
  EXPECT_EQ(back.pci_info_list[1].domain_id, 1);
  EXPECT_EQ(back.estimated_delay, -1);  // written in the request form only
}

TEST(CoprocAtiParse, DerivesVersionNumberPeakFlopsAndMemory) {
  COPROC_ATI ati;
  ASSERT_EQ(parse_text("<coproc_ati><CALVersion>1.4.1332</CALVersion><localRAM>512</localRAM>"
                       "<numberOfSIMD>10</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
                       "<engineClock>850</engineClock><doublePrecision>7</doublePrecision>"
                       "<atirt_detected/><amdrt_detected>0</amdrt_detected></coproc_ati>",
                       ati),
            0);
  EXPECT_STREQ(ati.type, "ATI");
  // The three parts are weighted by 10000000, 10000 and 1: 1.4.1332 gives 10000000 + 40000 + 1332.
  EXPECT_EQ(ati.version_number, 10041332);
  // localRAM is counted in units of 1048576 bytes, so 512 becomes 536870912.
  EXPECT_EQ(ati.available_ram, 536870912.0);
  // This comes to 2.72e12, well above the floor, so the SIMD formula and not a fallback produced
  // it.
  EXPECT_EQ(ati.peak_flops, 10.0 * 64 * 5 * 850 * 1e6);
  // Any nonzero input is expected to be stored as 1; here a 7 was given.
  EXPECT_EQ(ati.doublePrecision, 1);
  EXPECT_TRUE(ati.atirt_detected);
  EXPECT_FALSE(ati.amdrt_detected);
}

TEST(CoprocAtiParse, VersionNumberNeedsThreePartsAndSaturates) {
  struct CASE {
    const char* version;
    int expected;
  };
  // With fewer than three readable numbers the result is 0, not a partial value: "1.4" does not
  // become 10040000. Numbers too large for the result stop at the limits of int, and text after
  // the third number is ignored.
  const CASE cases[] = {
      {"2.0.0", 20000000},
      {"1.4", 0},
      {"a.b.c", 0},
      {"", 0},
      {"9999999999.1.1", INT_MAX},
      {"-9999999999.0.0", INT_MIN},
      {"1.4.1332 beta", 10041332},
  };
  for (const CASE& c : cases) {
    COPROC_ATI ati;
    ASSERT_EQ(
        parse_text(std::string("<coproc_ati><CALVersion>") + c.version + "</CALVersion></coproc_ati>", ati),
        0);
    EXPECT_EQ(ati.version_number, c.expected) << c.version;
  }
}

TEST(CoprocAtiParse, MemoryFromLocalRamTakesItAsUnsigned) {
  COPROC_ATI ati;
  ASSERT_EQ(parse_text("<coproc_ati><localRAM>-1</localRAM></coproc_ati>", ati), 0);
  // As an unsigned 32-bit number -1 is 4294967295. The product stays below 2^53, so the double
  // holds it exactly.
  EXPECT_EQ(ati.available_ram, 4294967295.0 * 1048576);
}

TEST(CoprocAtiEstimate, FollowsSimdUnitsThenOpenclThenFloor) {
  struct CASE {
    int simd, wavefront;
    unsigned clock;
    uint32_t units, cl_clock;
    double expected;
  };
  // Unlike the CUDA estimate, this product is formed in unsigned 32 bits before the factor 1e6.
  // The last row's product of -4640000 therefore wraps to 4290327296, counts as positive and
  // escapes the floor, while 2^16 x 2^16 x 5 wraps to 0 and gets it.
  const CASE cases[] = {
      {20, 64, 725, 0, 0, 20.0 * 64 * 5 * 725 * 1e6},
      {0, 0, 0, 32, 1000, 32.0 * 1000 * 80 * 1e6},
      {0, 0, 0, 0, 0, 5e10},
      {1 << 16, 1 << 16, 1, 0, 0, 5e10},  // the 32-bit product wraps to 0
      {-20, 64, 725, 0, 0, static_cast<double>(static_cast<uint32_t>(-20 * 64 * 5 * 725)) * 1e6},
  };
  for (const CASE& c : cases) {
    COPROC_ATI ati;
    ati.numberOfSIMD = c.simd;
    ati.wavefrontSize = c.wavefront;
    ati.engineClock = c.clock;
    ati.coproc_opencl.max_compute_units = c.units;
    ati.coproc_opencl.max_clock_frequency = c.cl_clock;
    ati.estimate_peak_flops();
    EXPECT_EQ(ati.peak_flops, c.expected) << c.simd << " " << c.units;
  }
}

TEST(CoprocAtiWrite, WritesTheCanonicalFormAndReadsItBack) {
  COPROC_ATI ati;
  ati.count = 1;
  strcpy(ati.name, "Tahiti");
  ati.available_ram = 3221225472.0;
  ati.have_cal = true;
  ati.peak_flops = 1.024e13;
  strcpy(ati.CALVersion, "1.4.1848");
  ati.target = 20;
  ati.localRAM = 3072;
  ati.uncachedRemoteRAM = 2048;
  ati.cachedRemoteRAM = 1024;
  // Above INT_MAX, so writing or reading this field as a signed int would change the value.
  ati.engineClock = 4000000000u;
  ati.memoryClock = 1375;
  ati.wavefrontSize = 64;
  ati.numberOfSIMD = 32;
  ati.doublePrecision = 1;
  ati.pitch_alignment = 256;
  ati.surface_alignment = 4096;
  ati.maxResource1DWidth = 16384;
  ati.maxResource2DWidth = 16384;
  ati.maxResource2DHeight = 8192;
  ati.atirt_detected = true;
  ati.amdrt_detected = true;
  std::string text = written_text([&](TEXT_IO& out) { ati.write(out, false); });
  // The two detection flags are written as empty elements indented by four spaces, while the other
  // fields have three and a value. Readers of the text see them by their presence.
  EXPECT_EQ(text,
            "<coproc_ati>\n"
            "   <count>1</count>\n"
            "   <name>Tahiti</name>\n"
            "   <available_ram>3221225472.000000</available_ram>\n"
            "   <have_cal>1</have_cal>\n"
            "   <have_opencl>0</have_opencl>\n"
            "   <peak_flops>10240000000000.000000</peak_flops>\n"
            "   <CALVersion>1.4.1848</CALVersion>\n"
            "   <target>20</target>\n"
            "   <localRAM>3072</localRAM>\n"
            "   <uncachedRemoteRAM>2048</uncachedRemoteRAM>\n"
            "   <cachedRemoteRAM>1024</cachedRemoteRAM>\n"
            "   <engineClock>4000000000</engineClock>\n"
            "   <memoryClock>1375</memoryClock>\n"
            "   <wavefrontSize>64</wavefrontSize>\n"
            "   <numberOfSIMD>32</numberOfSIMD>\n"
            "   <doublePrecision>1</doublePrecision>\n"
            "   <pitch_alignment>256</pitch_alignment>\n"
            "   <surface_alignment>4096</surface_alignment>\n"
            "   <maxResource1DWidth>16384</maxResource1DWidth>\n"
            "   <maxResource2DWidth>16384</maxResource2DWidth>\n"
            "   <maxResource2DHeight>8192</maxResource2DHeight>\n"
            "    <atirt_detected/>\n"
            "    <amdrt_detected/>\n"
            "</coproc_ati>\n");
  COPROC_ATI back;
  ASSERT_EQ(parse_text(text, back), 0);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, false); }), text);
  EXPECT_EQ(back.engineClock, 4000000000u);
  // The written text has no element for this number. The reader derives it again from CALVersion:
  // 10000000 + 40000 + 1848.
  EXPECT_EQ(back.version_number, 10041848);
}

TEST(CoprocIntelGpuParse, EstimatesFromOpenclOrFallsBack) {
  COPROC_INTEL_GPU intel;
  ASSERT_EQ(parse_text("<coproc_intel_gpu><name>Intel HD</name></coproc_intel_gpu>", intel), 0);
  EXPECT_STREQ(intel.type, "intel_gpu");
  // Without OpenCL figures this kind falls back to 4.5e10, not to the 5e10 of the other two.
  EXPECT_EQ(intel.peak_flops, 4.5e10);
  EXPECT_EQ(intel.available_ram, 0);
  // Parses into the same record on purpose. If the 4.5e10 from before were not cleared, it would
  // pass for a given value and no new estimate would be made.
  ASSERT_EQ(parse_text("<coproc_intel_gpu><have_opencl>1</have_opencl><version>27.20</version>"
                       "<coproc_opencl><max_compute_units>24</max_compute_units>"
                       "<max_clock_frequency>1150</max_clock_frequency>"
                       "<global_mem_size>13421772800</global_mem_size></coproc_opencl>"
                       "</coproc_intel_gpu>",
                       intel),
            0);
  // 24 units x 1150 MHz x 8 x 1e6 = 2.208e11.
  EXPECT_EQ(intel.peak_flops, 24.0 * 1150 * 8 * 1e6);
  // The memory size comes from the OpenCL part, the only source in this text.
  EXPECT_EQ(intel.available_ram, 13421772800.0);
  EXPECT_STREQ(intel.version, "27.20");
  EXPECT_TRUE(intel.have_opencl);
}

TEST(CoprocIntelGpuWrite, WritesTheCanonicalFormAndReadsItBack) {
  COPROC_INTEL_GPU intel;
  intel.count = 1;
  strcpy(intel.name, "Intel(R) UHD Graphics 630");
  intel.available_ram = 1e9;
  intel.have_opencl = true;
  intel.peak_flops = 2.208e11;
  strcpy(intel.version, "OpenCL 3.0 NEO");
  intel.coproc_opencl.max_compute_units = 24;
  std::string text = written_text([&](TEXT_IO& out) { intel.write(out, false); });
  // The nested part is produced by its own writer, so this test fixes its place and the lines
  // around it without depending on its format.
  std::string opencl =
      written_text([&](TEXT_IO& out) { intel.coproc_opencl.write(out, "coproc_opencl", false); });
  EXPECT_EQ(text,
            "<coproc_intel_gpu>\n"
            "   <count>1</count>\n"
            "   <name>Intel(R) UHD Graphics 630</name>\n"
            "   <available_ram>1000000000.000000</available_ram>\n"
            "   <have_opencl>1</have_opencl>\n"
            "   <peak_flops>220800000000.000000</peak_flops>\n"
            "   <version>OpenCL 3.0 NEO</version>\n" +
                opencl + "</coproc_intel_gpu>\n");
  COPROC_INTEL_GPU back;
  ASSERT_EQ(parse_text(text, back), 0);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, false); }), text);
}

// Copying a kind record into a COPROC keeps the common part, the OpenCL properties included.
TEST(CoprocKinds, AssignmentToCoprocCopiesTheCommonPart) {
  COPROC_CUDA cuda = sample_cuda();
  COPROC common;
  // The assignment slices: only the COPROC base is copied, and CUDA fields such as cudaVersion are
  // left behind. The source record is unchanged.
  common = cuda;
  EXPECT_STREQ(common.type, "NVIDIA");
  EXPECT_EQ(common.count, 2);
  EXPECT_EQ(common.peak_flops, 1.2e13);
  EXPECT_STREQ(common.coproc_opencl.name, "RTX 3060");
  EXPECT_EQ(common.pci_info_list[1].bus_id, 2);
}

}  // namespace
