// The proxy settings' reader and writer. Nothing here logs: a message about a malformed element
// could carry a password.
#include "lib/records/proxy_info.h"

#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/text/xml_text.h"

namespace {

struct TEXT_FIELD {
  const char* name;
  char* text;
};

}  // namespace

PROXY_INFO::PROXY_INFO() { clear(); }

void PROXY_INFO::clear() {
  memset(static_cast<void*>(this), 0, sizeof *this);
  http_server_port = 80;
  socks_server_port = 80;
}

int PROXY_INFO::parse(XML_READER& xp) {
  memset(static_cast<void*>(this), 0, sizeof *this);
  const TEXT_FIELD texts[] = {
      {"socks_server_name", socks_server_name}, {"http_server_name", http_server_name},
      {"socks5_user_name", socks5_user_name},   {"socks5_user_passwd", socks5_user_passwd},
      {"http_user_name", http_user_name},       {"http_user_passwd", http_user_passwd},
      {"no_proxy", no_proxy},
  };
  while (!xp.next_tag()) {
    if (xp.tag_is("/proxy_info")) {
      present = http_server_name[0] || socks_server_name[0];
      return 0;
    }
    if (xp.element_bool("use_http_proxy", use_http_proxy)) continue;
    if (xp.element_bool("use_socks_proxy", use_socks_proxy)) continue;
    if (xp.element_bool("use_http_auth", use_http_auth)) continue;
    if (xp.element_int("socks_server_port", socks_server_port)) continue;
    if (xp.element_int("http_server_port", http_server_port)) continue;
    for (const TEXT_FIELD& f : texts) {
      if (xp.element_text(f.name, f.text, 256)) break;
    }
  }
  return ERR_XML_PARSE;
}

int PROXY_INFO::write(TEXT_IO& out) const {
  char s5_user[2048], s5_passwd[2048], http_user[2048], http_passwd[2048];
  encode_xml_entities(socks5_user_name, s5_user, sizeof s5_user);
  encode_xml_entities(socks5_user_passwd, s5_passwd, sizeof s5_passwd);
  encode_xml_entities(http_user_name, http_user, sizeof http_user);
  encode_xml_entities(http_user_passwd, http_passwd, sizeof http_passwd);
  out.printf("<proxy_info>\n");
  if (use_http_proxy) out.printf("    <use_http_proxy/>\n");
  if (use_socks_proxy) out.printf("    <use_socks_proxy/>\n");
  if (use_http_auth) out.printf("    <use_http_auth/>\n");
  out.printf(
      "    <socks_server_name>%s</socks_server_name>\n"
      "    <socks_server_port>%d</socks_server_port>\n"
      "    <http_server_name>%s</http_server_name>\n"
      "    <http_server_port>%d</http_server_port>\n"
      "    <socks5_user_name>%s</socks5_user_name>\n"
      "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
      "    <http_user_name>%s</http_user_name>\n"
      "    <http_user_passwd>%s</http_user_passwd>\n"
      "    <no_proxy>%s</no_proxy>\n",
      socks_server_name, socks_server_port, http_server_name, http_server_port, s5_user,
      s5_passwd, http_user, http_passwd, no_proxy);
  out.printf("</proxy_info>\n");
  return 0;
}
