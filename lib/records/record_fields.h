// The field tables of the init-data records. Each record describes its element once, as a table
// of rows in the element's canonical order: the child element's name, the member that holds it
// (a path of member pointers), the kind of value, the rule that brings a value read into range,
// how the line is written and in which of the record's forms. The same table drives the record's
// reader (offer the current item to every row) and its writer (one line per row, in order).
// Nested records and lists are rows too, with a reader and a writer of their own. A record whose
// reader tells which elements it found (the preferences) names a mask type: a row may then name
// its flag in the mask.
//
//   using F = RECORD_FIELD<PCI_INFO>;
//   const F kPciFields[] = {F::of<&PCI_INFO::bus_id>("bus_id"), ...};
//   read_fields(xp, kPciFields, record);        // in the parse loop, per item
//   write_fields(out, "   ", kPciFields, record);
//
// Each record gives its table to tests and tools through a static fields().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

// The member's type and the element's text form; chosen from the member's type by
// RECORD_FIELD::of.
enum class FIELD_KIND : unsigned char {
  integer,      // int: element_int, "%d"
  low32,        // uint32_t: element_int (see FIELD_RULE::from_wide), "%u"
  wide,         // unsigned long long: element_ulonglong, "%llu"
  real,         // double: element_double, "%f"
  flag,         // bool: element_bool, 0 or 1 (see FIELD_FORM_EMPTY_TAG)
  text,         // char[N]: element_text, as it is (see FIELD_FORM_ENCODED)
  triple,       // int[3]: "x y z", the first value always, each further one only after a space
  number_list,  // int[N]: space-separated numbers (runs of spaces separate too); never written
  raw_lines,    // std::string: the whole element as raw lines of the stream, tags included
  nested,       // a record or list with a reader and writer of its own
};

// How a value read becomes the field's value (and, for percentages, how it is written back).
enum class FIELD_RULE : unsigned char {
  none,
  not_negative,      // below 0 becomes 0
  percent,           // limited to 0..100
  period,            // below 0.0001 becomes 60
  fraction,          // the element is a percentage, the field its fraction
  fraction_nonzero,  // the same, 0 meaning 100
  usage_limit,       // taken only above 0 and at most 100
  if_not_negative,   // taken only when 0 or more
  magnitude,         // the absolute value
  not_after_now,     // a time stamp, at most the current time
  one_or_zero,       // any non-zero value becomes 1
  from_wide,         // a low32 field read as an unsigned 64-bit number, its low 32 bits kept
  lower_case,        // a text held in lower case, also what a failed read left in the field
  decoded_twice,     // a text that the client encodes once more than the element needs
  credential,        // a text read only from a start tag (an empty element is no row's), that a
                     // failed read empties: no part of a malformed credential stays
};

// How and whether a row's line is written (bits).
constexpr unsigned FIELD_FORM_IF_SET = 1;        // only a non-empty text, a non-zero number
constexpr unsigned FIELD_FORM_ENCODED = 2;       // the text entity-encoded
constexpr unsigned FIELD_FORM_EMPTY_TAG = 4;     // a flag as "<name/>", only when set
constexpr unsigned FIELD_FORM_AS_FLAG = 8;       // a number written as 0 or 1
constexpr unsigned FIELD_FORM_DEEPER = 16;       // indented one space more than the others
constexpr unsigned FIELD_FORM_NOT_READ = 32;     // written only: the reader passes it over
constexpr unsigned FIELD_FORM_NOT_WRITTEN = 64;  // read only

// The forms of a record: a row belongs to one part; a reader or writer given a set of parts
// handles the rows of those parts. FIELD_PART_MAIN is every row's part unless the table says
// otherwise; the other bits are the record's own (request lines, network identity, ...).
constexpr unsigned FIELD_PART_MAIN = 1;
constexpr unsigned FIELD_PARTS_ALL = ~0u;

// What a row did with the current item.
enum class FIELD_OUTCOME : unsigned char {
  other,   // the item is not this row's element (or the row is not read): nothing consumed
  taken,   // read, the field set
  passed,  // read, the value refused by the rule: the field and any mask unchanged
  failed,  // the row's start tag, but the element did not read (what was read is consumed)
};

struct FIELD_READ {
  FIELD_OUTCOME outcome;
  int result;  // a nested reader's or the raw-line reader's non-zero result; else 0
};

// The part of a row that does not depend on the record type.
struct FIELD_DESC {
  const char* name;
  FIELD_KIND kind;
  FIELD_RULE rule;
  unsigned form;
  unsigned part;
  int size;  // bytes of a text member, entries of a number list
  int room;  // encoded texts: bytes the encoding may take, terminator included; 0: all of it
};

// The typed readers and writers behind the rows. where is the member's address.
FIELD_READ read_field_value(XML_READER& xp, const FIELD_DESC& f, void* where);
bool field_value_is_set(const FIELD_DESC& f, const void* where);
void write_field_value(TEXT_IO& out, const char* indent, const FIELD_DESC& f, const void* where);

// The mask type of a record without one.
struct NO_FIELD_MASK {};

template <typename R, typename MASK = NO_FIELD_MASK>
struct RECORD_FIELD : FIELD_DESC {
  void* (*at)(R&);
  const void* (*at_const)(const R&);
  int (*read_nested)(XML_READER&, R&);       // nested rows; 0 or a result that ends the parse
  void (*write_nested)(TEXT_IO&, const R&);  // nested rows
  bool MASK::*flag;                          // null: the row has no flag
  bool marked_by_read;                       // a row taken by the reader sets its flag

  // The row of a member, reached from the record through PATH (one member pointer, or several
  // for a member of a member). The kind follows from the member's type.
  template <auto... PATH>
  static constexpr RECORD_FIELD of(const char* name) {
    using T = std::remove_reference_t<decltype(member<PATH...>(std::declval<R&>()))>;
    RECORD_FIELD f{};
    f.name = name;
    f.kind = kind_of<T>();
    f.rule = FIELD_RULE::none;
    f.part = FIELD_PART_MAIN;
    f.size = static_cast<int>(std::is_array_v<T> ? std::extent_v<T> : 0);
    f.at = &address<PATH...>;
    f.at_const = &const_address<PATH...>;
    return f;
  }
  // A nested record or list: read_nested consumes the element whose start tag is the current
  // item, write_nested writes the element (or nothing).
  static constexpr RECORD_FIELD nested(const char* name, int (*read_nested)(XML_READER&, R&),
                                       void (*write_nested)(TEXT_IO&, const R&)) {
    RECORD_FIELD f{};
    f.name = name;
    f.kind = FIELD_KIND::nested;
    f.rule = FIELD_RULE::none;
    f.part = FIELD_PART_MAIN;
    f.read_nested = read_nested;
    f.write_nested = write_nested;
    if (!read_nested) f.form |= FIELD_FORM_NOT_READ;
    if (!write_nested) f.form |= FIELD_FORM_NOT_WRITTEN;
    return f;
  }

  constexpr RECORD_FIELD with_rule(FIELD_RULE r) const {
    RECORD_FIELD f = *this;
    f.rule = r;
    return f;
  }
  constexpr RECORD_FIELD with_form(unsigned bits) const {
    RECORD_FIELD f = *this;
    f.form |= bits;
    return f;
  }
  constexpr RECORD_FIELD in_part(unsigned p) const {
    RECORD_FIELD f = *this;
    f.part = p;
    return f;
  }
  // The row's flag in the mask; the reader sets it when it takes the row, unless marked_by_read
  // is false (the flag then only selects the line for a masked write).
  constexpr RECORD_FIELD masked_by(bool MASK::*mask_flag, bool marked = true) const {
    RECORD_FIELD f = *this;
    f.flag = mask_flag;
    f.marked_by_read = marked;
    return f;
  }
  // An encoded text whose encoding is cut to room bytes, terminator included.
  constexpr RECORD_FIELD encoded(int room_bytes = 0) const {
    RECORD_FIELD f = with_form(FIELD_FORM_ENCODED);
    f.room = room_bytes;
    return f;
  }

 private:
  template <auto... PATH>
  static constexpr auto& member(R& r) {
    return (r.*....*PATH);
  }
  template <auto... PATH>
  static constexpr const auto& member(const R& r) {
    return (r.*....*PATH);
  }
  template <auto... PATH>
  static void* address(R& r) {
    return static_cast<void*>(&member<PATH...>(r));
  }
  template <auto... PATH>
  static const void* const_address(const R& r) {
    return static_cast<const void*>(&member<PATH...>(r));
  }
  template <typename T>
  static constexpr FIELD_KIND kind_of() {
    if constexpr (std::is_same_v<T, int>) {
      return FIELD_KIND::integer;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      return FIELD_KIND::low32;
    } else if constexpr (std::is_same_v<T, unsigned long long>) {
      return FIELD_KIND::wide;
    } else if constexpr (std::is_same_v<T, double>) {
      return FIELD_KIND::real;
    } else if constexpr (std::is_same_v<T, bool>) {
      return FIELD_KIND::flag;
    } else if constexpr (std::is_same_v<T, std::string>) {
      return FIELD_KIND::raw_lines;
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>) {
      return FIELD_KIND::text;
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, int>) {
      return std::extent_v<T> == 3 ? FIELD_KIND::triple : FIELD_KIND::number_list;
    } else {
      static_assert(std::is_same_v<T, int>, "no field kind for this member type");
      return FIELD_KIND::integer;
    }
  }
};

// Whether the row is handled by a reader (written false) or writer (written true) of the parts.
inline bool field_in(const FIELD_DESC& f, unsigned parts, bool written) {
  if (!(f.part & parts)) return false;
  return !(f.form & (written ? FIELD_FORM_NOT_WRITTEN : FIELD_FORM_NOT_READ));
}

// A record's table: its rows in canonical order.
template <typename R, typename MASK = NO_FIELD_MASK>
struct FIELD_TABLE {
  const RECORD_FIELD<R, MASK>* rows;
  size_t count;

  const RECORD_FIELD<R, MASK>* begin() const { return rows; }
  const RECORD_FIELD<R, MASK>* end() const { return rows + count; }
};

template <typename R, typename MASK, size_t N>
FIELD_TABLE<R, MASK> table_of(const RECORD_FIELD<R, MASK> (&rows)[N]) {
  return {rows, N};
}

// Offers the current item to one row.
template <typename R, typename MASK>
FIELD_READ read_field(XML_READER& xp, const RECORD_FIELD<R, MASK>& f, R& r) {
  // Every reader wants the item to begin with the row's name; most rows differ at once.
  if (xp.item[0] != f.name[0]) return {FIELD_OUTCOME::other, 0};
  if (f.kind != FIELD_KIND::nested) return read_field_value(xp, f, f.at(r));
  if (!xp.tag_is(f.name)) return {FIELD_OUTCOME::other, 0};
  int result = f.read_nested(xp, r);
  return {result ? FIELD_OUTCOME::failed : FIELD_OUTCOME::taken, result};
}

// Offers the current item to the rows of the parts, in table order, until one is its element.
// With a mask, a row taken sets its flag.
template <typename R, typename MASK, size_t N>
FIELD_READ read_fields(XML_READER& xp, const RECORD_FIELD<R, MASK> (&table)[N], R& r,
                       unsigned parts = FIELD_PARTS_ALL, MASK* mask = nullptr) {
  for (const RECORD_FIELD<R, MASK>& f : table) {
    if (!field_in(f, parts, false)) continue;
    FIELD_READ got = read_field(xp, f, r);
    if (got.outcome == FIELD_OUTCOME::other) continue;
    if (got.outcome == FIELD_OUTCOME::taken && mask && f.flag && f.marked_by_read) {
      mask->*f.flag = true;
    }
    return got;
  }
  return {FIELD_OUTCOME::other, 0};
}

// The row's line (or, for a nested row, its element), whatever FIELD_FORM_IF_SET says.
template <typename R, typename MASK>
void write_field(TEXT_IO& out, const char* indent, const RECORD_FIELD<R, MASK>& f, const R& r) {
  if (f.kind == FIELD_KIND::nested) {
    f.write_nested(out, r);
  } else {
    write_field_value(out, indent, f, f.at_const(r));
  }
}

// Whether the writer of the whole table writes the row.
template <typename R, typename MASK>
bool field_wanted(const RECORD_FIELD<R, MASK>& f, const R& r, unsigned parts) {
  if (!field_in(f, parts, true)) return false;
  if (f.kind == FIELD_KIND::nested || !(f.form & FIELD_FORM_IF_SET)) return true;
  return field_value_is_set(f, f.at_const(r));
}

// The lines of the rows of the parts, in table order; indent starts each line. With a mask, just
// the rows whose flag is set, whatever FIELD_FORM_IF_SET says.
template <typename R, typename MASK, size_t N>
void write_fields(TEXT_IO& out, const char* indent, const RECORD_FIELD<R, MASK> (&table)[N], const R& r,
                  unsigned parts = FIELD_PARTS_ALL, const MASK* mask = nullptr) {
  for (const RECORD_FIELD<R, MASK>& f : table) {
    bool wanted = mask ? field_in(f, parts, true) && f.flag && mask->*f.flag : field_wanted(f, r, parts);
    if (wanted) write_field(out, indent, f, r);
  }
}
