// PROXY_INFO: the client's proxy settings ("proxy_info" element of the init data) for an
// application that opens network connections itself. The two passwords are credentials: they
// appear only in the element that write produces, never in a log message.
#pragma once

#include "lib/records/record_fields.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

struct PROXY_INFO {
  bool present;  // a server name is set; derived, not an element
  bool use_http_proxy;
  bool use_http_auth;
  char http_server_name[256];
  int http_server_port;
  char http_user_name[256];
  char http_user_passwd[256];
  bool use_socks_proxy;
  char socks_server_name[256];
  int socks_server_port;
  char socks5_user_name[256];
  char socks5_user_passwd[256];
  char no_proxy[256];  // hosts reached without the proxy

  PROXY_INFO();  // clear
  // Every field false or empty; both ports 80.
  void clear();
  // Zeroes the record (ports included: a port the element does not give is 0), then reads the
  // "proxy_info" element whose start tag was just read. Every item is offered to the typed readers.
  // 0 at "/proxy_info"; -112 at the end of input.
  int parse(XML_READER& xp);
  // The canonical element, user names and passwords entity-encoded. Always 0.
  int write(TEXT_IO& out) const;
  // The element's rows in canonical order (lib/records/record_fields.h).
  static FIELD_TABLE<PROXY_INFO> fields();
};
