// The XML scanner over arbitrary text, read from memory: next_tag with and without an attribute
// buffer, open_document, and at every tag one of the typed readers (text, string, int, double,
// both unsigned 64-bit forms, bool) or skip_element, with buffer sizes from tiny to large. Which
// reader runs at a tag, and with what sizes, follows from the tag's position and its text, so a crash
// reproduces from the input alone. Each reader's promises are checked: on success a text buffer
// holds a terminated string within its size; a refused start tag leaves the output untouched;
// every item handed out stays within its 246 characters. A second walk with next_tag alone
// follows the credential elements (authenticator, proxy passwords) with a model of its own and
// checks that may_report never allows a message inside one, nor more than 100 in all.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/log_capture.h"
#include "lib/text/text_io.h"
#include "lib/text/xml_reader.h"

namespace {

constexpr size_t kItemCut = 246;

unsigned mix(const char* text, unsigned seed) {
  unsigned h = seed * 2654435761u;
  for (const char* p = text; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return h;
}

// A text buffer of size bytes with guard bytes after it, so a reader that writes past the size
// it was given is caught even when the write stays inside the allocation.
struct GUARDED_BUFFER {
  std::vector<char> bytes;
  int size;
  explicit GUARDED_BUFFER(int size_) : bytes(static_cast<size_t>(size_) + 16, '\x5a'), size(size_) {
    bytes[0] = '\0';
  }
  char* data() { return bytes.data(); }
  void check_guard() const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i) FUZZ_REQUIRE(bytes[i] == '\x5a');
  }
  void check_text() const {
    FUZZ_REQUIRE(std::memchr(bytes.data(), '\0', static_cast<size_t>(size)) != nullptr);
    check_guard();
  }
};

// Runs one typed reader on the current start tag, named by the tag itself.
void read_element(XML_READER& xp, unsigned choice) {
  // "<name/>" arrives as the item "name/"; the readers are called with the bare name.
  std::string name = xp.item;
  if (!name.empty() && name.back() == '/') name.pop_back();
  const std::string item_before = xp.item;
  static const int kSizes[] = {1, 2, 8, 64, 256, 4096};
  switch (choice % 8) {
    case 0: {
      GUARDED_BUFFER buf(kSizes[(choice >> 3) % 6]);
      if (xp.element_text(name.c_str(), buf.data(), buf.size)) buf.check_text();
      buf.check_guard();
      break;
    }
    case 1: {
      std::string out = "untouched";
      if (!xp.element_string(name.c_str(), out)) FUZZ_REQUIRE(out == "untouched");
      break;
    }
    case 2: {
      int value = 12345;
      if (!xp.element_int(name.c_str(), value)) FUZZ_REQUIRE(value == 12345);
      break;
    }
    case 3: {
      double value = 0.5;
      if (!xp.element_double(name.c_str(), value)) FUZZ_REQUIRE(value == 0.5);
      break;
    }
    case 4: {
#if ULONG_MAX == UINT64_MAX
      if (choice & 64) {
        unsigned long value = 78;
        if (!xp.element_ulonglong(name.c_str(), value)) FUZZ_REQUIRE(value == 78);
        break;
      }
#endif
      unsigned long long value = 77;
      if (!xp.element_ulonglong(name.c_str(), value)) FUZZ_REQUIRE(value == 77);
      break;
    }
    case 5: {
      bool value = (choice & 64) != 0;
      const bool before = value;
      if (!xp.element_bool(name.c_str(), value)) FUZZ_REQUIRE(value == before);
      break;
    }
    case 6:
      xp.skip_element(name.c_str(), false, "fuzz");
      break;
    default: {
      // A reader offered a different name must refuse at once and read nothing.
      std::string other = name + "x";
      GUARDED_BUFFER buf(64);
      std::memcpy(buf.data(), "keep", 5);
      FUZZ_REQUIRE(!xp.element_text(other.c_str(), buf.data(), buf.size));
      FUZZ_REQUIRE(std::strcmp(buf.data(), "keep") == 0);
      int value = 9;
      FUZZ_REQUIRE(!xp.element_int(other.c_str(), value) && value == 9);
      break;
    }
  }
  FUZZ_REQUIRE(item_before == xp.item);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The scanner reads NUL-terminated memory; a NUL inside the input ends it there, as in a file.
  std::string text(reinterpret_cast<const char*>(data), size);

  TEXT_IO probe;
  probe.init_read_buffer(text.c_str());
  XML_READER first(probe);
  const unsigned seed = static_cast<unsigned>(size);
  (void)first.open_document((seed & 1) ? "job_desc" : "app_init_data");

  TEXT_IO tio;
  tio.init_read_buffer(text.c_str());
  XML_READER xp(tio);
  GUARDED_BUFFER attr(static_cast<int>(seed % 40) + 1);
  for (unsigned index = 0; index < 100000; ++index) {
    const bool with_attr = (index + seed) % 3 == 0;
    const bool done = with_attr ? xp.next_tag(attr.data(), attr.size) : xp.next_tag();
    if (with_attr) attr.check_guard();
    FUZZ_REQUIRE(std::memchr(xp.item, '\0', sizeof xp.item) != nullptr);
    if (done) break;  // an overflowed item is not cut, but the loop ends there
    FUZZ_REQUIRE(std::strlen(xp.item) <= kItemCut);
    if (xp.item_is_tag) read_element(xp, mix(xp.item, index + seed));
  }

  // The walk with next_tag alone: every tag passes through it, so the model sees what the reader
  // sees. An item whose tag was cut may differ from the scanned tag only past 246 characters,
  // longer than any credential element's name.
  TEXT_IO walk_io;
  walk_io.init_read_buffer(text.c_str());
  XML_READER walk(walk_io);
  walk.reports.quiet = (seed % 7) == 0;
  int model_depth = 0;
  int allowed = 0;
  while (!walk.next_tag()) {
    if (walk.item_is_tag) model_depth = fuzz_credential_depth(model_depth, walk.item);
    FUZZ_REQUIRE(walk.secret_depth == model_depth);
    const bool may = walk.may_report();
    if (may) allowed++;
    FUZZ_REQUIRE(!may || (model_depth == 0 && !walk.reports.quiet));
    FUZZ_REQUIRE(allowed <= XML_REPORTS_PRINTED);
  }
  FUZZ_REQUIRE(!walk.reports.quiet || (allowed == 0 && walk.reports.passed_over == 0));

  // Line reading from the same memory, with a small buffer.
  TEXT_IO lines;
  lines.init_read_buffer(text.c_str());
  char line[17];
  while (char* got = lines.read_line(line, sizeof line)) {
    FUZZ_REQUIRE(got == line && std::strlen(line) < sizeof line);
  }
  return 0;
}
