// In-memory reading and writing of record elements for the record tests: a scanner over a copy
// of a text, positioned where a record's parse starts, and the text a writer produces.
#pragma once

#include <functional>
#include <string>

#include "lib/records/init_data_records_fwd.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

namespace vorna_test {

// An XML_READER over its own copy of text, advanced past the first item (normally the start tag
// of the element that the record's parse reads).
class RecordReader {
 public:
  explicit RecordReader(const std::string& text);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  XML_READER& xp() { return xp_; }
  // The first item, as read by the constructor ("" when the text had none).
  const std::string& first_item() const { return first_; }

 private:
  std::string text_;
  TEXT_IO tio_;
  XML_READER xp_;
  std::string first_;
};

// What write prints through a TEXT_IO backed by an MFILE.
std::string written_text(const std::function<void(TEXT_IO&)>& write);

// Parses text as an init data file, through a stdio stream as the runtime hands it to the reader.
int parse_init_data_text(const std::string& text, APP_INIT_DATA& aid);
// What store_init_data_file writes for aid.
std::string stored_init_data_text(const APP_INIT_DATA& aid);

// The contents of tests/data/<name> in the source tree; "" when it cannot be read.
std::string data_file(const std::string& name);

}  // namespace vorna_test
