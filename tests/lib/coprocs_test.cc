// Tests of the coprocessor set: construction with the CPU entry, add's duplicate and size rules,
// the reader's entries (no duplicate check, failed elements, the eight-entry bound) and the
// writer, which writes kind elements from the kind records.
#include "lib/records/coprocs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/record_text.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using vorna_test::RecordReader;
using vorna_test::written_text;

// The set is not cleared here, which lets a test check that parse itself starts over.
int parse_text(const std::string& text, COPROCS& set) {
  RecordReader r(text);
  return set.parse(r.xp());
}

// The smallest element the generic reader accepts, plus a count. The type is inserted without
// escaping, so it must not contain markup characters.
std::string generic(const std::string& type) {
  return "<coproc><type>" + type + "</type><count>1</count></coproc>";
}

// The copy has no length check, so the name must fit the record's type field.
COPROC typed(const char* type) {
  COPROC c;
  strcpy(c.type, type);
  return c;
}

TEST(CoprocsConstruction, StartsWithTheCpuEntryOnly) {
  COPROCS set;
  EXPECT_EQ(set.entry_count, 1);
  EXPECT_STREQ(set.entries[0].type, "CPU");
  // The kind records carry their type from construction on, although none of them is listed as an
  // entry yet.
  EXPECT_STREQ(set.cuda.type, "NVIDIA");
  EXPECT_STREQ(set.ati.type, "ATI");
  EXPECT_STREQ(set.intel_gpu.type, "intel_gpu");
  EXPECT_EQ(set.cuda.estimated_delay, -1);
}

TEST(CoprocsAdd, SkipsDuplicatesExceptOfEntryZeroAndStopsAtEight) {
  COPROCS set;
  set.add(typed("NVIDIA"));
  set.add(typed("NVIDIA"));
  EXPECT_EQ(set.entry_count, 2);
  set.add(typed("CPU"));  // entry 0 is not compared
  EXPECT_EQ(set.entry_count, 3);
  // Three entries exist at this point, so "a" to "e" fill places 3 to 7 and "f" is dropped without
  // an error.
  for (const char* t : {"a", "b", "c", "d", "e", "f"}) set.add(typed(t));
  EXPECT_EQ(set.entry_count, 8);
  EXPECT_STREQ(set.entries[7].type, "e");
}

TEST(CoprocsParse, AppendsOneEntryPerElementWithoutDuplicateCheck) {
  COPROCS set;
  ASSERT_EQ(parse_text("<coprocs><coproc_cuda><name>first</name></coproc_cuda>"
                       "<coproc_cuda><name>second</name><count>2</count></coproc_cuda>"
                       "<coproc_intel_gpu></coproc_intel_gpu>" +
                           generic("miner_asic") + "</coprocs>",
                       set),
            0);
  // The CPU entry plus one for each of the four elements.
  ASSERT_EQ(set.entry_count, 5);
  EXPECT_STREQ(set.entries[0].type, "CPU");
  EXPECT_STREQ(set.entries[1].type, "NVIDIA");
  EXPECT_STREQ(set.entries[2].type, "NVIDIA");
  EXPECT_EQ(set.entries[2].count, 2);
  EXPECT_STREQ(set.entries[3].type, "intel_gpu");
  // The element was empty, so this is the fallback estimate. It shows that the entry is copied
  // after the kind record has derived its values, not before.
  EXPECT_EQ(set.entries[3].peak_flops, 4.5e10);
  EXPECT_STREQ(set.entries[4].type, "miner_asic");
  EXPECT_STREQ(set.cuda.name, "second");  // the kind record holds the last one read
}

TEST(CoprocsParse, StartsOverOnEveryParse) {
  COPROCS set;
  ASSERT_EQ(parse_text("<coprocs><coproc_ati><name>Tahiti</name></coproc_ati></coprocs>", set), 0);
  // An empty set must remove both the listed entry and the name kept in the ATI record.
  ASSERT_EQ(parse_text("<coprocs></coprocs>", set), 0);
  EXPECT_EQ(set.entry_count, 1);
  EXPECT_STREQ(set.ati.name, "");
}

TEST(CoprocsParse, GenericElementWithoutTypeIsReportedAndDropped) {
  COPROCS set;
  // Capturing has to begin before the parse, because the message is printed while the set is being
  // read.
  CaptureStderr();
  int retval =
      parse_text("<coprocs><coproc><count>1</count></coproc>" + generic("miner_asic") + "</coprocs>", set);
  EXPECT_EQ(GetCapturedStderr(), "failed to parse <coproc>: -112\n");
  // A complete generic element without a type costs only that element. The set goes on to the next
  // one and still succeeds.
  ASSERT_EQ(retval, 0);
  ASSERT_EQ(set.entry_count, 2);
  EXPECT_STREQ(set.entries[1].type, "miner_asic");
}

TEST(CoprocsParse, FailedKindElementLeavesItsRecordCleared) {
  COPROCS set;
  // The input ends inside a nested element, so here the failure reaches the caller.
  EXPECT_EQ(parse_text("<coprocs><coproc_cuda><name>gone</name><coproc_opencl>", set), -112);
  EXPECT_EQ(set.entry_count, 1);
  // The name had already been read when the input ended, so the record must have been cleared
  // after the failure. Its type is set again, as the next check shows.
  EXPECT_STREQ(set.cuda.name, "");
  EXPECT_STREQ(set.cuda.type, "NVIDIA");
}

// The set holds eight entries: later elements are consumed and dropped, and neither the entries
// nor the kind record of the GPU already listed change.
TEST(CoprocsParse, DropsElementsBeyondEightEntriesKeepingWhatWasRead) {
  std::string text = "<coprocs><coproc_cuda><name>listed</name></coproc_cuda>";
  // CPU, the listed GPU and t0 to t5 make exactly eight entries, so each element after these is
  // surplus.
  for (int i = 0; i < 6; i++) text += generic("t" + std::to_string(i));
  // The nested element checks that a dropped element is consumed as a whole. Stopping at the wrong
  // end tag would upset the reading of what follows.
  text +=
      "<coproc_cuda><name>late</name><coproc_opencl><name>x</name></coproc_opencl>"
      "</coproc_cuda>";
  text += generic("t9");
  text += "<coproc_ati><name>late ati</name></coproc_ati></coprocs>";
  COPROCS set;
  ASSERT_EQ(parse_text(text, set), 0);
  ASSERT_EQ(set.entry_count, 8);
  EXPECT_STREQ(set.entries[1].type, "NVIDIA");
  EXPECT_STREQ(set.entries[7].type, "t5");
  EXPECT_STREQ(set.cuda.name, "listed");
  EXPECT_STREQ(set.cuda.coproc_opencl.name, "");
  // No ATI entry was listed before, yet the record stays empty, because a full set does not fill
  // any kind record.
  EXPECT_STREQ(set.ati.name, "");
}

TEST(CoprocsWrite, WritesKindRecordsAndGenericEntriesButNotTheCpu) {
  COPROCS set;
  // The peak speeds are given as tiny numbers, so any estimate put in their place would be
  // noticed.
  ASSERT_EQ(parse_text("<coprocs><coproc_ati><name>Tahiti</name><peak_flops>1</peak_flops>"
                       "</coproc_ati>" +
                           generic("miner_asic") +
                           "<coproc_cuda><name>GTX</name><peak_flops>2</peak_flops>"
                           "<available_ram>3</available_ram></coproc_cuda></coprocs>",
                       set),
            0);
  std::string text = written_text([&](TEXT_IO& out) { set.write(out, false); });
  // The elements follow the order of the entries: ATI at 1, miner_asic at 2, NVIDIA at 3. The kind
  // elements are compared with the output of set.ati and set.cuda, the generic one with its entry.
  std::string expected = "    <coprocs>\n" + written_text([&](TEXT_IO& out) { set.ati.write(out, false); }) +
                         written_text([&](TEXT_IO& out) { set.entries[2].write(out, false); }) +
                         written_text([&](TEXT_IO& out) { set.cuda.write(out, false); }) + "    </coprocs>\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.find("CPU"), std::string::npos);
  EXPECT_NE(text.find("<type>miner_asic</type>"), std::string::npos);

  COPROCS back;
  RecordReader r(text);
  ASSERT_EQ(back.parse(r.xp()), 0);
  // The text holds three elements; the fourth entry is the CPU, which each set has without reading
  // it.
  EXPECT_EQ(back.entry_count, 4);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, false); }), text);
  EXPECT_EQ(written_text([&](TEXT_IO& out) { back.write(out, true); }),
            written_text([&](TEXT_IO& out) { set.write(out, true); }));
}

TEST(CoprocsWrite, EmptySetWritesTheBareElement) {
  COPROCS set;
  // The set's own tags are indented by four spaces and are written even with nothing between them.
  EXPECT_EQ(written_text([&](TEXT_IO& out) { set.write(out, true); }), "    <coprocs>\n    </coprocs>\n");
}

}  // namespace
