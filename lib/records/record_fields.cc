// The typed readers and writers behind the rows of the record tables.
#include "lib/records/record_fields.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/base/time_util.h"
#include "lib/records/record_numbers.h"
#include "lib/text/text_helpers.h"
#include "lib/text/xml_text.h"

namespace {

// A typed reader that did not read: the element failed when the item is its start tag; otherwise
// the item is another element's (the readers also accept "<name/>", whose item is "name/").
FIELD_READ not_read(XML_READER& xp, const FIELD_DESC& f) {
  return {xp.tag_is(f.name) ? FIELD_OUTCOME::failed : FIELD_OUTCOME::other, 0};
}

// False when the rule refuses the value (field and mask stay as they are).
template <typename T>
bool adjust(FIELD_RULE rule, T& v) {
  switch (rule) {
    case FIELD_RULE::not_negative:
      if (v < 0) v = 0;
      return true;
    case FIELD_RULE::percent:
      if (v < 0) v = 0;
      if (v > 100) v = 100;
      return true;
    case FIELD_RULE::period:
      if (v < 0.0001) v = 60;
      return true;
    case FIELD_RULE::fraction:
      v /= 100;
      return true;
    case FIELD_RULE::fraction_nonzero:
      if (v == 0) v = 100;
      v /= 100;
      return true;
    case FIELD_RULE::usage_limit:
      return v > 0 && v <= 100;
    case FIELD_RULE::if_not_negative:
      return v >= 0;
    case FIELD_RULE::magnitude:
      v = static_cast<T>(std::fabs(v));
      return true;
    case FIELD_RULE::not_after_now: {
      // A stamp from a host whose clock runs ahead would make the record look newer than any
      // that follows.
      double now = time_now();
      if (v > now) v = static_cast<T>(now);
      return true;
    }
    case FIELD_RULE::one_or_zero:
      v = v ? 1 : 0;
      return true;
    default:
      return true;
  }
}

template <typename T>
FIELD_READ taken_if_adjusted(FIELD_RULE rule, T v, void* where) {
  if (!adjust(rule, v)) return {FIELD_OUTCOME::passed, 0};
  *static_cast<T*>(where) = v;
  return {FIELD_OUTCOME::taken, 0};
}

// Space-separated numbers; empty pieces (runs of spaces) are not numbers.
void read_number_list(const char* text, int* nums, int size) {
  int n = 0;
  const char* p = text;
  while (*p && n < size) {
    while (*p == ' ') p++;
    if (!*p) break;
    nums[n++] = clamped_atoi(p);
    while (*p && *p != ' ') p++;
  }
}

// "x y z": the first value always; each further one only when a space precedes it.
void read_triple(const char* text, int* v) {
  v[0] = clamped_atoi(text);
  const char* p = strchr(text, ' ');
  if (!p) return;
  v[1] = clamped_atoi(p + 1);
  p = strchr(p + 1, ' ');
  if (!p) return;
  v[2] = clamped_atoi(p + 1);
}

void lower_in_place(char* text) {
  for (char* p = text; *p; p++) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
}

FIELD_READ read_text(XML_READER& xp, const FIELD_DESC& f, char* text) {
  if (f.rule == FIELD_RULE::credential && !xp.tag_is(f.name)) return {FIELD_OUTCOME::other, 0};
  if (!xp.element_text(f.name, text, f.size)) {
    if (!xp.tag_is(f.name)) return {FIELD_OUTCOME::other, 0};
    if (f.rule == FIELD_RULE::lower_case) lower_in_place(text);
    if (f.rule == FIELD_RULE::credential) text[0] = 0;
    return {FIELD_OUTCOME::failed, 0};
  }
  if (f.rule == FIELD_RULE::lower_case) lower_in_place(text);
  if (f.rule == FIELD_RULE::decoded_twice) decode_xml_entities(text);
  return {FIELD_OUTCOME::taken, 0};
}

// The numbers of a list or triple, given as one text element.
FIELD_READ read_numbers(XML_READER& xp, const FIELD_DESC& f, int* nums) {
  char text[256];
  if (!xp.element_text(f.name, text, sizeof text)) return not_read(xp, f);
  if (f.kind == FIELD_KIND::triple) {
    read_triple(text, nums);
  } else {
    read_number_list(text, nums, f.size);
  }
  return {FIELD_OUTCOME::taken, 0};
}

// Kept as raw lines, read straight from the stream: the element's own format is opaque here.
FIELD_READ read_raw_lines(XML_READER& xp, const FIELD_DESC& f, std::string& lines) {
  if (!xp.tag_is(f.name)) return {FIELD_OUTCOME::other, 0};
  char* text = nullptr;
  int retval = read_element_alloc(xp.source->f, f.name, &text);
  if (retval) return {FIELD_OUTCOME::failed, retval};
  lines = text;
  free(text);
  return {FIELD_OUTCOME::taken, 0};
}

}  // namespace

FIELD_READ read_field_value(XML_READER& xp, const FIELD_DESC& f, void* where) {
  switch (f.kind) {
    case FIELD_KIND::integer: {
      int v;
      if (!xp.element_int(f.name, v)) return not_read(xp, f);
      return taken_if_adjusted(f.rule, v, where);
    }
    case FIELD_KIND::low32: {
      if (f.rule == FIELD_RULE::from_wide) {
        unsigned long long wide;
        if (!xp.element_ulonglong(f.name, wide)) return not_read(xp, f);
        *static_cast<uint32_t*>(where) = static_cast<uint32_t>(wide);
      } else {
        int v;
        if (!xp.element_int(f.name, v)) return not_read(xp, f);
        *static_cast<uint32_t*>(where) = static_cast<uint32_t>(v);
      }
      return {FIELD_OUTCOME::taken, 0};
    }
    case FIELD_KIND::wide:
      if (!xp.element_ulonglong(f.name, *static_cast<unsigned long long*>(where))) {
        return not_read(xp, f);
      }
      return {FIELD_OUTCOME::taken, 0};
    case FIELD_KIND::real: {
      double v;
      if (!xp.element_double(f.name, v)) return not_read(xp, f);
      return taken_if_adjusted(f.rule, v, where);
    }
    case FIELD_KIND::flag:
      if (!xp.element_bool(f.name, *static_cast<bool*>(where))) return not_read(xp, f);
      return {FIELD_OUTCOME::taken, 0};
    case FIELD_KIND::text:
      return read_text(xp, f, static_cast<char*>(where));
    case FIELD_KIND::triple:
    case FIELD_KIND::number_list:
      return read_numbers(xp, f, static_cast<int*>(where));
    case FIELD_KIND::raw_lines:
      return read_raw_lines(xp, f, *static_cast<std::string*>(where));
    case FIELD_KIND::nested:
      break;
  }
  return {FIELD_OUTCOME::other, 0};
}

bool field_value_is_set(const FIELD_DESC& f, const void* where) {
  switch (f.kind) {
    case FIELD_KIND::integer:
      return *static_cast<const int*>(where) != 0;
    case FIELD_KIND::text:
      return static_cast<const char*>(where)[0] != 0;
    case FIELD_KIND::raw_lines:
      return !static_cast<const std::string*>(where)->empty();
    default:
      return true;
  }
}

void write_field_value(TEXT_IO& out, const char* indent, const FIELD_DESC& f, const void* where) {
  const char* more = (f.form & FIELD_FORM_DEEPER) ? " " : "";
  const char* n = f.name;
  switch (f.kind) {
    case FIELD_KIND::integer: {
      int v = *static_cast<const int*>(where);
      if (f.form & FIELD_FORM_AS_FLAG) v = v ? 1 : 0;
      out.printf("%s%s<%s>%d</%s>\n", indent, more, n, v, n);
      break;
    }
    case FIELD_KIND::low32:
      out.printf("%s%s<%s>%u</%s>\n", indent, more, n, *static_cast<const uint32_t*>(where), n);
      break;
    case FIELD_KIND::wide:
      out.printf("%s%s<%s>%llu</%s>\n", indent, more, n, *static_cast<const unsigned long long*>(where), n);
      break;
    case FIELD_KIND::real: {
      double v = *static_cast<const double*>(where);
      if (f.rule == FIELD_RULE::fraction || f.rule == FIELD_RULE::fraction_nonzero) v *= 100;
      out.printf("%s%s<%s>%f</%s>\n", indent, more, n, v, n);
      break;
    }
    case FIELD_KIND::flag: {
      bool v = *static_cast<const bool*>(where);
      if (!(f.form & FIELD_FORM_EMPTY_TAG)) {
        out.printf("%s%s<%s>%d</%s>\n", indent, more, n, v ? 1 : 0, n);
      } else if (v) {
        out.printf("%s%s<%s/>\n", indent, more, n);
      }
      break;
    }
    case FIELD_KIND::text: {
      const char* text = static_cast<const char*>(where);
      if (!(f.form & FIELD_FORM_ENCODED)) {
        out.printf("%s%s<%s>%s</%s>\n", indent, more, n, text, n);
        break;
      }
      // Every byte of a text member takes at most 6 bytes encoded.
      std::string buf(static_cast<size_t>(f.room ? f.room : 6 * f.size + 8), '\0');
      encode_xml_entities(text, &buf[0], static_cast<int>(buf.size()));
      out.printf("%s%s<%s>%s</%s>\n", indent, more, n, buf.c_str(), n);
      break;
    }
    case FIELD_KIND::triple: {
      const int* v = static_cast<const int*>(where);
      out.printf("%s%s<%s>%d %d %d</%s>\n", indent, more, n, v[0], v[1], v[2], n);
      break;
    }
    case FIELD_KIND::raw_lines:
      out.printf("%s%s<%s>\n%s</%s>\n", indent, more, n, static_cast<const std::string*>(where)->c_str(), n);
      break;
    case FIELD_KIND::number_list:
    case FIELD_KIND::nested:
      break;
  }
}
