// Tests of the proxy settings: the fixture with SOCKS and HTTP settings read field by field,
// the ports and the present flag after a parse, the canonical form with its encoded credentials,
// the round trip, and that no reading prints a credential.
#include "lib/records/proxy_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/record_text.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vorna_test::data_file;
using vorna_test::RecordReader;
using vorna_test::written_text;

// The reader lives only for this call, so callers check what the parse left in proxy and the code
// it returned.
int parse_text(const std::string& text, PROXY_INFO& proxy) {
  RecordReader r(text);
  return proxy.parse(r.xp());
}

TEST(ProxyInfoParse, ReadsTheSocksAndHttpSettings) {
  std::string text = data_file("proxy_info_socks_http.xml");
  // Stops on an empty fixture, so that a failure here points to the file and not to the parser.
  ASSERT_FALSE(text.empty());
  PROXY_INFO p;
  ASSERT_EQ(parse_text(text, p), 0);
  EXPECT_TRUE(p.present);
  EXPECT_TRUE(p.use_http_proxy);
  EXPECT_TRUE(p.use_socks_proxy);
  EXPECT_TRUE(p.use_http_auth);
  EXPECT_STREQ(p.socks_server_name, "socks.example.net");
  EXPECT_EQ(p.socks_server_port, 1080);
  EXPECT_STREQ(p.http_server_name, "proxy.example.net");
  EXPECT_EQ(p.http_server_port, 3128);
  // Credentials are compared in decoded form: a user name written as "sam &amp; co" must arrive as
  // "sam & co".
  EXPECT_STREQ(p.socks5_user_name, "sam & co");
  EXPECT_STREQ(p.socks5_user_passwd, "s0cks<pw>");
  EXPECT_STREQ(p.http_user_name, "hugo");
  EXPECT_STREQ(p.http_user_passwd, "h&ttp-secret");
  EXPECT_STREQ(p.no_proxy, "localhost,.example.org");
}

// The parse starts from zero, so a port the element does not name is 0, not the 80 of clear.
TEST(ProxyInfoParse, PresentFollowsTheServerNamesAndPortsStartAtZero) {
  struct CASE {
    const char* body;
    bool present;
  };
  const CASE cases[] = {
      {"<http_server_name>proxy</http_server_name>", true},
      {"<socks_server_name>socks</socks_server_name>", true},
      {"<use_http_proxy/><http_user_name>u</http_user_name>", false},
      {"", false},
  };
  for (const CASE& c : cases) {
    PROXY_INFO p;
    strcpy(p.no_proxy, "stale");
    ASSERT_EQ(parse_text(std::string("<proxy_info>") + c.body + "</proxy_info>", p), 0) << c.body;
    EXPECT_EQ(p.present, c.present) << c.body;
    EXPECT_EQ(p.http_server_port, 0) << c.body;
    EXPECT_EQ(p.socks_server_port, 0) << c.body;
    EXPECT_STREQ(p.no_proxy, "") << c.body;
  }
}

TEST(ProxyInfoParse, EndOfInputIsAnError) {
  PROXY_INFO p;
  // The server name is complete, but the closing proxy_info tag is missing; a usable setting read
  // so far does not turn the result into success.
  EXPECT_EQ(parse_text("<proxy_info><http_server_name>proxy</http_server_name>", p), -112);
}

// Malformed or unknown content is passed by without a word, so no password reaches the log.
TEST(ProxyInfoParse, PrintsNothingAboutWhatItReads) {
  PROXY_INFO p;
  CaptureStderr();
  int retval = parse_text(
      "<proxy_info><http_user_passwd>top-secret<b/></http_user_passwd>"
      "<unknown>top-secret</unknown><http_server_port>x</http_server_port>"
      "top-secret</proxy_info>",
      p);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(retval, 0);
}

TEST(ProxyInfoClear, GivesEmptySettingsWithPort80) {
  PROXY_INFO p;
  // Filling the record first gives clear something to undo: the ports must go from 1080 and 3128
  // back to 80.
  ASSERT_EQ(parse_text(data_file("proxy_info_socks_http.xml"), p), 0);
  p.clear();
  EXPECT_FALSE(p.present);
  EXPECT_FALSE(p.use_http_proxy);
  EXPECT_FALSE(p.use_socks_proxy);
  EXPECT_STREQ(p.http_user_passwd, "");
  EXPECT_STREQ(p.socks_server_name, "");
  EXPECT_EQ(p.http_server_port, 80);
  EXPECT_EQ(p.socks_server_port, 80);
}

TEST(ProxyInfoWrite, WritesTheCanonicalFormWithEncodedCredentials) {
  PROXY_INFO p;
  ASSERT_EQ(parse_text(data_file("proxy_info_socks_http.xml"), p), 0);
  std::string text = written_text([&](TEXT_IO& out) { EXPECT_EQ(p.write(out), 0); });
  // The comparison is exact, so element order, indentation and line ends are fixed too. Only '&'
  // and '<' are encoded here; the '>' in "s0cks<pw>" is written as it is.
  EXPECT_EQ(text,
            "<proxy_info>\n"
            "    <use_http_proxy/>\n"
            "    <use_socks_proxy/>\n"
            "    <use_http_auth/>\n"
            "    <socks_server_name>socks.example.net</socks_server_name>\n"
            "    <socks_server_port>1080</socks_server_port>\n"
            "    <http_server_name>proxy.example.net</http_server_name>\n"
            "    <http_server_port>3128</http_server_port>\n"
            "    <socks5_user_name>sam &amp; co</socks5_user_name>\n"
            "    <socks5_user_passwd>s0cks&lt;pw></socks5_user_passwd>\n"
            "    <http_user_name>hugo</http_user_name>\n"
            "    <http_user_passwd>h&amp;ttp-secret</http_user_passwd>\n"
            "    <no_proxy>localhost,.example.org</no_proxy>\n"
            "</proxy_info>\n");
  PROXY_INFO back;
  ASSERT_EQ(parse_text(text, back), 0);
  // Comparing the second output with the first covers every written field at once. The present
  // flag has no element of its own, so it is checked separately below and must come from the
  // server names.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out); }), text);
  EXPECT_STREQ(back.socks5_user_passwd, "s0cks<pw>");
  EXPECT_TRUE(back.present);
}

TEST(ProxyInfoWrite, LeavesOutTheFlagsThatAreNotSet) {
  PROXY_INFO p;
  std::string text = written_text([&](TEXT_IO& out) { p.write(out); });
  // Searching for "use_" finds the three flag elements but not names such as http_user_name, where
  // an 'r' follows "use". The port is written even with no server set, and its 80 comes from
  // construction alone.
  EXPECT_EQ(text.find("use_"), std::string::npos);
  EXPECT_NE(text.find("    <http_server_port>80</http_server_port>\n"), std::string::npos);
}

}  // namespace
