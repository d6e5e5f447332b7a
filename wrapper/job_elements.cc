// The readers behind the element tables of job.xml.
#include "wrapper/job_elements.h"

#include <string>
#include <vector>

// Fills a record's members through untyped pointers: a row's kind selects both the XML reader and
// the type the pointer is cast back to. The kind must therefore match the member, as
// ELEMENT_FIELD::of ensures by deriving it. read_element tries rows here until one takes the tag;
// set_elements_initial uses the same rows for starting values.
bool read_element_value(XML_READER& xp, const ELEMENT_DESC& e, void* where, std::string** text) {
  *text = nullptr;
  switch (e.kind) {
    case ELEMENT_VALUE::CONTAINER:
      return false;
    case ELEMENT_VALUE::STRING:
    case ELEMENT_VALUE::TEXT: {
      std::string value;
      if (e.kind == ELEMENT_VALUE::STRING) {
        // A refusal leaves the member untouched, because the value is read into a local first.
        if (!xp.element_string(e.name, value)) return false;
      } else {
        std::vector<char> buf(static_cast<size_t>(e.size));
        if (!xp.element_text(e.name, buf.data(), e.size)) return false;
        value = buf.data();
      }
      if (e.repeats) {
        auto& list = *static_cast<std::vector<std::string>*>(where);
        // The pointer to this entry lasts only until the next push_back, which may move the list.
        list.push_back(value);
        *text = &list.back();
      } else {
        *text = static_cast<std::string*>(where);
        **text = value;
      }
      return true;
    }
    case ELEMENT_VALUE::DOUBLE:
      return xp.element_double(e.name, *static_cast<double*>(where));
    case ELEMENT_VALUE::INT:
      return xp.element_int(e.name, *static_cast<int*>(where));
    case ELEMENT_VALUE::BOOL:
      return xp.element_bool(e.name, *static_cast<bool*>(where));
  }
  return false;
}

void set_element_initial(const ELEMENT_DESC& e, void* where) {
  switch (e.kind) {
    case ELEMENT_VALUE::DOUBLE:
      *static_cast<double*>(where) = e.initial;
      break;
    case ELEMENT_VALUE::INT:
      *static_cast<int*>(where) = static_cast<int>(e.initial);
      break;
    case ELEMENT_VALUE::BOOL:
      *static_cast<bool*>(where) = e.initial != 0;
      break;
    case ELEMENT_VALUE::CONTAINER:
    case ELEMENT_VALUE::STRING:
    case ELEMENT_VALUE::TEXT:
      break;
  }
}
