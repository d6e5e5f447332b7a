// Tests for the XML scanner: the item sequence it yields, and the typed element readers.
#include "lib/text/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/text/text_io.h"

namespace {

// A reader over an in-memory document; the text lives as long as the fixture.
struct Doc {
  // Members are initialised in the order of their declaration, so io has to stay in front of
  // reader, which is built on it. The text is attached in the body, which is early enough because
  // scanning starts with the first next_tag call. io is given a pointer into text_, so text_ must
  // not be changed afterwards.
  explicit Doc(std::string text) : text_(std::move(text)), reader(io) { io.init_read_buffer(text_.c_str()); }
  // Reads the next item and requires one to be there.
  void expect_item(const std::string& item, bool is_tag) {
    // next_tag returns true at the end of the input and false when it has an item. A failed ASSERT
    // leaves this helper only; the calling test carries on.
    ASSERT_FALSE(reader.next_tag()) << "input ended before " << item;
    EXPECT_EQ(item, reader.item);
    EXPECT_EQ(is_tag, reader.item_is_tag) << item;
  }
  std::string text_;
  TEXT_IO io;
  XML_READER reader;
};

// Gathers items until next_tag reports the end. Each one is copied into a string because the next
// call replaces the reader's item.
std::vector<std::pair<std::string, bool>> all_items(const std::string& text) {
  Doc d(text);
  std::vector<std::pair<std::string, bool>> items;
  while (!d.reader.next_tag()) items.emplace_back(d.reader.item, d.reader.item_is_tag);
  return items;
}

using Items = std::vector<std::pair<std::string, bool>>;

// Shared by the scanner table and the table of secret elements. In items, each text is paired with
// true for a tag and false for character data; name appears in failure messages only.
struct ScanCase {
  const char* name;
  std::string input;
  Items items;
};

// The longest text the scanner accepts; one character more ends the scan. It must be defined
// before scan_cases, which copies it, since objects at namespace scope in one file are initialised
// in order.
const std::string long_text_4095(4095, 'x');

// Each row: a document and the whole item sequence that next_tag yields before reporting the end.
const ScanCase scan_cases[] = {
    {"simple", "<a>text</a>", {{"a", true}, {"text", false}, {"/a", true}}},
    {"white space between items",
     " \n<a>\n\t  two words \n</a>\n",
     {{"a", true}, {"two words", false}, {"/a", true}}},
    {"declaration is a tag", "<?xml version=\"1.0\"?><a/>", {{"?xml", true}, {"a/", true}}},
    {"empty element forms", "<a/><b /><c   />", {{"a/", true}, {"b/", true}, {"c/", true}}},
    {"attributes dropped", "<task name=\"x\" id='3'>", {{"task", true}}},
    {"slash in attribute value goes to the tag", "<a href=\"x/y\">", {{"a/", true}}},
    {"comment with dashes and brackets",
     "<a><!-- x -- y > z --><b/></a>",
     {{"a", true}, {"b/", true}, {"/a", true}}},
    {"empty comment", "<!----><a/>", {{"a/", true}}},
    {"comment between text", "<a>x<!-- c -->y</a>", {{"a", true}, {"x", false}, {"y", false}, {"/a", true}}},
    {"unterminated comment ends input", "<a><!-- never closed <b/>", {{"a", true}}},
    {"cdata is text, trimmed, not decoded",
     "<a><![CDATA[ <x>&amp; ]]></a>",
     {{"a", true}, {"<x>&amp;", false}, {"/a", true}}},
    {"cdata with brackets inside",
     "<a><![CDATA[a]]b>c]]></a>",
     {{"a", true}, {"a]]b>c", false}, {"/a", true}}},
    {"empty cdata", "<![CDATA[]]><a/>", {{"", false}, {"a/", true}}},
    {"unterminated cdata ends input", "<a><![CDATA[ x <b/>", {{"a", true}}},
    {"text without following tag is dropped", "<a>tail", {{"a", true}}},
    {"unterminated tag ends input", "<a><b", {{"a", true}}},
    {"empty tag", "<><a/>", {{"", true}, {"a/", true}}},
    {"text of 4095 characters fits",
     "<a>" + long_text_4095 + "<b/>",
     {{"a", true}, {long_text_4095.substr(0, 246), false}, {"b/", true}}},
    {"text of 4096 characters overflows", "<a>" + long_text_4095 + "y<b/>", {{"a", true}}},
    {"tag of 300 characters is cut to 246",
     "<" + std::string(300, 't') + "><b/>",
     {{std::string(246, 't'), true}, {"b/", true}}},
    {"tag of 4096 characters overflows", "<a><" + std::string(4096, 't') + "><b/>", {{"a", true}}},
    {"high bytes are not white space",
     "<a>\xA0\xC3\xA9\x85</a>",
     {{"a", true}, {"\xA0\xC3\xA9\x85", false}, {"/a", true}}},
};

// Unterminated and overlong items act like the end of the input: what came before is kept and
// nothing behind them is seen. Being cut is different: a tag of 300 characters is reported by its
// first 246 and scanning goes on to the next item, while one of 4096 stops it.
TEST(XmlScanner, ItemSequences) {
  for (const ScanCase& c : scan_cases) {
    EXPECT_EQ(c.items, all_items(c.input)) << c.name;
  }
}

// A stream delivers bytes as 0..255; high bytes must stay ordinary characters there too, and a
// NUL byte ends the input.
TEST(XmlScanner, StreamBackEndHighBytesAndNul) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  const char data[] = "<a>\xA0x\xFF</a><b>\0<c/>";
  // Written by count because the data holds a NUL where fputs would stop. Subtracting 1 leaves out
  // the literal's own terminator, so the NUL in front of "<c/>" is the one that ends the scan.
  fwrite(data, 1, sizeof data - 1, f);
  rewind(f);
  TEXT_IO io;
  io.init_file(f);
  XML_READER r(io);
  Items items;
  while (!r.next_tag()) items.emplace_back(r.item, r.item_is_tag);
  EXPECT_EQ((Items{{"a", true}, {"\xA0x\xFF", false}, {"/a", true}, {"b", true}}), items);
  fclose(f);
}

// The size includes the terminator, so 5 leaves "name" of the attribute text, and the tag is still
// delivered. Just one blank after the tag name is removed: "<a  b>" keeps the second one. The
// slash of an empty element goes to the item and not to the attributes.
TEST(XmlScanner, AttributeBuffer) {
  struct {
    const char* input;
    int size;
    const char* item;
    const char* attrs;
  } cases[] = {
      {"<venue name=\"home\">", 64, "venue", "name=\"home\""},
      {"<venue name=\"home\">", 5, "venue", "name"},
      {"<a x=1 y=2>", 64, "a", "x=1 y=2"},
      {"<a  b>", 64, "a", " b"},
      {"<a>", 64, "a", ""},
      {"<a/>", 64, "a/", ""},
  };
  for (const auto& c : cases) {
    Doc d(c.input);
    // Larger than the largest size in the table, so that attrs[c.size] is a valid index and an
    // overrun by one byte shows up there.
    char attrs[80];
    memset(attrs, 'Z', sizeof attrs);
    ASSERT_FALSE(d.reader.next_tag(attrs, c.size)) << c.input;
    EXPECT_STREQ(c.item, d.reader.item) << c.input;
    EXPECT_STREQ(c.attrs, attrs) << c.input;
    EXPECT_EQ('Z', attrs[c.size]) << "wrote past the attribute buffer for " << c.input;
  }
}

// Neither a shorter name that begins the item nor a longer one that begins with it may match, or
// <job> and <job_desc> could be confused.
TEST(XmlScanner, TagIsComparesWholeItem) {
  Doc d("<job_desc>");
  d.expect_item("job_desc", true);
  EXPECT_TRUE(d.reader.tag_is("job_desc"));
  EXPECT_FALSE(d.reader.tag_is("job"));
  EXPECT_FALSE(d.reader.tag_is("job_desc2"));
}

// Before the root, one declaration and any comments may come, but no second declaration and no
// text. The root must be a start tag with exactly this name: "<job_desc/>" is scanned as the item
// "job_desc/" and is therefore refused, and the bare word job_desc is refused because it is not a
// tag.
TEST(XmlScanner, OpenDocument) {
  struct {
    const char* input;
    bool opened;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<!-- comment -->\n<job_desc>", true},
      {"<job_desc>", true},
      {"<!-- a --><!-- b --><job_desc>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?><job_desc><task>", true},
      {"<other>", false},
      {"<job_desc/>", false},
      {"job_desc", false},
      {"<?xml version=\"1.0\"?>job_desc", false},
      {"<?xml?><?xml?><job_desc>", false},
      {"", false},
      {"<?xml version=\"1.0\"?>", false},
      // A UTF-8 byte-order mark counts only as the very first bytes, and only once.
      {"\xEF\xBB\xBF<job_desc>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<job_desc>", true},
      {"\xEF\xBB\xBF\n<!-- c --><job_desc>", true},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB<job_desc>", false},
      {"\xEF<job_desc>", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<job_desc>", false},
      {" \xEF\xBB\xBF<job_desc>", false},
      {"\xBB\xBF<job_desc>", false},
  };
  for (const auto& c : cases) {
    Doc d(c.input);
    EXPECT_EQ(c.opened, d.reader.open_document("job_desc")) << c.input;
    // The item is empty after success and failure alike, so callers must use the result and cannot
    // look up the root tag here.
    EXPECT_STREQ("", d.reader.item) << c.input;
  }
}

// From a stream the mark's bytes arrive as 0..255, from memory as negative values.
TEST(XmlScanner, OpenDocumentAfterByteOrderMarkFromStream) {
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  fputs("\xEF\xBB\xBF<job_desc><task>", f);
  rewind(f);
  TEXT_IO io;
  io.init_file(f);
  XML_READER r(io);
  EXPECT_TRUE(r.open_document("job_desc"));
  ASSERT_FALSE(r.next_tag());
  EXPECT_STREQ("task", r.item);
  fclose(f);
}

// A successful open consumes the root's start tag and nothing more, so the next item is the first
// child.
TEST(XmlScanner, OpenDocumentLeavesFollowingItems) {
  Doc d("<?xml version=\"1.0\"?><job_desc><task>");
  ASSERT_TRUE(d.reader.open_document("job_desc"));
  d.expect_item("task", true);
}

// Offers the start tag of the document to a reader and then reads what follows it.
struct ReaderCase {
  const char* input;
  // Tells whether the reader took the element. When it did not, some input may still have been
  // consumed, which next_item pins down.
  bool accepted;
  const char* text;       // for element_text: the buffer's contents when accepted
  const char* next_item;  // the item next_tag yields afterwards; null when the input ended
};

// Shows how far a reader went by scanning one item more. A reader that stopped early would leave
// its own end tag here, and one that went too far would lose the following element.
void check_after(Doc& d, const char* next_item, const char* input) {
  if (next_item) {
    ASSERT_FALSE(d.reader.next_tag()) << input;
    EXPECT_STREQ(next_item, d.reader.item) << input;
  } else {
    EXPECT_TRUE(d.reader.next_tag()) << input;
  }
}

// A refusal consumes different amounts. A start tag with another name costs nothing, so "v" comes
// next. A wrong tag inside the element is consumed before it is recognised: after <name><x> the
// next item is "1", and after </other> it is "z/". In "v<w</name>" everything from the second "<"
// up to ">" is one tag, which is not the expected end tag.
TEST(XmlElementText, Cases) {
  const ReaderCase cases[] = {
      {"<name> value </name><z/>", true, "value", "z/"},
      {"<name>\n  two\twords\n</name><z/>", true, "two\twords", "z/"},
      {"<name><![CDATA[ a&amp;b ]]></name><z/>", true, "a&amp;b", "z/"},
      {"<name>a&amp;b &lt;c&gt;</name><z/>", true, "a&b <c>", "z/"},
      {"<name/><z/>", true, "", "z/"},
      {"<name /><z/>", true, "", "z/"},
      {"<name></name><z/>", true, "", "z/"},
      {"<name><!-- c -->v<!-- d --></name><z/>", true, "v", "z/"},
      {"<name><x>1</x></name>", false, nullptr, "1"},
      {"<name>v</other><z/>", false, nullptr, "z/"},
      {"<name><other/>", false, nullptr, nullptr},
      {"<name>v", false, nullptr, nullptr},
      {"<name>v<", false, nullptr, nullptr},
      {"<name>", false, nullptr, nullptr},
      {"<names>v</names>", false, nullptr, "v"},
      {"<nam>v</nam>", false, nullptr, "v"},
      {"<name>v<w</name><z/>", false, nullptr, "z/"},
      // A "/" in an attribute value makes the start tag read as an empty element.
      {"<name href=\"x/y\">v</name>", true, "", "v"},
  };
  for (const ReaderCase& c : cases) {
    Doc d(c.input);
    ASSERT_FALSE(d.reader.next_tag()) << c.input;
    // Copied before the call because the reader must leave item as it was. Callers offer the same
    // item to several readers in turn, and a changed item would make the later ones compare the
    // wrong name.
    std::string start = d.reader.item;
    char buf[256] = "unchanged";
    EXPECT_EQ(c.accepted, d.reader.element_text("name", buf, sizeof buf)) << c.input;
    if (c.accepted) {
      EXPECT_STREQ(c.text, buf) << c.input;
    }
    EXPECT_EQ(start, d.reader.item) << "reader changed item for " << c.input;
    check_after(d, c.next_item, c.input);
  }
}

// With another name the call must touch neither the buffer nor the input; a chain of readers for
// different fields depends on this.
TEST(XmlElementText, NotTheElementReadsNothing) {
  Doc d("<other>v</other>");
  d.expect_item("other", true);
  char buf[16] = "keep";
  EXPECT_FALSE(d.reader.element_text("name", buf, sizeof buf));
  EXPECT_STREQ("keep", buf);
  d.expect_item("v", false);
}

// An overlong text is refused and not cut to fit, so a caller never takes a shortened value for a
// complete one.
TEST(XmlElementText, TextLongerThanBufferFails) {
  Doc d("<name>" + std::string(300, 'v') + "</name><z/>");
  d.expect_item("name", true);
  char buf[256];
  EXPECT_FALSE(d.reader.element_text("name", buf, sizeof buf));
}

// A CDATA section gets the room its buffer really has, never more: with 16 bytes, the 8 bytes of
// "![CDATA[" and the terminator leave 7 for the content and its closing "]]>".
TEST(XmlElementText, CdataRoomFollowsBufferSize) {
  // "1234" and "]]>" fill the 7 bytes exactly and are accepted; "12345" needs 8 and is refused,
  // although the 5 characters alone would fit in the buffer.
  struct {
    const char* input;
    bool accepted;
    const char* text;
  } cases[] = {
      {"<name><![CDATA[1234]]></name>", true, "1234"},
      {"<name><![CDATA[12345]]></name>", false, nullptr},
  };
  for (const auto& c : cases) {
    Doc d(c.input);
    d.expect_item("name", true);
    char buf[32];
    memset(buf, 'Z', sizeof buf);
    // The function is told 16 while the array has 32 bytes, so the upper half serves as a guard
    // area for the loop below.
    EXPECT_EQ(c.accepted, d.reader.element_text("name", buf, 16)) << c.input;
    if (c.accepted) {
      EXPECT_STREQ(c.text, buf);
    }
    for (int i = 16; i < 32; i++) ASSERT_EQ('Z', buf[i]) << "wrote past the buffer: " << c.input;
  }
}

// 100000 characters are far more than the 4095 that next_tag takes as one text, so the string form
// must not share that limit. Both forms of an empty element succeed and clear the old contents,
// while a start tag with another name leaves them alone.
TEST(XmlElementString, LongTextAndEmptyForms) {
  std::string value(100000, 'q');
  Doc d("<application>" + value + "</application><app/><app></app><n>x</n>");
  std::string out = "old";
  d.expect_item("application", true);
  EXPECT_TRUE(d.reader.element_string("application", out));
  EXPECT_EQ(value, out);
  d.expect_item("app/", true);
  EXPECT_TRUE(d.reader.element_string("app", out));
  EXPECT_EQ("", out);
  d.expect_item("app", true);
  // Set again because the previous call already left the string empty, which would hide a missing
  // write.
  out = "old";
  EXPECT_TRUE(d.reader.element_string("app", out));
  EXPECT_EQ("", out);
  d.expect_item("n", true);
  out = "old";
  EXPECT_FALSE(d.reader.element_string("m", out));
  EXPECT_EQ("old", out);
}

// The text "a" has been read by the time <b/> makes the call fail; such a partial value must not
// reach the caller's string.
TEST(XmlElementString, FailureLeavesStringUnchanged) {
  Doc d("<s>a<b/></s>");
  d.expect_item("s", true);
  std::string out = "old";
  EXPECT_FALSE(d.reader.element_string("s", out));
  EXPECT_EQ("old", out);
}

// One row for a typed number reader. Refused rows repeat the sentinel as their value, which states
// that the output was left alone.
template <typename T>
struct NumberCase {
  const char* input;
  bool accepted;
  T value;  // the value afterwards (the sentinel when refused)
};

// Runs one table through the reader given as read, a callable because each type has its own
// method. The sentinel should differ from the values of the accepted rows, or a reader that
// returns true without storing anything would pass.
template <typename T, typename Read>
void check_numbers(const std::vector<NumberCase<T>>& cases, T sentinel, Read read) {
  for (const NumberCase<T>& c : cases) {
    Doc d(c.input);
    ASSERT_FALSE(d.reader.next_tag()) << c.input;
    std::string start = d.reader.item;
    // Holds the sentinel before each call, so a reader that stores a value first and checks the
    // end tag afterwards is caught by rows like "<n>5</m>".
    T value = sentinel;
    EXPECT_EQ(c.accepted, read(d.reader, value)) << c.input;
    EXPECT_EQ(c.value, value) << c.input;
    EXPECT_EQ(start, d.reader.item) << "reader changed item for " << c.input;
  }
}

// Prefixes choose the base: 0x1F is 31 and 017 is 1 * 8 + 7 = 15. An empty element written with
// two tags gives 0, but <n/> is refused. 4294967297 is 2 to the 32nd plus 1 and is accepted as its
// low 32 bits, 1, while a number beyond 64 bits is refused.
TEST(XmlNumberReaders, Int) {
  const int s = 777;
  check_numbers<int>(
      {
          {"<n>42</n>", true, 42},
          {"<n> -5 </n>", true, -5},
          {"<n>0x1F</n>", true, 31},
          {"<n>017</n>", true, 15},
          {"<n></n>", true, 0},
          {"<n><!-- c -->7<!-- d --></n>", true, 7},
          {"<n><![CDATA[ 9 ]]></n>", true, 9},
          {"<n>4294967297</n>", true, 1},
          {"<n>1e3</n>", false, s},
          {"<n>12abc</n>", false, s},
          {"<n>99999999999999999999</n>", false, s},
          {"<n/>", false, s},
          {"<n />", false, s},
          {"<n>5</m>", false, s},
          {"<n>5", false, s},
          {"<n><x/></n>", false, s},
          {"<m>5</m>", false, s},
      },
      s, [](XML_READER& r, int& v) { return r.element_int("n", v); });
}

// The whole text has to be a number, so "1.5x" is refused and not read as 1.5. 1e999 exceeds the
// range of a double and is refused too instead of becoming infinity.
TEST(XmlNumberReaders, Double) {
  const double s = -1.5;
  check_numbers<double>(
      {
          {"<n>1e3</n>", true, 1000.0},
          {"<n> 2.5 </n>", true, 2.5},
          {"<n>-0.125</n>", true, -0.125},
          {"<n></n>", true, 0.0},
          {"<n>abc</n>", false, s},
          {"<n>1.5x</n>", false, s},
          {"<n>1e999</n>", false, s},
          {"<n/>", false, s},
          {"<n>1</x>", false, s},
      },
      s, [](XML_READER& r, double& v) { return r.element_double("n", v); });
}

// The first row is 2 to the 64th minus 1, the largest value there is. One more must be refused and
// must not wrap to 0 or be held at the maximum.
TEST(XmlNumberReaders, UnsignedLongLong) {
  const unsigned long long s = 12345;
  check_numbers<unsigned long long>(
      {
          {"<n>18446744073709551615</n>", true, 18446744073709551615ULL},
          {"<n>0x10</n>", true, 16},
          {"<n></n>", true, 0},
          {"<n>18446744073709551616</n>", false, s},
          {"<n>1.0</n>", false, s},
          {"<n/>", false, s},
      },
      s, [](XML_READER& r, unsigned long long& v) { return r.element_ulonglong("n", v); });
}

// The value is 2 to the 32nd, which needs 33 bits; a cut to 32 bits on the way would give 0.
TEST(XmlNumberReaders, Uint64Field) {
  Doc d("<global_mem_size>0x100000000</global_mem_size>");
  d.expect_item("global_mem_size", true);
  uint64_t v = 0;
  EXPECT_TRUE(d.reader.element_ulonglong("global_mem_size", v));
  EXPECT_EQ(uint64_t{1} << 32, v);
}

// A bool has no spare value for a sentinel, so the table is run from both starting values. Unlike
// the number readers, this one takes the empty form <flag/>, as true, and refuses <flag></flag>.
TEST(XmlNumberReaders, Bool) {
  // Starting from true, the rows with 0 prove that false is really stored. Any nonzero number
  // counts as true, including -1.
  check_numbers<bool>(
      {
          {"<flag/>", true, true},
          {"<flag />", true, true},
          {"<flag>1</flag>", true, true},
          {"<flag>0x2</flag>", true, true},
          {"<flag>-1</flag>", true, true},
          {"<flag>0</flag>", true, false},
          {"<flag> 0 </flag>", true, false},
      },
      true, [](XML_READER& r, bool& v) { return r.element_bool("flag", v); });
  // Starting from false, the refused rows prove that a malformed flag, even one that holds a 1,
  // does not switch anything on.
  check_numbers<bool>(
      {
          {"<flag>0</flag>", true, false},
          {"<flag></flag>", false, false},
          {"<flag>yes</flag>", false, false},
          {"<flag>1</other>", false, false},
          {"<flag>1", false, false},
          {"<flags/>", false, false},
      },
      false, [](XML_READER& r, bool& v) { return r.element_bool("flag", v); });
}

// Readers must consume exactly the element, so a record parser can read fields in a row.
TEST(XmlReaders, RecordLoop) {
  Doc d(
      "<task>\n"
      "  <application>worker</application>\n"
      "  <!-- ignored -->\n"
      "  <weight>2.5</weight>\n"
      "  <nthreads>4</nthreads>\n"
      "  <multi_process/>\n"
      "  <unknown><deep>x</deep></unknown>\n"
      "  <id>0x7</id>\n"
      "</task>\n");
  d.expect_item("task", true);
  std::string app;
  double weight = 0;
  int nthreads = 0;
  bool multi = false;
  unsigned long long id = 0;
  // Tells a record closed by its own end tag from input that simply ran out; the loop ends in both
  // cases.
  bool ended = false;
  // The pattern for a record parser: test for the end tag, offer the item to each field reader,
  // and skip what none of them takes. The readers can stand in any order because one whose name
  // does not match consumes nothing.
  while (!d.reader.next_tag()) {
    // The readers and skip_element expect a start tag as the current item, so character data
    // between fields is passed by first.
    if (!d.reader.item_is_tag) continue;
    if (d.reader.tag_is("/task")) {
      ended = true;
      break;
    }
    if (d.reader.element_string("application", app)) continue;
    if (d.reader.element_double("weight", weight)) continue;
    if (d.reader.element_int("nthreads", nthreads)) continue;
    if (d.reader.element_bool("multi_process", multi)) continue;
    if (d.reader.element_ulonglong("id", id)) continue;
    // Without this, the children of <unknown> would come up as items of the task itself, and one
    // named like a field would overwrite that field.
    d.reader.skip_element(d.reader.item, false, "test");
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ("worker", app);
  EXPECT_EQ(2.5, weight);
  EXPECT_EQ(4, nthreads);
  EXPECT_TRUE(multi);
  EXPECT_EQ(7u, id);
}

// The start tag counts as already consumed, so rest begins just behind it. Nested elements of the
// same name have to be balanced: in the second row the third </a> is the one that ends the skip. A
// stray </c> must not end it, nor may an end tag inside a comment or CDATA section. Starts written
// "a/" or "/a" have no contents, so nothing may be consumed for them.
TEST(XmlSkipElement, StopsAfterItsOwnEndTag) {
  struct {
    const char* start;
    std::string rest;
  } cases[] = {
      {"a", "<b><a></a></b>x</a><next/>"},
      {"a", "<a><a></a></a></a><next/>"},
      {"a", "<b></c></b></a><next/>"},
      {"a", "<!-- </a> --><![CDATA[</a>]]></a><next/>"},
      {"a", "text > with brackets<b/><c attr=\"v\"></c></a><next/>"},
      {"a", "<" + std::string(300, 't') + "></a><next/>"},
      {"a/", "<next/>"},
      {"/a", "<next/>"},
  };
  for (const auto& c : cases) {
    Doc d(c.rest);
    d.reader.skip_element(c.start, false, "test");
    d.expect_item("next/", true);
  }
}

// With the end tag missing, the skip has to give up at the end of the input and not wait for a
// match; next_tag then reports the end as usual.
TEST(XmlSkipElement, EndOfInputReturns) {
  Doc d("<b><c>never closed");
  d.reader.skip_element("a", false, "test");
  EXPECT_TRUE(d.reader.next_tag());
}

// Nesting far deeper than any stack frame budget allows must not crash the parser.
TEST(XmlSkipElement, DeepNesting) {
  const int depth = 200000;
  std::string text;
  for (int i = 0; i < depth; i++) text += "<d>";
  for (int i = 0; i < depth; i++) text += "</d>";
  // Ends the skipped element after all the <d> pairs, so reaching <next/> proves that the scan
  // passed over the full depth and did not stop early.
  text += "</a><next/>";
  Doc d(text);
  d.reader.skip_element("a", false, "test");
  d.expect_item("next/", true);
}

// The time stamp varies, so it is matched by its shape. The full match also demands that the
// message is a single line with nothing before or after it.
TEST(XmlSkipElement, VerboseMessage) {
  Doc d("</zz><next/>");
  testing::internal::CaptureStderr();
  d.reader.skip_element("zz", true, "job.xml");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      testing::internal::RE::FullMatch(err,
                                       "[0-9][0-9]-[A-Z][a-z][a-z]-[0-9]+ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]: "
                                       "Unrecognized XML tag '<zz>' in job\\.xml; skipping\n"))
      << err;
  d.expect_item("next/", true);
}

TEST(XmlSkipElement, QuietByDefault) {
  Doc d("</zz>");
  testing::internal::CaptureStderr();
  d.reader.skip_element("zz", false, "job.xml");
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

// Walks a document with next_tag only and keeps the items that may_report allows.
Items reportable_items(const std::string& text) {
  Doc d(text);
  Items items;
  while (!d.reader.next_tag()) {
    // Asked once for each item, as a parser would before printing it. After 100 items have been
    // allowed the answer turns to false, so the documents passed in here must stay shorter than
    // that.
    if (d.reader.may_report()) items.emplace_back(d.reader.item, d.reader.item_is_tag);
  }
  return items;
}

// Each row: a document and the items of it that a message may show. Nothing inside an
// authenticator or proxy password element, at any depth, is among them.
const ScanCase secret_cases[] = {
    {"plain document", "<a>x</a>", {{"a", true}, {"x", false}, {"/a", true}}},
    {"authenticator text",
     "<authenticator>KEY</authenticator>y<e/>",
     {{"/authenticator", true}, {"y", false}, {"e/", true}}},
    {"nested in another element",
     "<user_name><authenticator>KEY</authenticator></user_name>",
     {{"user_name", true}, {"/authenticator", true}, {"/user_name", true}}},
    {"elements inside", "<authenticator><KEY1>KEY2<b/></KEY1></authenticator>", {{"/authenticator", true}}},
    {"same name nested",
     "<authenticator><authenticator>K</authenticator>K</authenticator>z<e/>",
     {{"/authenticator", true}, {"z", false}, {"e/", true}}},
    {"attributes and blanks in the tags",
     "<authenticator kind=\"x\">KEY</authenticator >z<e/>",
     {{"/authenticator", true}, {"z", false}, {"e/", true}}},
    {"cdata", "<http_user_passwd><![CDATA[PW]]></http_user_passwd>", {{"/http_user_passwd", true}}},
    {"socks password",
     "<socks5_user_passwd>PW</socks5_user_passwd><a/>",
     {{"/socks5_user_passwd", true}, {"a/", true}}},
    {"empty form opens nothing",
     "<authenticator/>x<http_user_passwd />y<e/>",
     {{"authenticator/", true}, {"x", false}, {"http_user_passwd/", true}, {"y", false}, {"e/", true}}},
    {"stray end tag closes nothing",
     "</authenticator>x<e/>",
     {{"/authenticator", true}, {"x", false}, {"e/", true}}},
    {"unclosed: nothing after it", "<authenticator>KEY</user_name>more<a/>", {}},
    {"names are whole and case sensitive",
     "<Authenticator>a</Authenticator><authenticator2>b<e/>",
     {{"Authenticator", true},
      {"a", false},
      {"/Authenticator", true},
      {"authenticator2", true},
      {"b", false},
      {"e/", true}}},
};

// The start tag of a secret element is withheld along with its contents, but its matching end tag
// may be shown again, which is why the rows begin their lists with the end tag. With the same name
// nested, the first end tag closes just the inner element: the second K stays hidden, and the
// outer end tag is the first item let through. If the element is never closed, everything after it
// stays hidden.
TEST(XmlReports, SecretElementsAreNeverReported) {
  for (const ScanCase& c : secret_cases) {
    EXPECT_EQ(c.items, reportable_items(c.input)) << c.name;
  }
}

// The typed readers and skip_element scan items of their own; a credential's start tag that one
// of them consumed still keeps what follows out of the messages, and its end tag, consumed the
// same way, lets them through again.
TEST(XmlReports, TagsConsumedByReadersAreNoted) {
  Doc d(
      "<user_name><authenticator>KEY</authenticator></user_name>"
      "<x><authenticator>K2</authenticator></x>after<e/>");
  ASSERT_FALSE(d.reader.next_tag());
  char buf[256];
  // Expects text, meets <authenticator> and fails, having consumed that start tag. The tag
  // therefore never appears as an item of next_tag, yet KEY behind it must be withheld.
  EXPECT_FALSE(d.reader.element_text("user_name", buf, sizeof buf));
  ASSERT_FALSE(d.reader.next_tag());
  EXPECT_STREQ("KEY", d.reader.item);
  EXPECT_FALSE(d.reader.may_report());
  d.expect_item("/authenticator", true);
  EXPECT_TRUE(d.reader.may_report());
  d.expect_item("/user_name", true);
  d.expect_item("x", true);
  // Consumes the second credential's start and end tag together. If the end tag went unnoticed
  // here, "after" and all later items would be withheld.
  d.reader.skip_element("x", false, "test");
  d.expect_item("after", false);
  EXPECT_TRUE(d.reader.may_report());
}

// Past the limit nothing more is printed; the closing line counts what was passed over.
TEST(XmlReports, LimitAndClosingLine) {
  // Up to 100 items are allowed and the rest counted: 250 gives 100 and 150. In quiet mode nothing
  // is allowed and nothing counted either, so no closing line follows.
  struct {
    int items;
    bool quiet;
    int printed;
    long long passed_over;
  } cases[] = {
      {0, false, 0, 0}, {100, false, 100, 0}, {101, false, 100, 1}, {250, false, 100, 150}, {250, true, 0, 0},
  };
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < c.items; i++) text += "<t" + std::to_string(i) + "/>";
    Doc d(text);
    // Set before the first item is scanned, so that it holds for the whole document.
    d.reader.reports.quiet = c.quiet;
    int allowed = 0;
    while (!d.reader.next_tag()) allowed += d.reader.may_report() ? 1 : 0;
    EXPECT_EQ(c.printed, allowed) << c.items;
    EXPECT_EQ(c.passed_over, d.reader.reports.passed_over) << c.items;
    testing::internal::CaptureStderr();
    d.reader.report_passed_over("PREFIX", "doc.xml");
    d.reader.report_passed_over("PREFIX", "doc.xml");  // once only
    std::string err = testing::internal::GetCapturedStderr();
    // With nothing passed over the closing line is left out altogether, instead of reporting a
    // count of 0.
    std::string expected = c.passed_over == 0 ? std::string()
                                              : "PREFIX " + std::to_string(c.passed_over) +
                                                    " more unexpected items in doc.xml passed over\n";
    EXPECT_EQ(expected, err) << c.items;
  }
}

// The verbose skip message counts against the same limit and never names a tag inside a
// credential element.
TEST(XmlReports, VerboseSkipFollowsTheLimit) {
  // The loop below meets <authenticator> as its first item, and skip_element then consumes
  // everything up to its end tag, so <KEY/> never becomes an item of the loop.
  std::string text = "<authenticator>";
  text += "<KEY/>";
  text += "</authenticator>";
  // These are empty elements, so skipping one consumes nothing more, but each still asks for one
  // message. The 120 requests against a limit of 100 give 100 lines and 20 passed over.
  for (int i = 0; i < 120; i++) text += "<u/>";
  Doc d(text);
  testing::internal::CaptureStderr();
  while (!d.reader.next_tag()) d.reader.skip_element(d.reader.item, true, "here");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, err.find("KEY")) << err;
  // Each message ends with a newline, so counting newlines counts messages.
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n' ? 1 : 0;
  EXPECT_EQ(100u, lines);
  // The authenticator element is skipped whole, unreported and uncounted; of the 120 others 20
  // are passed over.
  EXPECT_EQ(20, d.reader.reports.passed_over);
}

}  // namespace
