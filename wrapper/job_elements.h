// The element tables of job.xml. Each element whose children the wrapper reads describes them
// once, as a table of rows in the order the parser tries them: the child's name, the kind of
// value and so the XML_READER reader that takes it, and the member of the element's record that
// holds it. The shape is that of the init-data records' field tables (lib/records/
// record_fields.h): the kind follows from the member's type, and a row's further properties are
// added to it by name.
//
//   using F = ELEMENT_FIELD<TASK>;
//   const F kTaskFields[] = {F::of<&TASK::exec_dir>("exec_dir").as_text(8192).with_macros(), ...};
//   const F* row = read_element(xp, kTaskFields, task);   // in the parse loop, per tag
//
// A child that has children of its own is a container row: the table names it, and its parser
// reads it with the table of its own. The job-file checker walks job.xml with these very tables,
// so an element added to a table is read by the wrapper and known to the checker at once.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/text/xml_reader.h"

// A child's value and the reader that takes it.
enum class ELEMENT_VALUE : unsigned char {
  CONTAINER,  // an element with children of its own, read with its own table
  STRING,     // element_string
  TEXT,       // element_text with a buffer of `size` bytes; a longer text makes it refuse
  DOUBLE,     // element_double
  INT,        // element_int
  BOOL,       // element_bool
};

// The part of a row that does not depend on the record: what the checker reads.
struct ELEMENT_DESC {
  const char* name;
  ELEMENT_VALUE kind;
  int size;         // TEXT: the reader's buffer in bytes, terminator included
  bool repeats;     // each one adds to a list; otherwise a later one replaces an earlier one
  bool macros;      // the text gets the task macros replaced (see substitute_macros)
  double initial;   // numbers and flags: the value the member holds before the element is read
  bool empty_read;  // CONTAINER: the empty form <name/> is read too, as a container with no children
};

template <typename R>
struct ELEMENT_FIELD : ELEMENT_DESC {
  void* (*at)(R&);  // the member; null for a container

  // The row of a member: std::string is a STRING, std::vector<std::string> a repeating STRING,
  // double, int and bool their numbers and flag.
  template <auto MEMBER>
  static constexpr ELEMENT_FIELD of(const char* name) {
    using T = std::remove_reference_t<decltype(std::declval<R&>().*MEMBER)>;
    ELEMENT_FIELD f = plain(name);
    f.kind = kind_of<T>();
    f.repeats = std::is_same_v<T, std::vector<std::string>>;
    f.at = &address<MEMBER>;
    return f;
  }
  static constexpr ELEMENT_FIELD container(const char* name) {
    ELEMENT_FIELD f = plain(name);
    f.kind = ELEMENT_VALUE::CONTAINER;
    f.repeats = true;
    return f;
  }
  // A text read into a buffer of size bytes (element_text) instead of as it is.
  constexpr ELEMENT_FIELD as_text(int size_bytes) const {
    ELEMENT_FIELD f = *this;
    f.kind = ELEMENT_VALUE::TEXT;
    f.size = size_bytes;
    return f;
  }
  constexpr ELEMENT_FIELD with_macros() const {
    ELEMENT_FIELD f = *this;
    f.macros = true;
    return f;
  }
  // A container whose empty form counts (<confine/>).
  constexpr ELEMENT_FIELD read_when_empty() const {
    ELEMENT_FIELD f = *this;
    f.empty_read = true;
    return f;
  }
  constexpr ELEMENT_FIELD starting_at(double value) const {
    ELEMENT_FIELD f = *this;
    f.initial = value;
    return f;
  }

 private:
  static constexpr ELEMENT_FIELD plain(const char* name) {
    ELEMENT_FIELD f{};
    f.name = name;
    return f;
  }
  template <auto MEMBER>
  static void* address(R& r) {
    return static_cast<void*>(&(r.*MEMBER));
  }
  template <typename T>
  static constexpr ELEMENT_VALUE kind_of() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::string>>) {
      return ELEMENT_VALUE::STRING;
    } else if constexpr (std::is_same_v<T, double>) {
      return ELEMENT_VALUE::DOUBLE;
    } else if constexpr (std::is_same_v<T, int>) {
      return ELEMENT_VALUE::INT;
    } else if constexpr (std::is_same_v<T, bool>) {
      return ELEMENT_VALUE::BOOL;
    } else {
      static_assert(std::is_same_v<T, bool>, "no element value for this member type");
      return ELEMENT_VALUE::BOOL;
    }
  }
};

// A table's rows, and what the checker takes of them.
template <typename R>
struct ELEMENT_TABLE {
  const char* element;  // the element whose children the rows are
  const ELEMENT_FIELD<R>* rows;
  size_t count;

  const ELEMENT_FIELD<R>* begin() const { return rows; }
  const ELEMENT_FIELD<R>* end() const { return rows + count; }
  std::vector<ELEMENT_DESC> descs() const { return std::vector<ELEMENT_DESC>(begin(), end()); }
};

template <typename R, size_t N>
constexpr ELEMENT_TABLE<R> table_of(const char* element, const ELEMENT_FIELD<R> (&rows)[N]) {
  return {element, rows, N};
}

// Applies the reader of e to the current tag, into the member at where (a repeating row adds to
// its list). True when the reader took the element; *text then points to the text taken (the
// list's new entry), or is null for a number or a flag.
bool read_element_value(XML_READER& xp, const ELEMENT_DESC& e, void* where, std::string** text);
// The member at where back at e's initial value (numbers and flags; texts keep what they hold).
void set_element_initial(const ELEMENT_DESC& e, void* where);

// Offers the current tag to the value rows of the table, in order; the row that took it, or null
// (also for a container's start tag, which is the caller's to read). *text as above.
template <typename R>
const ELEMENT_FIELD<R>* read_element(XML_READER& xp, const ELEMENT_TABLE<R>& table, R& record,
                                     std::string** text) {
  if (!xp.item_is_tag) return nullptr;
  for (const ELEMENT_FIELD<R>& f : table) {
    if (f.at && read_element_value(xp, f, f.at(record), text)) return &f;
  }
  return nullptr;
}

// Each number and flag of the record at its row's initial value.
template <typename R>
void set_elements_initial(const ELEMENT_TABLE<R>& table, R& record) {
  for (const ELEMENT_FIELD<R>& f : table) {
    if (f.at) set_element_initial(f, f.at(record));
  }
}
