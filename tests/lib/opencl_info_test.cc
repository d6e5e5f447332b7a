// Tests of the OpenCL device records: the numbers derived from the version text, the conversions
// of the typed fields, the CPU platform's validity rule, and the canonical form.
#include "lib/records/opencl_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/support/record_text.h"

namespace {

using vorna_test::RecordReader;
using vorna_test::written_text;

// Parses "<coproc_opencl>" + body into a cleared record.
int parse_device(const std::string& body, COPROC_OPENCL& cl) {
  // Fields that the body leaves out then hold their cleared value, and nothing of an earlier parse
  // into the same record can satisfy an expectation. The body must bring its own
  // "</coproc_opencl>"; without it the parse runs into the end of the input and gives -112.
  cl.clear();
  RecordReader r("<coproc_opencl>" + body);
  return cl.parse(r.xp(), "/coproc_opencl");
}

// This also closes the record, so it has to be the last piece of a body: elements added after it
// would lie beyond the end tag.
std::string version_element(const std::string& version) {
  return "<opencl_device_version>" + version + "</opencl_device_version></coproc_opencl>";
}

// The version number and the driver revision that a device version text yields; the revision is
// rounded from single precision and every part saturates instead of overflowing.
TEST(CoprocOpenclParse, DerivesVersionNumberAndDriverRevision) {
  struct CASE {
    const char* version;
    int version_number;
    int driver_revision;
  };
  // The number is major * 100 + minor, so "1.2" gives 102 and "2.1" gives 201. The revision is the
  // value after the last "(" times 100: 1800.8 gives 180080 and 7.25 gives 725. The two are
  // independent: a text that does not start with "OpenCL" still yields its revision, and one
  // without parentheses still yields its number.
  const CASE cases[] = {
      {"OpenCL 1.2 AMD-APP (1800.8)", 102, 180080},
      {"OpenCL 3.0", 300, 0},
      {"OpenCL 3.0 CUDA", 300, 0},
      {"OpenCL 2.1 (beta) (7.25)", 201, 725},  // the last parenthesis counts
      {"Vendor OpenCL 1.2 (12.5)", 0, 1250},   // no "OpenCL" at the start: number stays 0
      {"(12.5) a version text", 0, 0},         // the first byte is never taken as "("
      {"OpenCL 1.1 (none)", 101, 0},           // no number after "(": 0
      {"OpenCL 99999999999.5", INT_MAX, 0},    // major saturates, and so does the product
      {"OpenCL 1.0 (99999999999)", 100, INT_MAX},
      {"OpenCL 1.0 (-99999999999)", 100, INT_MIN},
      {"OpenCL 1.0 (nan)", 100, 0},
  };
  for (const CASE& c : cases) {
    COPROC_OPENCL cl;
    // A failed parse ends the whole test here, since the derived numbers would mean nothing; a
    // wrong number below is only recorded, and the remaining cases still run.
    ASSERT_EQ(parse_device(version_element(c.version), cl), 0) << c.version;
    EXPECT_EQ(cl.device_version_number, c.version_number) << c.version;
    EXPECT_EQ(cl.driver_revision, c.driver_revision) << c.version;
  }
}

// A second, shorter version text in one element must not pick up the revision of the first from
// the bytes left behind it.
TEST(CoprocOpenclParse, DriverRevisionIgnoresBytesOfAnEarlierLongerVersion) {
  COPROC_OPENCL cl;
  // "OpenCL 2.0" is 10 characters, so its terminator lands on the blank after "OpenCL 1.2" and the
  // tail "AMD-APP (1800.8)" can remain behind it. A search running past the terminator would find
  // that "(" and give 180080 instead of 0. The first element is spelled out because
  // version_element() would close the record before the second.
  ASSERT_EQ(parse_device("<opencl_device_version>OpenCL 1.2 AMD-APP (1800.8)"
                         "</opencl_device_version>" +
                             version_element("OpenCL 2.0"),
                         cl),
            0);
  EXPECT_EQ(cl.device_version_number, 200);
  EXPECT_EQ(cl.driver_revision, 0);
}

// Each field is read with its own conversion: vendor_id keeps the low 32 bits, the 64-bit fields
// keep all of theirs, the clock and unit counts are stored as read.
TEST(CoprocOpenclParse, ReadsEveryFieldWithItsConversion) {
  COPROC_OPENCL cl;
  // The values are picked to expose a wrong width. 4294967297 is 2^32 + 1, so its low 32 bits are
  // 1; 18446744073709551615 is 2^64 - 1, which neither a signed 64-bit type nor a double can hold;
  // 34359738368 is 2^35, whose low 32 bits are all zero. "&amp;" checks that entities are decoded
  // in texts.
  ASSERT_EQ(parse_device("<name>Tahiti</name><vendor>AMD &amp; co</vendor>"
                         "<vendor_id>4294967297</vendor_id><available>1</available>"
                         "<half_fp_config>1</half_fp_config>"
                         "<single_fp_config>18446744073709551615</single_fp_config>"
                         "<double_fp_config>63</double_fp_config><endian_little>1</endian_little>"
                         "<execution_capabilities>3</execution_capabilities>"
                         "<extensions>cl_khr_fp64</extensions>"
                         "<global_mem_size>34359738368</global_mem_size>"
                         "<local_mem_size>32768</local_mem_size>"
                         "<max_clock_frequency>1000</max_clock_frequency>"
                         "<max_compute_units>32</max_compute_units>"
                         "<opencl_platform_version>OpenCL 2.1</opencl_platform_version>"
                         "<opencl_driver_version>1800.8 (VM)</opencl_driver_version>"
                         "<device_num>2</device_num><peak_flops>1.5e12</peak_flops>"
                         "<opencl_available_ram>3e9</opencl_available_ram>"
                         "<opencl_device_index>1</opencl_device_index>"
                         "<warn_bad_cuda/>" +
                             version_element("OpenCL 1.2 AMD-APP (1800.8)"),
                         cl),
            0);
  EXPECT_STREQ(cl.name, "Tahiti");
  EXPECT_STREQ(cl.vendor, "AMD & co");
  EXPECT_EQ(cl.vendor_id, 1u);
  EXPECT_EQ(cl.available, 1);
  EXPECT_EQ(cl.half_fp_config, 1u);
  EXPECT_EQ(cl.single_fp_config, 18446744073709551615ull);
  EXPECT_EQ(cl.double_fp_config, 63u);
  EXPECT_EQ(cl.endian_little, 1);
  EXPECT_EQ(cl.execution_capabilities, 3u);
  EXPECT_STREQ(cl.extensions, "cl_khr_fp64");
  EXPECT_EQ(cl.global_mem_size, 34359738368ull);
  EXPECT_EQ(cl.local_mem_size, 32768u);
  EXPECT_EQ(cl.max_clock_frequency, 1000u);
  EXPECT_EQ(cl.max_compute_units, 32u);
  EXPECT_STREQ(cl.opencl_platform_version, "OpenCL 2.1");
  EXPECT_STREQ(cl.opencl_driver_version, "1800.8 (VM)");
  EXPECT_EQ(cl.device_num, 2);
  // Exact comparison is sound here: 1.5e12 and 3e9 are whole numbers below 2^53, so a double holds
  // them without rounding.
  EXPECT_EQ(cl.peak_flops, 1.5e12);
  EXPECT_EQ(cl.opencl_available_ram, 3e9);
  EXPECT_EQ(cl.opencl_device_index, 1);
  // The element was given as "<warn_bad_cuda/>", with no value: its presence alone sets the flag.
  EXPECT_TRUE(cl.warn_bad_cuda);
}

// Texts longer than their arrays are cut at the array's size, terminated.
TEST(CoprocOpenclParse, CutsLongTextsAtTheirSize) {
  COPROC_OPENCL cl;
  std::string driver(100, 'd');
  ASSERT_EQ(parse_device("<opencl_driver_version>" + driver + "</opencl_driver_version>" +
                             version_element("OpenCL 1.0 " + std::string(100, 'v')),
                         cl),
            0);
  // 31 characters and the terminator fill 32 bytes. The version text below is cut to 63 in the
  // same way: the 11 characters of "OpenCL 1.0 " and 52 of the 100 v's. The number survives the
  // cut because it stands at the front.
  EXPECT_EQ(std::string(cl.opencl_driver_version), std::string(31, 'd'));
  EXPECT_EQ(strlen(cl.opencl_device_version), 63u);
  EXPECT_EQ(cl.device_version_number, 100);
}

TEST(CoprocOpenclParse, EndOfInputBeforeTheEndTagIsAnError) {
  COPROC_OPENCL cl;
  // The name element is complete and only the record's end tag is absent, so -112 comes from the
  // input running out, not from a bad field.
  EXPECT_EQ(parse_device("<name>x</name>", cl), -112);
}

// The end tag is the caller's: the same record is read inside a CPU platform.
TEST(CoprocOpenclParse, StopsAtTheEndTagItIsGiven) {
  COPROC_OPENCL cl;
  cl.clear();
  // "</coproc_opencl>" is a decoy: a parser with that end tag built in would stop there. "<rest/>"
  // shows where the reader stands afterwards, since the parse must consume its own end tag and
  // nothing beyond it.
  RecordReader r("<opencl_cpu_info><name>cpu</name></coproc_opencl></opencl_cpu_info><rest/>");
  ASSERT_EQ(cl.parse(r.xp(), "/opencl_cpu_info"), 0);
  EXPECT_STREQ(cl.name, "cpu");
  ASSERT_FALSE(r.xp().next_tag());
  EXPECT_STREQ(r.xp().item, "rest/");
}

// The values must agree with kDeviceLines, which spells out their written form. The version number
// and driver revision are left as clear() sets them: parsing derives them from the version text,
// and they have no line in the output.
COPROC_OPENCL sample_device() {
  COPROC_OPENCL cl;
  cl.clear();
  strcpy(cl.name, "Iris Xe");
  strcpy(cl.vendor, "Intel(R) Corporation");
  cl.vendor_id = 32902;
  cl.available = 5;  // any non-zero value is written as 1
  cl.half_fp_config = 63;
  cl.single_fp_config = 191;
  cl.double_fp_config = 0;
  cl.endian_little = 1;
  cl.execution_capabilities = 1;
  strcpy(cl.extensions, "cl_khr_fp16 cl_intel_subgroups");
  // 6442450944 is 6 * 2^30, more than 32 bits can hold; cut to 32 bits it would come out as
  // 2147483648.
  cl.global_mem_size = 6442450944ull;
  cl.local_mem_size = 65536;
  cl.max_clock_frequency = 1300;
  cl.max_compute_units = 96;
  strcpy(cl.opencl_platform_version, "OpenCL 3.0");
  strcpy(cl.opencl_device_version, "OpenCL 3.0 NEO");
  strcpy(cl.opencl_driver_version, "23.30.26918");
  cl.device_num = 1;
  cl.peak_flops = 2.5e12;
  cl.opencl_available_ram = 6e9;
  cl.opencl_device_index = 0;
  cl.warn_bad_cuda = true;
  return cl;
}

// Only the lines common to both written forms, in the order they are written. The enclosing tags
// and the usage fields are left out, because they depend on the arguments of write() and each
// expectation adds its own.
const char kDeviceLines[] =
    "      <name>Iris Xe</name>\n"
    "      <vendor>Intel(R) Corporation</vendor>\n"
    "      <vendor_id>32902</vendor_id>\n"
    "      <available>1</available>\n"
    "      <half_fp_config>63</half_fp_config>\n"
    "      <single_fp_config>191</single_fp_config>\n"
    "      <double_fp_config>0</double_fp_config>\n"
    "      <endian_little>1</endian_little>\n"
    "      <execution_capabilities>1</execution_capabilities>\n"
    "      <extensions>cl_khr_fp16 cl_intel_subgroups</extensions>\n"
    "      <global_mem_size>6442450944</global_mem_size>\n"
    "      <local_mem_size>65536</local_mem_size>\n"
    "      <max_clock_frequency>1300</max_clock_frequency>\n"
    "      <max_compute_units>96</max_compute_units>\n"
    "      <opencl_platform_version>OpenCL 3.0</opencl_platform_version>\n"
    "      <opencl_device_version>OpenCL 3.0 NEO</opencl_device_version>\n"
    "      <opencl_driver_version>23.30.26918</opencl_driver_version>\n";

TEST(CoprocOpenclWrite, WritesTheCanonicalFormWithAndWithoutUsageFields) {
  COPROC_OPENCL cl = sample_device();
  // The second argument names both the opening and the closing tag, and the last one adds the five
  // usage fields after the common lines. Floating-point fields are written with six decimals, so
  // 2.5e12 becomes 2500000000000.000000.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { cl.write(out, "coproc_opencl", false); }),
            std::string("   <coproc_opencl>\n") + kDeviceLines + "   </coproc_opencl>\n");
  EXPECT_EQ(written_text([&](TEXT_IO& out) { cl.write(out, "opencl_cpu_info", true); }),
            std::string("   <opencl_cpu_info>\n") + kDeviceLines +
                "      <device_num>1</device_num>\n"
                "      <peak_flops>2500000000000.000000</peak_flops>\n"
                "      <opencl_available_ram>6000000000.000000</opencl_available_ram>\n"
                "      <opencl_device_index>0</opencl_device_index>\n"
                "      <warn_bad_cuda>1</warn_bad_cuda>\n"
                "   </opencl_cpu_info>\n");
}

TEST(CoprocOpenclWrite, RoundTripKeepsEveryWrittenField) {
  COPROC_OPENCL cl = sample_device();
  std::string text = written_text([&](TEXT_IO& out) { cl.write(out, "coproc_opencl", true); });
  COPROC_OPENCL back;
  back.clear();
  RecordReader r(text);
  ASSERT_EQ(r.first_item(), "coproc_opencl");
  ASSERT_EQ(back.parse(r.xp(), "/coproc_opencl"), 0);
  // Comparing the two texts covers every written field at once, including any that a later change
  // adds to write() but forgets in parse().
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, "coproc_opencl", true); }), text);
  // Not part of the text, so the comparison above cannot see it: it is derived again from "OpenCL
  // 3.0 NEO" as 3 * 100 + 0.
  EXPECT_EQ(back.device_version_number, 300);
  // The sample holds 5, but 1 was written. The round trip therefore keeps the text, not the
  // original value of this field.
  EXPECT_EQ(back.available, 1);
  EXPECT_EQ(back.global_mem_size, 6442450944ull);
}

// A platform counts only with its vendor; the nested device's failure is passed up.
TEST(OpenclCpuPropParse, ResultsByPlatformVendorAndNestedDevice) {
  struct CASE {
    const char* text;
    int result;
  };
  // In order: a complete platform; no vendor; an empty vendor, which counts as none; input ending
  // inside the nested device; input ending after the vendor, before the platform's own end tag.
  // The failures share the code -112, so the result alone does not tell them apart.
  const CASE cases[] = {
      {"<opencl_cpu_prop><platform_vendor>AMD</platform_vendor>"
       "<opencl_cpu_info><name>cpu</name></opencl_cpu_info></opencl_cpu_prop>",
       0},
      {"<opencl_cpu_prop><opencl_cpu_info><name>cpu</name></opencl_cpu_info></opencl_cpu_prop>", -112},
      {"<opencl_cpu_prop><platform_vendor></platform_vendor></opencl_cpu_prop>", -112},
      {"<opencl_cpu_prop><platform_vendor>AMD</platform_vendor><opencl_cpu_info><name>x</name>", -112},
      {"<opencl_cpu_prop><platform_vendor>AMD</platform_vendor>", -112},
  };
  for (const CASE& c : cases) {
    OPENCL_CPU_PROP prop;
    RecordReader r(c.text);
    EXPECT_EQ(prop.parse(r.xp()), c.result) << c.text;
  }
}

// The parse starts from a cleared record, so nothing of an earlier platform survives.
TEST(OpenclCpuPropParse, ClearsTheRecordFirst) {
  OPENCL_CPU_PROP prop;
  strcpy(prop.platform_vendor, "old");
  prop.opencl_cpu_info.max_compute_units = 9;
  // The input names no vendor and its device is empty, so anything found in the record afterwards
  // can only be left over from before. Had "old" survived, the vendor rule would have been met and
  // the result would not be -112.
  RecordReader r("<opencl_cpu_prop><opencl_cpu_info></opencl_cpu_info></opencl_cpu_prop>");
  EXPECT_EQ(prop.parse(r.xp()), -112);
  EXPECT_STREQ(prop.platform_vendor, "");
  // The clearing has to reach the nested device record as well as the platform's own field.
  EXPECT_EQ(prop.opencl_cpu_info.max_compute_units, 0u);
}

TEST(OpenclCpuPropWrite, WritesTheCanonicalFormAndReadsItBack) {
  OPENCL_CPU_PROP prop;
  // The vendor is needed for the way back: without one, the parse below would return -112.
  strcpy(prop.platform_vendor, "Intel(R) Corporation");
  prop.opencl_cpu_info = sample_device();
  std::string text = written_text([&](TEXT_IO& out) { prop.write(out); });
  // The device lines run straight into the closing tag: a platform writes its device without the
  // usage fields, although the sample has them set.
  EXPECT_EQ(text, std::string("<opencl_cpu_prop>\n"
                              "   <platform_vendor>Intel(R) Corporation</platform_vendor>\n"
                              "   <opencl_cpu_info>\n") +
                      kDeviceLines + "   </opencl_cpu_info>\n</opencl_cpu_prop>\n");
  // No clear() is needed before this parse, because the platform's parse clears the record itself,
  // unlike the device tests, which call clear() first.
  OPENCL_CPU_PROP back;
  RecordReader r(text);
  ASSERT_EQ(back.parse(r.xp()), 0);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out); }), text);
}

}  // namespace
