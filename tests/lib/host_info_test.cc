// Tests of the host description: the fixture of a host with an NVIDIA and an AMD GPU, PCI
// locations and OpenCL devices read field by field, the benchmarks-only reading, the bounded
// list of OpenCL CPU platforms, the canonical form, its round trip, and the benchmark element.
#include "lib/records/host_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/text/xml_text.h"
#include "tests/support/record_text.h"

namespace {

using vorna_test::data_file;
using vorna_test::RecordReader;
using vorna_test::written_text;

// Turns XML text into HOST_INFO values and back, and compares both directions with fixed
// expectations. Parsing cases go through parse_text, which takes the root tag off a RecordReader,
// hands the rest to HOST_INFO::parse and returns its code. Output is caught as a string by
// written_text, so layout can be compared byte for byte. The fixture gives each of its tests a
// newly parsed host, while the plain tests start from a default HOST_INFO. The benchmark element
// takes another route, through C FILE streams held in memory.
int parse_text(const std::string& text, HOST_INFO& host, bool benchmarks_only = false) {
  RecordReader r(text);
  // A wrong root tag is recorded without stopping, because googletest's fatal ASSERT macros need a
  // function that returns void and this one returns the parse code.
  EXPECT_EQ(r.first_item(), "host_info");
  return host.parse(r.xp(), benchmarks_only);
}

class HostInfoFixture : public testing::Test {
 protected:
  // Runs before each fixture test on a new object, so a test may change host_ freely. A fatal
  // failure here makes googletest skip the test body, so an unreadable data file shows up as one
  // failure and not as a list of wrong field values.
  void SetUp() override {
    text_ = data_file("host_info_two_gpus.xml");
    ASSERT_FALSE(text_.empty());
    ASSERT_EQ(parse_text(text_, host_), 0);
  }

  // The unparsed XML is kept next to the parsed host so that a test can read the same input again
  // in another mode.
  std::string text_;
  HOST_INFO host_;
};

TEST_F(HostInfoFixture, ReadsTheHostFields) {
  EXPECT_EQ(host_.timezone, 3600);
  EXPECT_STREQ(host_.domain_name, "node7.example.org");
  EXPECT_STREQ(host_.ip_addr, "192.0.2.17");
  EXPECT_STREQ(host_.host_cpid, "5f1e0c2a9b8d7e6f5a4b3c2d1e0f9a8b");
  EXPECT_EQ(host_.p_ncpus, 16);
  EXPECT_STREQ(host_.p_vendor, "AuthenticAMD");
  EXPECT_STREQ(host_.p_model, "AMD Ryzen 9 5950X 16-Core Processor [Family 25 Model 33 Stepping 0]");
  EXPECT_STREQ(host_.p_features, "fpu vme sse2 avx2 & more");  // decoded, then lower case
  EXPECT_EQ(host_.p_fpops, 4.25e9);                            // negative in the file
  EXPECT_EQ(host_.p_iops, 1.5e10);
  EXPECT_EQ(host_.p_membw, 1e9);
  EXPECT_EQ(host_.p_calculated, 1700000000.5);
  EXPECT_TRUE(host_.p_vm_extensions_disabled);
  EXPECT_EQ(host_.m_nbytes, 34359738368.0);
  EXPECT_EQ(host_.m_cache, 524288.0);
  EXPECT_EQ(host_.m_swap, 2147483648.0);
  EXPECT_EQ(host_.d_total, 1e12);
  EXPECT_EQ(host_.d_free, 2.5e11);
  EXPECT_STREQ(host_.os_name, "Linux Debian");
  EXPECT_STREQ(host_.os_version, "Debian GNU/Linux 12 (bookworm) [6.1.0-13-amd64|libc 2.36]");
  EXPECT_STREQ(host_.virtualbox_version, "7.0.12");
  // Written by the host's own writer but never read back.
  EXPECT_STREQ(host_.product_name, "");
  EXPECT_STREQ(host_.mac_address, "");
}

TEST_F(HostInfoFixture, ReadsBothGpusWithTheirDerivedValues) {
  const COPROCS& c = host_.coprocs;
  // Fatal, because the entries are indexed next. The CPU holds index 0 and the two GPUs follow it.
  // Each GPU's details live in its own record, cuda or ati.
  ASSERT_EQ(c.entry_count, 3);
  EXPECT_STREQ(c.entries[0].type, "CPU");
  EXPECT_STREQ(c.entries[1].type, "NVIDIA");
  EXPECT_STREQ(c.entries[2].type, "ATI");

  const COPROC_CUDA& n = c.cuda;
  EXPECT_EQ(n.count, 2);
  EXPECT_STREQ(n.name, "NVIDIA GeForce GTX 1080");
  EXPECT_TRUE(n.have_cuda);
  EXPECT_TRUE(n.have_opencl);
  // The product is 1733000 * 1000 * 20 * 128 = 4.43648e12 for one device, doubled for the count of
  // 2 to 8.87296e12.
  EXPECT_EQ(n.peak_flops, 1733000.0 * 1000 * 20 * 128 * 2);  // capability 6.1: 128 cores
  EXPECT_EQ(n.available_ram, 8589934592.0);                  // from totalGlobalMem
  EXPECT_EQ(n.maxThreadsDim[2], 64);
  EXPECT_EQ(n.maxGridSize[0], 2147483647);
  EXPECT_EQ(n.pci_info_list[0].bus_id, 1);
  EXPECT_EQ(n.pci_info_list[1].bus_id, 3);
  EXPECT_EQ(n.pci_info_list[1].device_id, 2);
  EXPECT_EQ(n.pci_info_list[1].domain_id, 1);
  EXPECT_EQ(n.coproc_opencl.vendor_id, 4318u);
  EXPECT_EQ(n.coproc_opencl.device_version_number, 300);
  EXPECT_EQ(n.coproc_opencl.driver_revision, 0);
  // The generic entry repeats the figure of the detailed record, so the two must be kept in step
  // when the derivation changes.
  EXPECT_EQ(c.entries[1].peak_flops, n.peak_flops);

  const COPROC_ATI& a = c.ati;
  EXPECT_STREQ(a.name, "Tahiti");
  EXPECT_TRUE(a.have_cal);
  EXPECT_EQ(a.version_number, 10041848);
  // 32 * 64 * 5 = 10240, times 1000 * 1e6, gives 1.024e13. The factors are whole numbers a double
  // holds exactly, so plain equality works.
  EXPECT_EQ(a.peak_flops, 32.0 * 64 * 5 * 1000 * 1e6);
  EXPECT_EQ(a.available_ram, 3072.0 * 1048576);
  EXPECT_EQ(a.doublePrecision, 1);
  EXPECT_TRUE(a.atirt_detected);
  EXPECT_FALSE(a.amdrt_detected);
  EXPECT_EQ(a.coproc_opencl.device_version_number, 102);
  EXPECT_EQ(a.coproc_opencl.driver_revision, 180080);
  EXPECT_STREQ(a.coproc_opencl.vendor, "Advanced Micro Devices, Inc.");
}

TEST_F(HostInfoFixture, CountsOnlyCpuPlatformsWithAVendor) {
  ASSERT_EQ(host_.opencl_cpu_prop_count, 1);
  const OPENCL_CPU_PROP& p = host_.opencl_cpu_prop[0];
  EXPECT_STREQ(p.platform_vendor, "Advanced Micro Devices, Inc.");
  EXPECT_EQ(p.opencl_cpu_info.vendor_id, 1u);  // 4294967297 keeps its low 32 bits
  EXPECT_EQ(p.opencl_cpu_info.global_mem_size, 34359738368ull);
  EXPECT_EQ(p.opencl_cpu_info.device_version_number, 102);
  EXPECT_EQ(p.opencl_cpu_info.driver_revision, 338040);
}

TEST_F(HostInfoFixture, RoundTripGivesTheSameElement) {
  // The text is the yardstick: writing, parsing and writing again must reproduce it byte for byte.
  // A field lost by the first write would be missing from both texts and go unnoticed, which is
  // why some values are also compared with known numbers below.
  std::string text = written_text([&](TEXT_IO& out) { host_.write(out, true, true); });
  HOST_INFO back;
  ASSERT_EQ(parse_text(text, back), 0) << text;
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, true, true); }), text);
  // The ampersand is written as an entity and must be decoded exactly once on the way back.
  EXPECT_STREQ(back.p_features, "fpu vme sse2 avx2 & more");
  EXPECT_EQ(back.coprocs.entry_count, 3);
  EXPECT_EQ(back.coprocs.ati.version_number, 10041848);
  EXPECT_EQ(back.coprocs.cuda.pci_info_list[1].bus_id, 3);
  EXPECT_EQ(back.opencl_cpu_prop_count, 1);
}

TEST_F(HostInfoFixture, BenchmarksOnlyReadsJustTheBenchmarkItems) {
  // A separate host is needed, since host_ already holds the full reading and would hide fields
  // that this mode leaves alone.
  HOST_INFO bench;
  ASSERT_EQ(parse_text(text_, bench, true), 0);
  EXPECT_EQ(bench.p_fpops, 4.25e9);
  EXPECT_EQ(bench.p_iops, 1.5e10);
  EXPECT_EQ(bench.p_membw, 1e9);
  EXPECT_EQ(bench.p_calculated, 1700000000.5);
  EXPECT_TRUE(bench.p_vm_extensions_disabled);
  EXPECT_STREQ(bench.host_cpid, "5f1e0c2a9b8d7e6f5a4b3c2d1e0f9a8b");
  // From here on the values are those of an untouched host, although the same input sets timezone
  // to 3600 and p_ncpus to 16 in a full reading.
  EXPECT_EQ(bench.timezone, 0);
  EXPECT_EQ(bench.p_ncpus, 0);
  EXPECT_STREQ(bench.os_name, "");
  // One entry is there even though the coprocs element was passed over; a full reading of this
  // input ends with three.
  EXPECT_EQ(bench.coprocs.entry_count, 1);
  EXPECT_EQ(bench.opencl_cpu_prop_count, 0);
}

// The writer's optional parts: network fields, coprocessors, and the texts written only when set.
TEST_F(HostInfoFixture, WriterLeavesOutWhatItsFlagsAndEmptyTextsExclude) {
  // Parsing leaves these two texts empty, so they are set by hand. The angle brackets test the
  // escaping: the opening one becomes an entity and the closing one is written as it is.
  strcpy(host_.product_name, "Box <1>");
  strcpy(host_.mac_address, "00:11:22:33:44:55");
  std::string full = written_text([&](TEXT_IO& out) { host_.write(out, true, true); });
  EXPECT_NE(full.find("    <domain_name>node7.example.org</domain_name>\n"
                      "    <ip_addr>192.0.2.17</ip_addr>\n"),
            std::string::npos);
  EXPECT_NE(full.find("    <product_name>Box &lt;1></product_name>\n"), std::string::npos);
  EXPECT_NE(full.find("    <mac_address>00:11:22:33:44:55</mac_address>\n"), std::string::npos);
  EXPECT_NE(full.find("    <p_features>fpu vme sse2 avx2 &amp; more</p_features>\n"), std::string::npos);
  std::string bare = written_text([&](TEXT_IO& out) { host_.write(out, false, false); });
  EXPECT_EQ(bare.find("domain_name"), std::string::npos);
  EXPECT_EQ(bare.find("coprocs"), std::string::npos);
  // The CPU platforms do not depend on the two flags and are still written when both are false.
  EXPECT_NE(bare.find("<opencl_cpu_prop>"), std::string::npos);
  // Clearing the first character is enough to make a text count as empty; the old characters
  // behind it stay in the buffer.
  host_.virtualbox_version[0] = '\0';
  host_.product_name[0] = '\0';
  host_.mac_address[0] = '\0';
  bare = written_text([&](TEXT_IO& out) { host_.write(out, false, false); });
  EXPECT_EQ(bare.find("virtualbox_version"), std::string::npos);
  EXPECT_EQ(bare.find("product_name"), std::string::npos);
  EXPECT_EQ(bare.find("mac_address"), std::string::npos);
}

TEST(HostInfoWrite, WritesTheCanonicalForm) {
  HOST_INFO host;
  // Numbers are written even when zero, and the floating-point ones get six decimals, so 8 becomes
  // 8.000000. Texts left empty here, such as virtualbox_version, produce no element.
  host.timezone = -18000;
  strcpy(host.host_cpid, "abc");
  host.p_ncpus = 4;
  strcpy(host.p_vendor, "GenuineIntel");
  strcpy(host.p_model, "Core i5");
  strcpy(host.p_features, "fpu sse2");
  host.p_fpops = 1.5;
  host.m_nbytes = 8;
  strcpy(host.os_name, "Linux");
  strcpy(host.os_version, "6.1");
  EXPECT_EQ(written_text([&](TEXT_IO& out) { host.write(out, false, false); }),
            "<host_info>\n"
            "    <timezone>-18000</timezone>\n"
            "    <host_cpid>abc</host_cpid>\n"
            "    <p_ncpus>4</p_ncpus>\n"
            "    <p_vendor>GenuineIntel</p_vendor>\n"
            "    <p_model>Core i5</p_model>\n"
            "    <p_features>fpu sse2</p_features>\n"
            "    <p_fpops>1.500000</p_fpops>\n"
            "    <p_iops>0.000000</p_iops>\n"
            "    <p_membw>0.000000</p_membw>\n"
            "    <p_calculated>0.000000</p_calculated>\n"
            "    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"
            "    <m_nbytes>8.000000</m_nbytes>\n"
            "    <m_cache>0.000000</m_cache>\n"
            "    <m_swap>0.000000</m_swap>\n"
            "    <d_total>0.000000</d_total>\n"
            "    <d_free>0.000000</d_free>\n"
            "    <os_name>Linux</os_name>\n"
            "    <os_version>6.1</os_version>\n"
            "</host_info>\n");
}

// The vendor is encoded into 265 bytes: a vendor of 255 '&' keeps more of its text than the
// 256-byte buffer of the other texts would.
TEST(HostInfoWrite, VendorEncodingBufferIs265Bytes) {
  HOST_INFO host;
  // Filling all but the last byte relies on that byte already being zero to end the string.
  // Written as entities, 255 ampersands need 255 * 5 = 1275 characters, far more than either
  // buffer holds, so the buffer size decides where the text is cut.
  memset(host.p_vendor, '&', sizeof host.p_vendor - 1);
  memset(host.p_model, '&', sizeof host.p_model - 1);
  std::string text = written_text([&](TEXT_IO& out) { host.write(out, false, false); });
  auto element_length = [&](const std::string& name) {
    // The 2 covers the angle brackets: for p_vendor the content starts 8 + 2 = 10 characters after
    // the tag does. Both tags must be present for the length to mean anything.
    size_t start = text.find("<" + name + ">") + name.size() + 2;
    return text.find("</" + name + ">") - start;
  };
  char vendor[265], model[256];
  encode_xml_entities(host.p_vendor, vendor, sizeof vendor);
  encode_xml_entities(host.p_model, model, sizeof model);
  EXPECT_EQ(element_length("p_vendor"), strlen(vendor));
  EXPECT_EQ(element_length("p_model"), strlen(model));
  EXPECT_GT(strlen(vendor), strlen(model));
}

// The list holds four platforms: a fifth is consumed whole, so items nested in it reach no
// field of the host, and the four read before stay as they were.
TEST(HostInfoParse, DropsAFifthCpuPlatformWhole) {
  std::string text = "<host_info>";
  for (int i = 0; i < 5; i++) {
    // The nested p_ncpus is the probe. If just the opening tag of the fifth platform were dropped,
    // 99 would be read as the host's own processor count.
    text += "<opencl_cpu_prop><platform_vendor>v" + std::to_string(i) +
            "</platform_vendor><p_ncpus>99</p_ncpus></opencl_cpu_prop>";
  }
  text += "<timezone>60</timezone></host_info>";
  HOST_INFO host;
  ASSERT_EQ(parse_text(text, host), 0);
  ASSERT_EQ(host.opencl_cpu_prop_count, 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(std::string(host.opencl_cpu_prop[i].platform_vendor), "v" + std::to_string(i));
  }
  EXPECT_EQ(host.p_ncpus, 0);
  // The timezone follows the dropped platform, so reading it shows that parsing resumed right
  // after the closing tag.
  EXPECT_EQ(host.timezone, 60);
}

// A failed platform does not count; its entry is taken by the next one.
TEST(HostInfoParse, FailedCpuPlatformEntryIsReused) {
  HOST_INFO host;
  // The empty vendor makes the first platform fail, yet parse as a whole still returns 0 and goes
  // on to the second.
  ASSERT_EQ(parse_text("<host_info><opencl_cpu_prop><platform_vendor></platform_vendor>"
                       "</opencl_cpu_prop><opencl_cpu_prop><platform_vendor>ok"
                       "</platform_vendor></opencl_cpu_prop></host_info>",
                       host),
            0);
  EXPECT_EQ(host.opencl_cpu_prop_count, 1);
  EXPECT_STREQ(host.opencl_cpu_prop[0].platform_vendor, "ok");
}

TEST(HostInfoParse, EndOfInputIsAnErrorAndKeepsWhatWasRead) {
  HOST_INFO host;
  // The input stops inside coprocs, and the end is reported as -112. Values stored before that
  // point are not rolled back.
  EXPECT_EQ(parse_text("<host_info><p_ncpus>8</p_ncpus><coprocs>", host), -112);
  EXPECT_EQ(host.p_ncpus, 8);
}

TEST(HostInfoParse, ReadsOverTheCurrentValuesAndCutsTexts) {
  HOST_INFO host;
  // Parsing does not reset the host first, so a field without an element keeps this value. A
  // caller that wants a clean result must start from a cleared host.
  host.p_ncpus = 3;
  ASSERT_EQ(parse_text("<host_info><host_cpid>" + std::string(100, 'c') + "</host_cpid><p_features>" +
                           std::string(2000, 'F') + "</p_features></host_info>",
                       host),
            0);
  EXPECT_EQ(host.p_ncpus, 3);
  // Overlong texts are cut without an error, leaving room for the terminator: 63 characters here,
  // and 1023 for p_features, which is also lowered from F to f.
  EXPECT_EQ(std::string(host.host_cpid), std::string(63, 'c'));
  EXPECT_EQ(std::string(host.p_features), std::string(1023, 'f'));
}

TEST(HostInfoClear, ClearsHostFieldsButNotCoprocessors) {
  HOST_INFO host;
  ASSERT_EQ(parse_text(data_file("host_info_two_gpus.xml"), host), 0);
  host.clear();
  EXPECT_EQ(host.p_ncpus, 0);
  EXPECT_STREQ(host.domain_name, "");
  EXPECT_EQ(host.p_fpops, 0);
  EXPECT_EQ(host.opencl_cpu_prop_count, 0);
  EXPECT_EQ(host.coprocs.entry_count, 3);
  // Clearing sets the platform count to 0 but leaves the array contents, so entries at or beyond
  // the count are stale and must not be read.
  EXPECT_STREQ(host.opencl_cpu_prop[0].platform_vendor, "Advanced Micro Devices, Inc.");
}

TEST(HostInfoBenchmarks, WritesAndReadsTheBenchmarkElement) {
  HOST_INFO host;
  host.p_fpops = 4.5e9;
  host.p_iops = 1.25e10;
  host.p_membw = 2e9;
  // A quarter is exact in binary and fits in six decimals, so the value survives the text form and
  // can be compared with plain equality.
  host.p_calculated = 1700000000.25;
  host.m_cache = 1048576;
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(host.write_benchmarks(f), 0);
  // The stream must be closed before buf and len are used, as they are brought up to date on a
  // flush or close. The buffer then belongs to the caller and is released with free.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  EXPECT_EQ(text,
            "<cpu_benchmarks>\n"
            "    <p_fpops>4500000000.000000</p_fpops>\n"
            "    <p_iops>12500000000.000000</p_iops>\n"
            "    <p_membw>2000000000.000000</p_membw>\n"
            "    <p_calculated>1700000000.250000</p_calculated>\n"
            "    <m_cache>1048576.000000</m_cache>\n"
            "</cpu_benchmarks>\n");
  HOST_INFO back;
  // The stream reads straight from the string's storage, so text must stay alive and unchanged
  // until fclose. The cast is needed because fmemopen takes a non-const pointer, though mode r
  // does not write.
  f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(back.parse_benchmarks(f), 0);
  fclose(f);
  EXPECT_EQ(back.p_fpops, 4.5e9);
  EXPECT_EQ(back.p_iops, 1.25e10);
  EXPECT_EQ(back.p_membw, 2e9);
  EXPECT_EQ(back.p_calculated, 1700000000.25);
  EXPECT_EQ(back.m_cache, 1048576);

  // All five values are still present and just the closing tag is gone, so complete data alone
  // does not count as success.
  std::string cut = text.substr(0, text.find("</cpu_benchmarks>"));
  f = fmemopen(const_cast<char*>(cut.data()), cut.size(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(back.parse_benchmarks(f), -112);
  fclose(f);
}

}  // namespace
