// Tests for the line helpers, bounded copies and the element collectors.
#include "lib/text/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/bounded_copy.h"
#include "lib/text/text_io.h"
#include "tests/support/temp_dir.h"

namespace {

using vorna_test::stream_with;

// Rows with found set to false start out as "keep" and must end that way, so a caller can rely on
// its old value after a failed call. The row whose line and tag are both "<a" has nothing behind
// the tag and no end tag, and is refused like an unclosed element.
TEST(ExtractTagText, BufferForm) {
  struct {
    const char* line;
    const char* tag;
    // The size passed to the function, at most the 64 bytes of out. With 4, "abcdef" comes back as
    // "abc" plus the terminator and still counts as found, so truncation is not reported.
    int size;
    bool found;
    const char* out;
  } cases[] = {
      {"<a> x &lt;y&gt; </a>", "<a>", 64, true, "x <y>"},
      {"<soft_link>../../projects/p/app_1.0</soft_link>\n", "<soft_link>", 64, true,
       "../../projects/p/app_1.0"},
      {"pre <a>text</a>", "<a>", 64, true, "text"},
      {"<a></a>", "<a>", 64, true, ""},
      {"<a>abcdef</a>", "<a>", 4, true, "abc"},
      {"<a>x", "<a>", 64, false, "keep"},
      {"<b>x</b>", "<a>", 64, false, "keep"},
      {"<a", "<a", 64, false, "keep"},
  };
  for (const auto& c : cases) {
    char out[64] = "keep";
    EXPECT_EQ(c.found, extract_tag_text(c.line, c.tag, out, c.size)) << c.line;
    EXPECT_STREQ(c.out, out) << c.line;
  }
}

// The string form is bounded as well: of 2000 characters the first 1023 arrive and the call still
// returns true. On failure the string keeps its old value.
TEST(ExtractTagText, StringForm) {
  std::string out = "keep";
  EXPECT_FALSE(extract_tag_text("<a>x", "<a>", out));
  EXPECT_EQ("keep", out);
  EXPECT_TRUE(extract_tag_text("<a> v&amp;w </a>", "<a>", out));
  EXPECT_EQ("v&w", out);
  std::string line = "<a>" + std::string(2000, 'z') + "</a>";
  EXPECT_TRUE(extract_tag_text(line.c_str(), "<a>", out));
  EXPECT_EQ(std::string(1023, 'z'), out);
}

// A tag without a number means true; otherwise the number decides, with hexadecimal and octal
// prefixes honoured. 4294967296 is 2 to the 32nd, whose low 32 bits are zero, so it reads as
// false. A number too large for 64 bits makes the whole call fail, whereas "x" is found and gives
// false.
TEST(ExtractTagFlag, Cases) {
  struct {
    const char* line;
    bool found;
    bool value;  // the output when found (otherwise it must stay as it was)
  } cases[] = {
      {"<suspend_network/>", true, true},
      {"<heartbeat/><suspend_network />", true, true},
      {"<suspend_network>0</suspend_network>", true, false},
      {"<suspend_network>1</suspend_network>", true, true},
      {"<suspend_network>0x10", true, true},
      {"<suspend_network>010</suspend_network>", true, true},
      {"<suspend_network>4294967296</suspend_network>", true, false},
      {"<suspend_network>x</suspend_network>", true, false},
      {"<suspend_network>99999999999999999999</suspend_network>", false, false},
      {"suspend_network", false, false},
      {"<heartbeat/>", false, false},
  };
  for (const auto& c : cases) {
    // Both starting values are needed: with a single one, an output that was never written could
    // pass for a correct result.
    for (bool start : {false, true}) {
      bool out = start;
      EXPECT_EQ(c.found, extract_tag_flag(c.line, "suspend_network", out)) << c.line;
      EXPECT_EQ(c.found ? c.value : start, out) << c.line << " starting from " << start;
    }
  }
}

// There is no result to tell a missing attribute from an empty one: both leave an empty string.
// Starting from "stale" shows that the output is cleared, also for an unquoted value and for a
// quote that is never closed.
TEST(ExtractAttribute, Cases) {
  struct {
    const char* line;
    int size;
    const char* out;
  } cases[] = {
      {"<venue name=\"home\">", 64, "home"},
      {"<venue name=\"\">", 64, ""},
      {"<venue name=\"school\">", 4, "sch"},
      {"<venue id=\"3\" name=\"work\">", 64, "work"},
      {"<venue name=home>", 64, ""},
      {"<venue name=\"open", 64, ""},
      {"<venue>", 64, ""},
  };
  for (const auto& c : cases) {
    char out[64] = "stale";
    extract_attribute(c.line, "name=", out, c.size);
    EXPECT_STREQ(c.out, out) << c.line;
  }
}

// The result is the full length of the source, not the number of bytes copied, so a result of at
// least size means the text was cut: 6 against 4 for "abcdef". With size 0 nothing is written, not
// even a terminator.
TEST(BoundedCopy, Cases) {
  struct {
    const char* src;
    size_t size;
    const char* out;
    size_t result;
  } cases[] = {
      {"abcdef", 4, "abc", 6}, {"abc", 4, "abc", 3},     {"abc", 1, "", 3},
      {"", 4, "", 0},          {"abcdef", 0, "ZZZZ", 6},
  };
  for (const auto& c : cases) {
    char dst[8];
    memset(dst, 'Z', sizeof dst);
    // Ends the filler after four characters, so the size 0 row can be compared as "ZZZZ". The
    // other rows use sizes up to 4 and so write no further than index 3.
    dst[4] = '\0';
    EXPECT_EQ(c.result, bounded_copy(dst, c.src, c.size)) << c.src;
    EXPECT_STREQ(c.out, dst) << c.src;
  }
}

// The result is the length the joined text would need: "ab" and "cdefgh" give 2 + 6 = 8 although 5
// characters fit in size 6. The old length is counted inside size only, so with size 0 it counts
// as 0 and the result is 0 + 2.
TEST(BoundedAppend, Cases) {
  struct {
    const char* dst;
    const char* src;
    size_t size;
    const char* out;
    size_t result;
  } cases[] = {
      {"ab", "cd", 8, "abcd", 4}, {"ab", "cdefgh", 6, "abcde", 8}, {"abcde", "x", 6, "abcde", 6},
      {"", "xyz", 3, "xy", 3},    {"ab", "cd", 0, "ab", 2},
  };
  for (const auto& c : cases) {
    char dst[16];
    memset(dst, 'Z', sizeof dst);
    strcpy(dst, c.dst);
    EXPECT_EQ(c.result, bounded_append(dst, c.src, c.size)) << c.dst << "+" << c.src;
    EXPECT_STREQ(c.out, dst) << c.dst << "+" << c.src;
  }
}

// A destination without a terminator inside size must not be read or written past size.
TEST(BoundedAppend, FullUnterminatedDestination) {
  // With no terminator in the first 4 bytes, the destination length counts as 4, hence 4 + 2. The
  // array holds no terminator at all, so it is compared with memcmp and not as a string.
  char dst[8];
  memset(dst, 'Y', sizeof dst);
  EXPECT_EQ(4u + 2u, bounded_append(dst, "ab", 4));
  EXPECT_EQ(0, memcmp(dst, "YYYYYYYY", 8));
}

// A line longer than one 256-byte read, with the end tag across the read boundary.
const std::string long_line = std::string(300, 'L') + "\n";
// The 250 characters and the 22 of the end tag make 272, so a 256-byte read from the start of the
// line ends inside the tag. A search limited to one piece would miss it.
const std::string straddling = std::string(250, 's') + "</project_preferences>\n";

// Text in front of the end tag on the same line is dropped, even when that line is long. Without
// an end tag the result is -112, but the lines gathered so far are still handed over.
TEST(CopyElementContents, StringForm) {
  struct {
    std::string text;
    int result;
    std::string out;
  } cases[] = {
      {"<a>1</a>\n<b/>\n</x>\nafter\n", 0, "<a>1</a>\n<b/>\n"},
      {"before </x> on the same line\n", 0, ""},
      {long_line + "</x>\n", 0, long_line},
      {std::string(250, 's') + "</x>\n", 0, ""},
      {"<a>1</a>\n", -112, "<a>1</a>\n"},
  };
  for (const auto& c : cases) {
    for (bool from_stream : {false, true}) {
      FILE* f = nullptr;
      TEXT_IO io;
      if (from_stream) {
        f = stream_with(c.text);
        ASSERT_NE(nullptr, f);
        io.init_file(f);
      } else {
        io.init_read_buffer(c.text.c_str());
      }
      std::string out = "stale";
      // The capture spans just this call. GoogleTest allows one stderr capture at a time, so it
      // has to be fetched before the next pass starts another.
      testing::internal::CaptureStderr();
      EXPECT_EQ(c.result, copy_element_contents(io, "</x>", out)) << c.text;
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(c.out, out) << c.text;
      EXPECT_EQ(c.result ? "copy_element_contents(): no end tag\n" : "", err);
      if (f) fclose(f);
    }
  }
}

// The contents "ab\ncd\n" are 6 characters. Size 8 takes them, but size 7, which they would fill
// exactly with the terminator, counts as too small: the result is -112 and the output keeps the
// whole lines before the one that did not fit. Unlike the string form, this one prints no message.
TEST(CopyElementContents, BufferForm) {
  struct {
    std::string text;
    int size;
    int result;
    std::string out;
  } cases[] = {
      {"ab\ncd\n</x>\n", 64, 0, "ab\ncd\n"},
      {"ab\ncd\n</x>\n", 8, 0, "ab\ncd\n"},
      {"ab\ncd\n</x>\n", 7, -112, "ab\n"},
      {long_line + "</x>\n", 400, 0, long_line},
      {std::string(250, 's') + "</x>\n", 400, 0, ""},
      {"ab\n", 64, -112, "ab\n"},
  };
  for (const auto& c : cases) {
    TEXT_IO io;
    io.init_read_buffer(c.text.c_str());
    char out[512];
    memset(out, 'Z', sizeof out);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.result, copy_element_contents(io, "</x>", out, c.size)) << c.text;
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.out, out) << c.text;
    // The first byte beyond the stated size must still be filler; out is larger than any size in
    // the table, so this index is valid.
    EXPECT_EQ('Z', out[c.size]);
  }
}

// The stream starts behind the start tag, so the function puts that tag back in front of the
// collected lines. The end tag is always followed by a newline in the result, even when the input
// has none or has more text there.
TEST(ReadElementAlloc, CollectsWholeLines) {
  struct {
    std::string text;
    int result;
    std::string out;
  } cases[] = {
      {"<x>1</x>\n</project_preferences>\n", 0, "<project_preferences>\n<x>1</x>\n</project_preferences>\n"},
      {"  <x>1</x></project_preferences> tail\n<after/>\n", 0,
       "<project_preferences>\n</project_preferences>\n"},
      {long_line + straddling, 0, "<project_preferences>\n" + long_line + "</project_preferences>\n"},
      {"</project_preferences>", 0, "<project_preferences>\n</project_preferences>\n"},
      {"<x>1</x>\n", -112, ""},
      {"", -112, ""},
  };
  for (const auto& c : cases) {
    FILE* f = stream_with(c.text);
    ASSERT_NE(nullptr, f);
    // A failed call must leave the pointer at this local variable. That is also why free is called
    // on success only: the address of a local must not reach it.
    char sentinel = 0;
    char* out = &sentinel;
    EXPECT_EQ(c.result, read_element_alloc(f, "project_preferences", &out)) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(c.out, out);
      free(out);
    } else {
      EXPECT_EQ(&sentinel, out) << "output changed on failure";
    }
    fclose(f);
  }
}

// The line with the end tag is consumed together with its newline, so the caller goes on reading
// at the start of the next line.
TEST(ReadElementAlloc, StreamPositionAfterEndTag) {
  FILE* f = stream_with("<x/>\n</prefs>\nnext line\n");
  ASSERT_NE(nullptr, f);
  char* out = nullptr;
  ASSERT_EQ(0, read_element_alloc(f, "prefs", &out));
  free(out);
  char line[64];
  ASSERT_NE(nullptr, fgets(line, sizeof line, f));
  EXPECT_STREQ("next line\n", line);
  fclose(f);
}

// The pointer is passed by address because the call replaces it: it starts as null and afterwards
// refers to a heap block that the caller frees. Appending an empty text keeps the contents.
TEST(AppendAlloc, GrowsFromNullAndAppends) {
  char* text = nullptr;
  ASSERT_EQ(0, append_alloc(&text, "abc"));
  EXPECT_STREQ("abc", text);
  ASSERT_EQ(0, append_alloc(&text, ""));
  ASSERT_EQ(0, append_alloc(&text, std::string(1000, 'd').c_str()));
  EXPECT_EQ("abc" + std::string(1000, 'd'), text);
  free(text);
}

}  // namespace
