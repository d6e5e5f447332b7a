// Tests of the nested records inside the init data file: elements of the host, proxy and
// preference records placed before the plain fields leave those fields intact and fill the nested
// records, and the whole record survives a store and parse.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/records/app_init_data.h"
#include "tests/support/record_text.h"

namespace {

using vorna_test::data_file;

using vorna_test::parse_init_data_text;
using vorna_test::stored_init_data_text;

// The three nested fixtures first, the plain fields after them.
std::string nested_first(const std::string& prefs) {
  return "<app_init_data>\n<major_version>8</major_version>\n" + data_file("host_info_two_gpus.xml") +
         data_file("proxy_info_socks_http.xml") + prefs +
         "<project_dir>/var/lib/client/projects/example.org</project_dir>\n"
         "<slot>3</slot>\n<authenticator>0123abcd</authenticator>\n</app_init_data>\n";
}

TEST(InitDataRecords, NestedRecordsBeforeTheFieldsLeaveThemIntact) {
  std::string prefs = data_file("global_prefs_venues.xml");
  ASSERT_FALSE(prefs.empty());
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text(nested_first(prefs), aid), 0);
  EXPECT_STREQ(aid.project_dir, "/var/lib/client/projects/example.org");
  EXPECT_EQ(aid.slot, 3);
  EXPECT_EQ(aid.major_version, 8);
  EXPECT_STREQ(aid.authenticator, "0123abcd");

  EXPECT_EQ(aid.host_info.p_ncpus, 16);
  EXPECT_EQ(aid.host_info.p_fpops, 4.25e9);
  EXPECT_EQ(aid.host_info.coprocs.entry_count, 3);
  EXPECT_EQ(aid.host_info.coprocs.ati.version_number, 10041848);
  EXPECT_EQ(aid.host_info.coprocs.cuda.pci_info_list[1].bus_id, 3);
  EXPECT_EQ(aid.host_info.opencl_cpu_prop_count, 1);
  EXPECT_TRUE(aid.proxy_info.present);
  EXPECT_EQ(aid.proxy_info.socks_server_port, 1080);
  EXPECT_STREQ(aid.proxy_info.http_user_passwd, "h&ttp-secret");
  EXPECT_EQ(aid.global_preferences.max_ncpus_pct, 75);  // no venue matches the empty one
  EXPECT_EQ(aid.global_preferences.disk_interval, 120);
  EXPECT_TRUE(aid.global_preferences.cpu_hours.days[3].present);
}

// A venue that matches ends the preferences' parse at its end tag; the file's reader then skips
// the rest of the preferences and still reads the fields after them.
TEST(InitDataRecords, MatchingVenueLeavesTheRestOfThePreferencesToTheFileReader) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text(nested_first("<global_preferences><venue><max_cpus>2</max_cpus></venue>"
                                              "<max_cpus>5</max_cpus><day_prefs><day_of_week>1"
                                              "</day_of_week></day_prefs></global_preferences>\n"),
                                 aid),
            0);
  EXPECT_EQ(aid.global_preferences.max_cpus, 2);
  EXPECT_STREQ(aid.project_dir, "/var/lib/client/projects/example.org");
  EXPECT_EQ(aid.slot, 3);
}

TEST(InitDataRecords, PreferencesThatEndEarlyEndTheParse) {
  APP_INIT_DATA aid;
  EXPECT_EQ(parse_init_data_text("<app_init_data><global_preferences><max_cpus>2</max_cpus>", aid), -112);
}

TEST(InitDataRecords, StoreAndParseKeepTheWholeRecord) {
  APP_INIT_DATA aid;
  ASSERT_EQ(parse_init_data_text(nested_first(data_file("global_prefs_venues.xml")), aid), 0);
  std::string text = stored_init_data_text(aid);
  EXPECT_NE(text.find("<host_info>\n"), std::string::npos);
  EXPECT_NE(text.find("<proxy_info>\n"), std::string::npos);
  EXPECT_NE(text.find("<global_preferences>\n"), std::string::npos);
  APP_INIT_DATA back;
  ASSERT_EQ(parse_init_data_text(text, back), 0);
  EXPECT_EQ(stored_init_data_text(back), text);
  EXPECT_STREQ(back.project_dir, "/var/lib/client/projects/example.org");
  EXPECT_EQ(back.host_info.coprocs.cuda.peak_flops, aid.host_info.coprocs.cuda.peak_flops);
  EXPECT_STREQ(back.proxy_info.socks5_user_passwd, "s0cks<pw>");
  EXPECT_EQ(back.global_preferences.net_hours.days[6].end_hour, 12);
}

}  // namespace
