// Tests of the records' field tables, driven by the tables themselves: every row gets a value of
// its own (inside the row's rule), the record's writer writes it, its reader reads it into a new
// record, and every row whose element was written and is read must hold its value again; a second
// write gives the same bytes.
#include "lib/records/record_fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "lib/records/app_init_data.h"
#include "lib/records/coproc.h"
#include "lib/records/global_prefs.h"
#include "lib/records/host_info.h"
#include "lib/records/opencl_info.h"
#include "lib/records/proxy_info.h"
#include "tests/support/record_text.h"

namespace {

using vorna_test::RecordReader;
using vorna_test::written_text;

// A value for row number i that its rule keeps as it is. Texts are in lower case (one rule lowers
// them); an encoded one carries markup characters, which only the encoding lets through.
template <typename R, typename M>
void give_value(const RECORD_FIELD<R, M>& f, int i, R& r) {
  // A row that is only read or only written keeps the new record's value.
  bool both = field_in(f, FIELD_PARTS_ALL, false) && field_in(f, FIELD_PARTS_ALL, true);
  if (f.kind == FIELD_KIND::nested || !both) return;
  void* at = f.at(r);
  switch (f.kind) {
    case FIELD_KIND::integer: {
      bool flag_like = (f.form & FIELD_FORM_AS_FLAG) || f.rule == FIELD_RULE::one_or_zero;
      *static_cast<int*>(at) = flag_like ? 1 : 100 + i;
      break;
    }
    case FIELD_KIND::low32:
      *static_cast<uint32_t*>(at) = 4000000000u + static_cast<uint32_t>(i);
      break;
    case FIELD_KIND::wide:
      *static_cast<unsigned long long*>(at) = (1ull << 40) + i;
      break;
    case FIELD_KIND::real:
      *static_cast<double*>(at) = 0.25 * i;
      break;
    case FIELD_KIND::flag:
      *static_cast<bool*>(at) = true;
      break;
    case FIELD_KIND::text:
      snprintf(static_cast<char*>(at), static_cast<size_t>(f.size),
               (f.form & FIELD_FORM_ENCODED) ? "v%d <x> & y" : "v%d", i);
      break;
    case FIELD_KIND::triple: {
      int* v = static_cast<int*>(at);
      v[0] = i;
      v[1] = i + 1;
      v[2] = i + 2;
      break;
    }
    // Not written (the list), written with one more pair of tags than read (the raw lines), or
    // records of their own.
    case FIELD_KIND::number_list:
    case FIELD_KIND::raw_lines:
    case FIELD_KIND::nested:
      break;
  }
}

size_t value_size(const FIELD_DESC& f) {
  switch (f.kind) {
    case FIELD_KIND::integer:
      return sizeof(int);
    case FIELD_KIND::low32:
      return sizeof(uint32_t);
    case FIELD_KIND::wide:
      return sizeof(unsigned long long);
    case FIELD_KIND::real:
      return sizeof(double);
    case FIELD_KIND::flag:
      return sizeof(bool);
    case FIELD_KIND::triple:
      return 3 * sizeof(int);
    default:
      return 0;
  }
}

bool element_written(const std::string& text, const char* name) {
  return text.find(std::string("<") + name + ">") != std::string::npos ||
         text.find(std::string("<") + name + "/>") != std::string::npos;
}

template <typename R, typename M>
void expect_round_trip(const char* record, FIELD_TABLE<R, M> table,
                       const std::function<std::string(const R&)>& write,
                       const std::function<int(const std::string&, R&)>& read) {
  SCOPED_TRACE(record);
  R original{};
  int i = 0;
  for (const RECORD_FIELD<R, M>& f : table) give_value(f, ++i, original);
  const std::string first = write(original);

  R parsed{};
  ASSERT_EQ(read(first, parsed), 0) << first;
  int checked = 0;
  for (const RECORD_FIELD<R, M>& f : table) {
    if (f.kind == FIELD_KIND::nested || !field_in(f, FIELD_PARTS_ALL, false) ||
        !element_written(first, f.name)) {
      continue;
    }
    if (f.kind == FIELD_KIND::text) {
      EXPECT_STREQ(static_cast<const char*>(f.at_const(parsed)),
                   static_cast<const char*>(f.at_const(original)))
          << f.name;
      checked++;
    } else if (size_t n = value_size(f)) {
      EXPECT_EQ(memcmp(f.at_const(parsed), f.at_const(original), n), 0) << f.name;
      checked++;
    }
  }
  EXPECT_GT(checked, 0) << first;
  EXPECT_EQ(write(parsed), first);
}

// Writer and reader of an element record, through the record's own write and parse.
template <typename R>
std::function<std::string(const R&)> writer(std::function<void(TEXT_IO&, const R&)> write) {
  return [write](const R& r) { return written_text([&](TEXT_IO& out) { write(out, r); }); };
}

template <typename R>
std::function<int(const std::string&, R&)> reader(std::function<int(XML_READER&, R&)> parse) {
  return [parse](const std::string& text, R& r) {
    RecordReader in(text);
    return parse(in.xp(), r);
  };
}

// The records written by write(out) and read by parse(xp).
template <typename R>
void expect_plain_round_trip(const char* record) {
  expect_round_trip<R, NO_FIELD_MASK>(record, R::fields(),
                                      writer<R>([](TEXT_IO& out, const R& r) { r.write(out); }),
                                      reader<R>([](XML_READER& xp, R& r) { return r.parse(xp); }));
}

// The coprocessor records, in either form.
template <typename R>
void expect_coproc_round_trip(const char* record, bool request_form) {
  expect_round_trip<R, NO_FIELD_MASK>(
      record, R::fields(), writer<R>([=](TEXT_IO& out, const R& c) { c.write(out, request_form); }),
      reader<R>([](XML_READER& xp, R& c) { return c.parse(xp); }));
}

TEST(RecordFields, EveryRecordReadsBackWhatItsTableWrites) {
  expect_round_trip<APP_INIT_DATA, NO_FIELD_MASK>("APP_INIT_DATA", APP_INIT_DATA::fields(),
                                                  vorna_test::stored_init_data_text,
                                                  vorna_test::parse_init_data_text);
  expect_round_trip<HOST_INFO, NO_FIELD_MASK>(
      "HOST_INFO", HOST_INFO::fields(),
      writer<HOST_INFO>([](TEXT_IO& out, const HOST_INFO& h) { h.write(out, true, true); }),
      reader<HOST_INFO>([](XML_READER& xp, HOST_INFO& h) { return h.parse(xp, false); }));
  expect_round_trip<GLOBAL_PREFS, PREFS_MASK>(
      "GLOBAL_PREFS", GLOBAL_PREFS::fields(),
      writer<GLOBAL_PREFS>([](TEXT_IO& out, const GLOBAL_PREFS& p) { p.write(out); }),
      reader<GLOBAL_PREFS>([](XML_READER& xp, GLOBAL_PREFS& p) {
        bool found_venue;
        PREFS_MASK mask;
        return p.parse(xp, "", found_venue, mask);
      }));
  expect_plain_round_trip<PROXY_INFO>("PROXY_INFO");
  expect_plain_round_trip<PCI_INFO>("PCI_INFO");
  expect_plain_round_trip<OPENCL_CPU_PROP>("OPENCL_CPU_PROP");
  for (bool request_form : {false, true}) {
    SCOPED_TRACE(request_form ? "request form" : "description form");
    expect_coproc_round_trip<COPROC>("COPROC", request_form);
    expect_coproc_round_trip<COPROC_CUDA>("COPROC_CUDA", request_form);
    expect_coproc_round_trip<COPROC_ATI>("COPROC_ATI", request_form);
    expect_coproc_round_trip<COPROC_INTEL_GPU>("COPROC_INTEL_GPU", request_form);
  }
  for (bool with_usage : {false, true}) {
    SCOPED_TRACE(with_usage ? "with usage" : "without usage");
    expect_round_trip<COPROC_OPENCL, NO_FIELD_MASK>(
        "COPROC_OPENCL", COPROC_OPENCL::fields(),
        writer<COPROC_OPENCL>(
            [=](TEXT_IO& out, const COPROC_OPENCL& c) { c.write(out, "coproc_opencl", with_usage); }),
        reader<COPROC_OPENCL>(
            [](XML_READER& xp, COPROC_OPENCL& c) { return c.parse(xp, "/coproc_opencl"); }));
  }
}

}  // namespace
