// The proxy settings' table, reader and writer. Nothing here logs: a message about a malformed
// element could carry a password.
#include "lib/records/proxy_info.h"

#include <cstring>

#include "lib/base/error_codes.h"
#include "lib/records/record_fields.h"

namespace {

using F = RECORD_FIELD<PROXY_INFO>;

// The flags are written only when set, as empty elements; the user names and passwords are
// entity-encoded.
const F kFields[] = {
    F::of<&PROXY_INFO::use_http_proxy>("use_http_proxy").with_form(FIELD_FORM_EMPTY_TAG),
    F::of<&PROXY_INFO::use_socks_proxy>("use_socks_proxy").with_form(FIELD_FORM_EMPTY_TAG),
    F::of<&PROXY_INFO::use_http_auth>("use_http_auth").with_form(FIELD_FORM_EMPTY_TAG),
    F::of<&PROXY_INFO::socks_server_name>("socks_server_name"),
    F::of<&PROXY_INFO::socks_server_port>("socks_server_port"),
    F::of<&PROXY_INFO::http_server_name>("http_server_name"),
    F::of<&PROXY_INFO::http_server_port>("http_server_port"),
    F::of<&PROXY_INFO::socks5_user_name>("socks5_user_name").encoded(),
    F::of<&PROXY_INFO::socks5_user_passwd>("socks5_user_passwd").encoded(),
    F::of<&PROXY_INFO::http_user_name>("http_user_name").encoded(),
    F::of<&PROXY_INFO::http_user_passwd>("http_user_passwd").encoded(),
    F::of<&PROXY_INFO::no_proxy>("no_proxy"),
};

}  // namespace

FIELD_TABLE<PROXY_INFO> PROXY_INFO::fields() { return table_of(kFields); }

PROXY_INFO::PROXY_INFO() { clear(); }

void PROXY_INFO::clear() {
  memset(static_cast<void*>(this), 0, sizeof *this);
  http_server_port = 80;
  socks_server_port = 80;
}

int PROXY_INFO::parse(XML_READER& xp) {
  memset(static_cast<void*>(this), 0, sizeof *this);
  while (!xp.next_tag()) {
    if (xp.tag_is("/proxy_info")) {
      present = http_server_name[0] || socks_server_name[0];
      return 0;
    }
    read_fields(xp, kFields, *this);
  }
  return ERR_XML_PARSE;
}

int PROXY_INFO::write(TEXT_IO& out) const {
  out.printf("<proxy_info>\n");
  write_fields(out, "    ", kFields, *this);
  out.printf("</proxy_info>\n");
  return 0;
}
