// The init data reader on a large init_data.xml: every field, a host description with CPU
// OpenCL platforms and one coprocessor of each kind (OpenCL parts and PCI locations included),
// proxy settings, global preferences with day spans and venues, the project's preferences and
// the app version's file list, about 200 KB in all. Times one parse_init_data_file (open, parse,
// close) against the expat stream parser reading the same file with handlers that collect each
// element's text and convert it, the work a hand-written reader on top of expat would do.
// Usage: init_data_bench [rounds]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/perf_common.h"
#include "lib/base/format_text.h"
#include "lib/records/app_init_data.h"

#ifdef VORNA_BENCH_EXPAT
#include <expat.h>
#endif

namespace {

// Appends one OpenCL device description wrapped in the tag named by element, so the same body
// serves as "opencl_cpu_info" for a CPU platform and as "coproc_opencl" inside a coprocessor. The
// device number is mixed into the values to tell the records apart: device 5 gets 8589934597 bytes
// of global memory, 33 compute units and a peak of 12000000000005.000000. The arguments must keep
// the order of the conversions in the text; element comes first and again last, for the closing
// tag.
void add_opencl(std::string& doc, const char* element, int device) {
  vorna_append_format(
      doc,
      "<%s>\n   <name>Compute Device %d</name>\n   <vendor>Example Vendor Inc.</vendor>\n"
      "   <vendor_id>4318</vendor_id>\n   <available>1</available>\n"
      "   <half_fp_config>0</half_fp_config>\n   <single_fp_config>191</single_fp_config>\n"
      "   <double_fp_config>63</double_fp_config>\n   <endian_little>1</endian_little>\n"
      "   <execution_capabilities>1</execution_capabilities>\n"
      "   <extensions>cl_khr_global_int32_base_atomics cl_khr_global_int32_extended_atomics "
      "cl_khr_local_int32_base_atomics cl_khr_local_int32_extended_atomics cl_khr_fp64 "
      "cl_khr_byte_addressable_store cl_khr_icd cl_khr_gl_sharing cl_nv_compiler_options "
      "cl_nv_device_attribute_query cl_nv_pragma_unroll cl_khr_int64_base_atomics</extensions>\n"
      "   <global_mem_size>%llu</global_mem_size>\n   <local_mem_size>49152</local_mem_size>\n"
      "   <max_clock_frequency>1710</max_clock_frequency>\n"
      "   <max_compute_units>%d</max_compute_units>\n"
      "   <opencl_platform_version>OpenCL 3.0 EXAMPLE</opencl_platform_version>\n"
      "   <opencl_device_version>OpenCL 3.0 EXAMPLE (470.12)</opencl_device_version>\n"
      "   <opencl_driver_version>470.12</opencl_driver_version>\n"
      "   <device_num>%d</device_num>\n   <peak_flops>%f</peak_flops>\n"
      "   <opencl_available_ram>%f</opencl_available_ram>\n"
      "   <opencl_device_index>%d</opencl_device_index>\n   <warn_bad_cuda>0</warn_bad_cuda>\n"
      "</%s>\n",
      element, device, 8589934592ull + device, 28 + device, device, 1.2e13 + device, 8.0e9 + device, device,
      element);
}

// Appends the settings shared by the general preferences and by each venue; the caller writes the
// enclosing tags. variant shifts a few values so that the bodies differ: variant 3 gives a
// mod_time ending in .000003, hours 3 to 19, a CPU usage limit of 53, 7 CPUs and 78 percent of
// them. Taking variant modulo 8 keeps the end hour between 16 and 23 however large a non-negative
// variant is.
void add_prefs_body(std::string& doc, int variant) {
  vorna_append_format(
      doc,
      "<mod_time>1700000000.%06d</mod_time>\n<battery_charge_min_pct>90</battery_charge_min_pct>\n"
      "<battery_max_temperature>40</battery_max_temperature>\n"
      "<confirm_before_connecting/>\n<cpu_scheduling_period_minutes>60</cpu_scheduling_period_minutes>\n"
      "<start_hour>%d</start_hour>\n<end_hour>%d</end_hour>\n<cpu_usage_limit>%d</cpu_usage_limit>\n"
      "<daily_xfer_limit_mb>1000</daily_xfer_limit_mb>\n<daily_xfer_period_days>7</daily_xfer_period_days>\n"
      "<disk_interval>60</disk_interval>\n<disk_max_used_gb>100</disk_max_used_gb>\n"
      "<disk_max_used_pct>90</disk_max_used_pct>\n<disk_min_free_gb>1</disk_min_free_gb>\n"
      "<hangup_if_dialed/>\n<idle_time_to_run>3</idle_time_to_run>\n<leave_apps_in_memory/>\n"
      "<max_bytes_sec_down>1000000</max_bytes_sec_down>\n<max_bytes_sec_up>500000</max_bytes_sec_up>\n"
      "<max_cpus>%d</max_cpus>\n<max_ncpus_pct>%d</max_ncpus_pct>\n"
      "<net_start_hour>1</net_start_hour>\n<net_end_hour>23</net_end_hour>\n"
      "<ram_max_used_busy_pct>50</ram_max_used_busy_pct>\n<ram_max_used_idle_pct>90</ram_max_used_idle_pct>\n"
      "<run_gpu_if_user_active/>\n<run_if_user_active/>\n<run_on_batteries/>\n"
      "<suspend_cpu_usage>25</suspend_cpu_usage>\n<suspend_if_no_recent_input>0</"
      "suspend_if_no_recent_input>\n"
      "<vm_max_used_pct>75</vm_max_used_pct>\n<work_buf_additional_days>0.5</work_buf_additional_days>\n"
      "<work_buf_min_days>0.1</work_buf_min_days>\n",
      variant, variant % 8, 16 + variant % 8, 50 + variant, 4 + variant, 75 + variant);
  // One span for each day of the week, with hours that vary by day yet stay valid: day 6 runs from
  // 6 to 22 and has network hours 0 to 22. With four bodies in the document this makes 28
  // day_prefs elements.
  for (int day = 0; day < 7; ++day) {
    vorna_append_format(doc,
                        "<day_prefs>\n    <day_of_week>%d</day_of_week>\n    <start_hour>%d</start_hour>\n"
                        "    <end_hour>%d</end_hour>\n    <net_start_hour>%d</net_start_hour>\n"
                        "    <net_end_hour>%d</net_end_hour>\n</day_prefs>\n",
                        day, day, 20 + day % 4, day % 3, 22);
  }
}

// Builds the whole document in memory by appending in document order, with no random or clock
// input, so every run parses the same bytes. Containers are opened and closed by separate appends,
// so a block moved elsewhere changes which element it is nested in.
std::string make_document() {
  std::string doc = "<app_init_data>\n";
  vorna_append_format(
      doc,
      "<major_version>8</major_version>\n<minor_version>0</minor_version>\n<release>4</release>\n"
      "<app_version>712</app_version>\n<userid>123456</userid>\n<teamid>789</teamid>\n"
      "<hostid>4242424</hostid>\n<app_name>example_app</app_name>\n"
      "<symstore>https://symbols.example.org/store</symstore>\n"
      "<acct_mgr_url>https://manager.example.org/</acct_mgr_url>\n");
  // The project's preferences: read as raw lines, kept as text.
  doc += "<project_preferences>\n";
  // These 700 lines of about 76 bytes make up roughly a quarter of the document. Entry 12 is
  // option_0012 with the value 84.012. The setting elements carry an attribute and nested tags,
  // which a reader that keeps the section as text must pass through unchanged.
  for (int i = 0; i < 700; ++i) {
    vorna_append_format(doc, "<setting id=\"%d\"><name>option_%04d</name><value>%d.%03d</value></setting>\n",
                        i, i, i * 7, i % 1000);
  }
  doc += "</project_preferences>\n";
  // The team name holds an escaped ampersand, so entity decoding is part of the measured work, and
  // expat may hand over that one text in several pieces. This literal is a format string even
  // though it takes no arguments: a percent sign added here would have to be doubled, unlike in
  // the blocks appended with +=.
  vorna_append_format(
      doc,
      "<team_name>The A&amp;B Team</team_name>\n<user_name>Jane Q. User</user_name>\n"
      "<project_dir>/var/lib/client/projects/example.org_project</project_dir>\n"
      "<vorna_dir>/var/lib/client</vorna_dir>\n"
      "<authenticator>0123456789abcdef0123456789abcdef</authenticator>\n"
      "<wu_name>example_wu_2024_000123456_7</wu_name>\n<result_name>example_wu_2024_000123456_7_0</"
      "result_name>\n"
      "<shm_key>1090519040</shm_key>\n<slot>3</slot>\n<client_pid>2222</client_pid>\n"
      "<wu_cpu_time>1234.500000</wu_cpu_time>\n<starting_elapsed_time>2345.250000</starting_elapsed_time>\n"
      "<using_sandbox>1</using_sandbox>\n<vm_extensions_disabled>0</vm_extensions_disabled>\n"
      "<user_total_credit>123456.789000</user_total_credit>\n<user_expavg_credit>1234.567000</"
      "user_expavg_credit>\n"
      "<host_total_credit>65432.100000</host_total_credit>\n<host_expavg_credit>321.000000</"
      "host_expavg_credit>\n"
      "<resource_share_fraction>0.250000</resource_share_fraction>\n<checkpoint_period>60.000000</"
      "checkpoint_period>\n"
      "<fraction_done_start>0.000000</fraction_done_start>\n<fraction_done_end>1.000000</fraction_done_end>\n"
      "<gpu_type>NVIDIA</gpu_type>\n<gpu_device_num>1</gpu_device_num>\n"
      "<gpu_opencl_dev_index>1</gpu_opencl_dev_index>\n<gpu_usage>1.000000</gpu_usage>\n"
      "<ncpus>1.000000</ncpus>\n<rsc_fpops_est>10000000000000.000000</rsc_fpops_est>\n"
      "<rsc_fpops_bound>100000000000000.000000</rsc_fpops_bound>\n<rsc_memory_bound>2000000000.000000</"
      "rsc_memory_bound>\n"
      "<rsc_disk_bound>4000000000.000000</rsc_disk_bound>\n<computation_deadline>1735000000.000000</"
      "computation_deadline>\n"
      "<vbox_window>0</vbox_window>\n");

  // host_info stays open past this call: the OpenCL CPU platforms and the whole coprocs section
  // are appended inside it before its closing tag is written.
  vorna_append_format(
      doc,
      "<host_info>\n    <timezone>3600</timezone>\n    <domain_name>node17.example.org</domain_name>\n"
      "    <ip_addr>192.0.2.17</ip_addr>\n    <host_cpid>0123456789abcdef0123456789abcdef</host_cpid>\n"
      "    <p_ncpus>16</p_ncpus>\n    <p_vendor>ExampleChip</p_vendor>\n"
      "    <p_model>ExampleChip 16-Core Processor [Family 25 Model 1 Stepping 1]</p_model>\n"
      "    <p_features>fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
      "clflush mmx fxsr sse sse2 ht syscall nx mmxext fxsr_opt pdpe1gb rdtscp lm constant_tsc "
      "rep_good nopl xtopology nonstop_tsc cpuid extd_apicid aperfmperf pni pclmulqdq monitor "
      "ssse3 fma cx16 pcid sse4_1 sse4_2 x2apic movbe popcnt aes xsave avx f16c rdrand "
      "lahf_lm cmp_legacy svm extapic cr8_legacy abm sse4a misalignsse 3dnowprefetch osvw "
      "ibs skinit wdt tce topoext perfctr_core perfctr_nb bpext perfctr_llc mwaitx cpb cat_l3 "
      "cdp_l3 hw_pstate ssbd mba ibrs ibpb stibp vmmcall fsgsbase bmi1 avx2 smep bmi2 erms "
      "invpcid cqm rdt_a rdseed adx smap clflushopt clwb sha_ni xsaveopt xsavec xgetbv1 "
      "xsaves cqm_llc cqm_occup_llc cqm_mbm_total cqm_mbm_local clzero irperf xsaveerptr "
      "rdpru wbnoinvd arat npt lbrv svm_lock nrip_save tsc_scale vmcb_clean flushbyasid "
      "decodeassists pausefilter pfthreshold v_vmsave_vmload vgif umip pku ospke vaes "
      "vpclmulqdq rdpid overflow_recov succor smca fsrm</p_features>\n"
      "    <p_fpops>5123456789.000000</p_fpops>\n    <p_iops>21234567890.000000</p_iops>\n"
      "    <p_membw>1000000000.000000</p_membw>\n    <p_calculated>1700000000.000000</p_calculated>\n"
      "    <p_vm_extensions_disabled>0</p_vm_extensions_disabled>\n"
      "    <m_nbytes>68719476736.000000</m_nbytes>\n    <m_cache>33554432.000000</m_cache>\n"
      "    <m_swap>8589934592.000000</m_swap>\n    <d_total>1000000000000.000000</d_total>\n"
      "    <d_free>500000000000.000000</d_free>\n    <os_name>Linux Example</os_name>\n"
      "    <os_version>Example 12 [6.1.0-13-amd64|libc 2.36]</os_version>\n"
      "    <product_name>Example Board</product_name>\n    <mac_address>02:00:00:00:00:17</mac_address>\n"
      "    <virtualbox_version>7.0.12</virtualbox_version>\n");
  for (int i = 0; i < 4; ++i) {
    vorna_append_format(doc, "<opencl_cpu_prop>\n   <platform_vendor>CPU Platform %d</platform_vendor>\n", i);
    add_opencl(doc, "opencl_cpu_info", i);
    doc += "</opencl_cpu_prop>\n";
  }
  doc += "<coprocs>\n";
  // Two coproc_cuda elements, each left open here so that its OpenCL part and its PCI locations
  // land inside it before the closing tag.
  for (int gpu = 0; gpu < 2; ++gpu) {
    vorna_append_format(
        doc,
        "<coproc_cuda>\n   <count>2</count>\n   <name>Example GPU %d</name>\n"
        "   <available_ram>8589934592.000000</available_ram>\n   <have_cuda>1</have_cuda>\n"
        "   <have_opencl>1</have_opencl>\n   <req_secs>0.000000</req_secs>\n"
        "   <req_instances>0.000000</req_instances>\n   <estimated_delay>0.000000</estimated_delay>\n"
        "   <peak_flops>12000000000000.000000</peak_flops>\n   <cudaVersion>11040</cudaVersion>\n"
        "   <drvVersion>47012</drvVersion>\n   <totalGlobalMem>8589934592.000000</totalGlobalMem>\n"
        "   <sharedMemPerBlock>49152.000000</sharedMemPerBlock>\n   <regsPerBlock>65536</regsPerBlock>\n"
        "   <warpSize>32</warpSize>\n   <memPitch>2147483647.000000</memPitch>\n"
        "   <maxThreadsPerBlock>1024</maxThreadsPerBlock>\n   <maxThreadsDim>1024 1024 64</maxThreadsDim>\n"
        "   <maxGridSize>2147483647 65535 65535</maxGridSize>\n   <clockRate>1710000</clockRate>\n"
        "   <totalConstMem>65536.000000</totalConstMem>\n   <major>8</major>\n   <minor>6</minor>\n"
        "   <textureAlignment>512.000000</textureAlignment>\n   <deviceOverlap>1</deviceOverlap>\n"
        "   <multiProcessorCount>28</multiProcessorCount>\n",
        gpu);
    add_opencl(doc, "coproc_opencl", gpu);
    // One location for each of the two instances the element counts, with bus numbers that do not
    // repeat: GPU 0 gets 1 and 2, GPU 1 gets 3 and 4.
    for (int k = 0; k < 2; ++k) {
      vorna_append_format(doc,
                          "<pci_info>\n   <bus_id>%d</bus_id>\n   <device_id>0</device_id>\n   "
                          "<domain_id>0</domain_id>\n</pci_info>\n",
                          gpu * 2 + k + 1);
    }
    doc += "</coproc_cuda>\n";
  }
  doc +=
      "<coproc_ati>\n   <count>1</count>\n   <name>Example Radeon</name>\n"
      "   <available_ram>4294967296.000000</available_ram>\n   <have_cal>1</have_cal>\n"
      "   <have_opencl>1</have_opencl>\n   <peak_flops>5000000000000.000000</peak_flops>\n"
      "   <CALVersion>2.4.1</CALVersion>\n   <target>20</target>\n   <localRAM>4096</localRAM>\n"
      "   <uncachedRemoteRAM>2047</uncachedRemoteRAM>\n   <cachedRemoteRAM>2047</cachedRemoteRAM>\n"
      "   <engineClock>1200</engineClock>\n   <memoryClock>1500</memoryClock>\n"
      "   <wavefrontSize>64</wavefrontSize>\n   <numberOfSIMD>32</numberOfSIMD>\n"
      "   <doublePrecision>1</doublePrecision>\n   <pitch_alignment>256</pitch_alignment>\n"
      "   <surface_alignment>4096</surface_alignment>\n   <maxResource1DWidth>16384</maxResource1DWidth>\n"
      "   <maxResource2DWidth>16384</maxResource2DWidth>\n   "
      "<maxResource2DHeight>16384</maxResource2DHeight>\n"
      "    <atirt_detected/>\n";
  // Numbers 4 here and 5 for the Intel element continue past the 0 and 1 used for the CUDA parts,
  // so no two coproc_opencl records are alike.
  add_opencl(doc, "coproc_opencl", 4);
  doc += "</coproc_ati>\n";
  doc +=
      "<coproc_intel_gpu>\n   <count>1</count>\n   <name>Example Integrated</name>\n"
      "   <available_ram>1073741824.000000</available_ram>\n   <have_opencl>1</have_opencl>\n"
      "   <peak_flops>800000000000.000000</peak_flops>\n   <version>1.2.3</version>\n";
  add_opencl(doc, "coproc_opencl", 5);
  doc += "</coproc_intel_gpu>\n";
  // The generic form names its kind in a type element and lists its device numbers in one text.
  // Its peak_flops is written with an exponent, so the number conversion must accept that notation
  // as well as plain decimals.
  doc +=
      "<coproc>\n   <type>example_accel</type>\n   <count>2</count>\n   <peak_flops>1.0e12</peak_flops>\n"
      "   <device_nums>0 1</device_nums>\n</coproc>\n";
  doc += "</coprocs>\n</host_info>\n";

  doc +=
      "<proxy_info>\n    <use_http_proxy/>\n    <use_http_auth/>\n"
      "    <http_server_name>proxy.example.org</http_server_name>\n    "
      "<http_server_port>3128</http_server_port>\n"
      "    <http_user_name>proxyuser</http_user_name>\n    <http_user_passwd>secret</http_user_passwd>\n"
      "    <socks_server_name>socks.example.org</socks_server_name>\n    "
      "<socks_server_port>1080</socks_server_port>\n"
      "    <socks5_user_name>socksuser</socks5_user_name>\n    "
      "<socks5_user_passwd>secret</socks5_user_passwd>\n"
      "    <no_proxy>localhost,127.0.0.1,.example.org</no_proxy>\n</proxy_info>\n";

  // The general settings sit directly in global_preferences, and the three venues follow as nested
  // elements that repeat the same tags. A reader has to keep the two levels apart, or a venue's
  // values would replace the general ones.
  doc += "<global_preferences>\n<source_project>https://project.example.org/</source_project>\n";
  add_prefs_body(doc, 0);
  static const char* const kVenues[] = {"home", "work", "school"};
  for (int v = 0; v < 3; ++v) {
    vorna_append_format(doc, "<venue name=\"%s\">\n", kVenues[v]);
    add_prefs_body(doc, v + 1);
    doc += "</venue>\n";
  }
  doc += "</global_preferences>\n";

  // The app version's files, one element each, up to the size a large job's file brings.
  for (int i = 0; doc.size() < 200 * 1024 - 64; ++i) {
    // The five-digit number keeps each line at 73 bytes, so the loop overshoots its limit of
    // 204736 by at most 72. With the 17 bytes of the closing root tag the document ends between
    // 204753 and 204825 bytes.
    vorna_append_format(doc, "<app_file>example_app_8.04_x86_64-pc-linux-gnu_part_%05d.dat</app_file>\n", i);
  }
  doc += "</app_init_data>\n";
  return doc;
}

// Times opening, parsing and closing together, in seconds. The caller owns aid and reuses it, so
// constructing the record is not counted, and the clock is read before a failure is reported so
// that the message does not add to the figure.
double time_ours(const char* path, APP_INIT_DATA& aid) {
  double t0 = perf::now_s();
  FILE* f = fopen(path, "r");
  int rc = parse_init_data_file(f, aid);
  fclose(f);
  double t = perf::now_s() - t0;
  if (rc != 0) fprintf(stderr, "parse_init_data_file returned %d\n", rc);
  return t;
}

#ifdef VORNA_BENCH_EXPAT
// What the expat handlers share during one parse: the text gathered since the last tag, and
// running totals over the closed elements. Adding each converted number to sum gives the
// conversion a use.
struct EXPAT_STATE {
  std::string text;
  double sum = 0;
  long elements = 0;
};

// Dropping the text at each opening tag discards the line breaks and indentation between elements,
// so a leaf element starts with an empty buffer.
void on_start(void* data, const XML_Char*, const XML_Char**) {
  static_cast<EXPAT_STATE*>(data)->text.clear();
}
// Converts whatever followed the last tag: for hostid that is "4242424", while a container has
// only white space left after its last child and adds 0. Text that does not start with a number
// also adds 0, so the conversion is attempted for each element regardless of its type.
void on_end(void* data, const XML_Char*) {
  EXPAT_STATE* s = static_cast<EXPAT_STATE*>(data);
  s->sum += strtod(s->text.c_str(), nullptr);
  s->elements += 1;
  s->text.clear();
}
// Must append rather than assign, because expat may split one element's text at an entity, a line
// break or the end of an input block. The text is not null-terminated, so len is needed.
void on_text(void* data, const XML_Char* text, int len) {
  static_cast<EXPAT_STATE*>(data)->text.append(text, static_cast<size_t>(len));
}

// Covers the same span as time_ours, from open to close, and counts creating and freeing the
// parser as part of one parse. state must outlive the call to XML_Parse, since the handlers
// receive its address as their user data.
double time_expat(const char* path, EXPAT_STATE& state) {
  double t0 = perf::now_s();
  FILE* f = fopen(path, "r");
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  char buf[16384];
  bool ok = true;
  for (;;) {
    size_t n = fread(buf, 1, sizeof buf, f);
    // A short read marks the final block, which expat must be told about to check that the
    // document is complete. About 200 KB takes twelve full blocks and a shorter thirteenth; a file
    // that was an exact multiple of 16384 would end with an empty final call.
    bool last = n < sizeof buf;
    if (XML_Parse(parser, buf, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      ok = false;
      break;
    }
    if (last) break;
  }
  XML_ParserFree(parser);
  fclose(f);
  double t = perf::now_s() - t0;
  if (!ok) fprintf(stderr, "expat refused the document\n");
  return t;
}
#endif

}  // namespace

// Writes the document to a temporary file, checks once what was understood, then times the parsers
// in alternating batches and reports the median batch. With the default of 21 rounds each parser
// reads the file 420 times within the measured rounds.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 21;
  const int per_round = 20;
  std::string doc = make_document();
  // Must be a writable array, not a pointer to a literal: mkstemp replaces the X characters in
  // place, and the later opens and the unlink use the resulting name.
  char path[] = "/tmp/init_data_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) {
    perror("init_data_bench: temporary file");
    return 1;
  }
  close(fd);

  APP_INIT_DATA aid;
  // The returned time is dropped: this parse warms things up and fills aid for the check below.
  time_ours(path, aid);
  // What the reader understood, so a document it half ignores is seen at once: the canonical
  // form written back holds every nested record that was read.
  char* canon = nullptr;
  size_t canon_size = 0;
  FILE* mem = open_memstream(&canon, &canon_size);
  store_init_data_file(mem, aid);
  // Closing the stream has to come before the printf: open_memstream brings canon and canon_size
  // up to date only on a flush or close. The buffer then belongs to this function, which frees it.
  fclose(mem);
  printf(
      "init data: %zu bytes; read back: hostid %d, wu_name %s, project_preferences %zu bytes; "
      "canonical form written back: %zu bytes\n",
      doc.size(), aid.hostid, aid.wu_name, aid.project_preferences.size(), canon_size);
  free(canon);

  // Each entry is the mean seconds per parse of one round. Without expat, theirs stays empty and
  // is not read.
  std::vector<double> ours, theirs;
#ifdef VORNA_BENCH_EXPAT
  EXPAT_STATE state;
  time_expat(path, state);
  printf("init data: expat saw %ld elements\n", state.elements);
#endif
  // Both parsers run within each round, so a slow drift in the machine's speed touches both.
  // Averaging 20 parses smooths single readings, and the median over rounds keeps a few disturbed
  // rounds from moving the result.
  for (int r = 0; r < rounds; ++r) {
    double sum = 0;
    for (int i = 0; i < per_round; ++i) sum += time_ours(path, aid);
    ours.push_back(sum / per_round);
#ifdef VORNA_BENCH_EXPAT
    sum = 0;
    for (int i = 0; i < per_round; ++i) {
      // Resets the totals and text before time_expat starts its clock, so each parse begins from
      // an empty state and the reset is not counted.
      state = EXPAT_STATE();
      sum += time_expat(path, state);
    }
    theirs.push_back(sum / per_round);
#endif
  }
  // Only possible after the last round, as every timed call opens the file again by name.
  unlink(path);
  double a = perf::median(ours);
  char figure[96];
  snprintf(figure, sizeof figure, "Init data reader, %zu KB init_data.xml (per parse)", doc.size() / 1024);
#ifdef VORNA_BENCH_EXPAT
  double b = perf::median(theirs);
  printf("init data: parse_init_data_file %.3f ms, expat %.3f ms per parse, %d rounds of %d\n", a * 1e3,
         b * 1e3, rounds, per_round);
  perf::row(figure, perf::fmt(a * 1e3, "ms"), "expat + text handlers: " + perf::fmt(b * 1e3, "ms"),
            perf::ratio_text(a, b), "time per parse (no goal set)", "-");
#else
  printf("init data: parse_init_data_file %.3f ms per parse (expat not found: no anchor)\n", a * 1e3);
  // Fills the same six columns as the row with expat, with a dash for the ratio, so the table
  // keeps its shape in either build.
  perf::row(figure, perf::fmt(a * 1e3, "ms"), "expat not installed", "-", "time per parse (no goal set)",
            "-");
#endif
  return 0;
}
