// XML_READER: the streaming scanner through which the system reads its XML documents. Not a
// general XML parser: it yields a flat sequence of items, each a tag (without angle brackets; an
// end tag keeps its leading "/", an empty element its trailing "/") or a run of text, plus typed
// readers that consume one whole simple element. Comments are skipped, CDATA arrives as text,
// attributes are not interpreted. Record parsers loop over next_tag and offer each tag item to the
// typed readers one field name after the other.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "lib/text/text_io.h"

// Results of the internal scans.
constexpr int XML_ITEM_COMMENT = 1;   // a comment was read and dropped
constexpr int XML_ITEM_EOF = 2;       // the input ended
constexpr int XML_ITEM_CDATA = 3;     // a CDATA section was read; its content is in the buffer
constexpr int XML_ITEM_TAG = 4;       // a tag was read
constexpr int XML_ITEM_TEXT = 5;      // text up to the next "<" was read
constexpr int XML_ITEM_OVERFLOW = 6;  // the item did not fit its buffer

// The messages that the readers of one document print about the items they pass over. A careless
// or hostile document can hold millions of such items: only the first XML_REPORTS_PRINTED are
// printed, the others are counted, and the document's reader closes with one line that says how
// many there were (XML_READER::report_passed_over).
constexpr int XML_REPORTS_PRINTED = 100;

struct XML_REPORTS {
  int printed = 0;            // messages printed so far
  long long passed_over = 0;  // messages not printed because of the limit
  bool quiet = false;         // print nothing, count nothing (a document that is read twice)
};

struct XML_READER {
  char item[4096];   // the current item, NUL-terminated
  bool item_is_tag;  // true when item holds a tag
  TEXT_IO* source;   // not owned; must outlive the reader
  // Elements holding a credential (authenticator, http_user_passwd, socks5_user_passwd) whose
  // start tag was scanned and whose end tag was not yet, by any reader of this document.
  int secret_depth;
  XML_REPORTS reports;

  explicit XML_READER(TEXT_IO* source);
  explicit XML_READER(TEXT_IO& source);

  // Reads the next item into item (cut to 246 characters) and sets item_is_tag. Returns false when
  // an item was read; true at the end of input or when an item overflowed (indistinguishable).
  // With attr_buf, white-space separated attribute text of a tag goes there (at most attr_len - 1
  // bytes, terminated); a "/" anywhere in a tag, attribute values included, goes to the tag.
  bool next_tag(char* attr_buf = nullptr, int attr_len = 0);
  // True when item equals text exactly.
  bool tag_is(const char* text) const;
  // True when the first tag, after a UTF-8 byte-order mark, one optional "<?xml ...?>"
  // declaration and any comments, equals name. Leaves item unchanged.
  bool open_document(const char* name);

  // Asked before printing a message that shows or concerns the current item. False, with
  // nothing counted, while a credential element is open (the item may be the credential or a
  // part of it) or when quiet; false past the limit, counted in reports.passed_over; else true,
  // counted in reports.printed.
  bool may_report();
  // When messages were passed over, prints "<prefix> <n> more unexpected items in <document>
  // passed over\n" to standard error once.
  void report_passed_over(const char* prefix, const char* document);

  // Typed readers. Each returns false at once, reading nothing, when item is not name (the
  // element's start tag); callers check item_is_tag first. Having accepted the start tag, a
  // reader consumes through the end tag and returns true, or returns false having consumed what
  // it read (end of input, overflow, nested element, wrong end tag, bad number) with the output
  // unchanged (element_text's buffer may then hold partial text). None changes item.

  // Accepts <name/>, <name></name> (both the empty text) and one text run or CDATA section with
  // white space and comments around it. The text is trimmed; entities are decoded except in CDATA.
  bool element_text(const char* name, char* buf, int size);
  // As element_text, with room for 262,143 bytes of text; replaces out on success.
  bool element_string(const char* name, std::string& out);
  // Numbers are converted whole (strtol / strtoull base 0: "0x1F" and octal "017" read; strtod);
  // <name></name> gives 0; <name/> is not accepted. element_int keeps the low 32 bits.
  bool element_int(const char* name, int& value);
  bool element_double(const char* name, double& value);
  bool element_ulonglong(const char* name, unsigned long long& value);
#if ULONG_MAX == UINT64_MAX
  // The same for uint64_t fields, which are unsigned long on this platform.
  bool element_ulonglong(const char* name, unsigned long& value);
#endif
  // <name/> and <name /> give true; <name>N</name> gives N != 0 (strtol base 0);
  // <name></name> returns false and leaves value unchanged.
  bool element_bool(const char* name, bool& value);

  // Skips the rest of the element whose start tag was just read (nested elements of any name and
  // depth, same-name ones included, comments and CDATA). Returns at once for an end tag or an empty
  // element (a tag containing "/"); stops at the end of input. When verbose and may_report allows
  // it, first writes "<time>: Unrecognized XML tag '<start_tag>' in <where>; skipping" to
  // standard error.
  void skip_element(const char* start_tag, bool verbose, const char* where);
};
