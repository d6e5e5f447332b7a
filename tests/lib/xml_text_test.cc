// Tests for entity decoding and encoding and white-space trimming.
#include "lib/text/xml_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The decoder works in place on a terminated buffer, so it gets a copy. The copy keeps its old
// length when the text shrinks ("&lt;" still counts 4 bytes), so the result is read again up to
// the new terminator.
std::string decoded(const std::string& in) {
  std::string buf = in;
  decode_xml_entities(&buf[0]);
  return std::string(buf.c_str());
}

// "&amp;lt;" must give "&lt;": decoded output is not decoded a second time.
TEST(DecodeXmlEntities, Cases) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#66;", "AB"},
      {"x&#233;y", "x\xE9y"},
      {"&#65 junk;rest", "Arest"},
      {"&#65", "A"},
      {"&#65 no semicolon", "A no semicolon"},
      {"&#x41;", "&#x41;"},
      {"&#;", "&#;"},
      {"&quo", "&quo"},
      {"&foo;", "&foo;"},
      {"a&", "a&"},
      {"&&amp;", "&&"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, decoded(c.in)) << c.in;
}

// With size 12 the limit is 4: the first "&lt;" makes 4 bytes, which is not more than 4, so a
// second one follows. With size 7 the limit is -1, already passed at 0 bytes, so only the
// terminator is written.
TEST(EncodeXmlEntities, Cases) {
  struct {
    const char* in;
    int size;
    const char* out;
  } cases[] = {
      {"a<b&c>\"'", 100, "a&lt;b&amp;c>\"'"},
      {"\t\n\r\x01x\x1f", 100, "&#9;&#10;&#13;x"},
      {"\xC3\xA9", 100, "&#195;&#169;"},
      {"", 100, ""},
      // Encoding stops once more than size - 8 bytes are written.
      {"abcdefghij", 10, "abc"},
      {"<<<<", 12, "&lt;&lt;"},
      {"a\xFF\xFF", 10, "a&#255;"},
      {"abc", 8, "a"},
      {"abc", 7, ""},
      {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    char out[128];
    memset(out, 'Z', sizeof out);
    encode_xml_entities(c.in, out, c.size);
    EXPECT_STREQ(c.out, out) << c.in << " size " << c.size;
    // The first byte past the given size must keep its fill value.
    EXPECT_EQ('Z', out[c.size]) << "wrote past the buffer for " << c.in << " size " << c.size;
  }
}

TEST(EncodeXmlEntities, SizeZeroWritesNothing) {
  char out[4] = "xyz";
  encode_xml_entities("abc", out, 0);
  EXPECT_STREQ("xyz", out);
}

// Encoded text must come back unchanged through the decoder.
TEST(EncodeXmlEntities, RoundTrip) {
  const char* in = "if a<b && c>d then \"x\"\t\xC3\xA9\n";
  char out[256];
  encode_xml_entities(in, out, sizeof out);
  // The two bytes of \xC3\xA9 travel as separate numeric references and must join up again.
  EXPECT_EQ(in, decoded(out));
}

TEST(TrimWhiteSpace, Cases) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"a", "a"},
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\n\nx", "x"},
      {"x  ", "x"},
      {"\xA0 x \xA0", "\xA0 x \xA0"},
      {" \x85x\x85 ", "\x85x\x85"},
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    trim_white_space(&buf[0]);
    EXPECT_STREQ(c.out, buf.c_str()) << c.in;
  }
}

}  // namespace
