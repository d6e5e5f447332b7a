/*
 * Wraps strings as the streams that record readers and writers work on: stdio memory streams for
 * whole init data files, TEXT_IO for single elements. A failed fmemopen or store is reported as a
 * test failure.
 */
#include "tests/support/record_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lib/records/app_init_data.h"
#include "lib/text/mfile.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace vorna_test {

int parse_init_data_text(const std::string& text, APP_INIT_DATA& aid) {
  FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (!f) ADD_FAILURE() << "fmemopen failed";
  if (!f) return 1;
  int retval = parse_init_data_file(f, aid);
  fclose(f);
  return retval;
}

std::string stored_init_data_text(const APP_INIT_DATA& aid) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  EXPECT_EQ(store_init_data_file(f, aid), 0);
  // Closing flushes the stream and brings buf and len to their final values, so it must come
  // before the copy.
  fclose(f);
  std::string text(buf, len);
  free(buf);
  return text;
}

RecordReader::RecordReader(const std::string& text) : text_(text), xp_(tio_) {
  // Reads from the member copy, so the caller's text may be a temporary.
  tio_.init_read_buffer(text_.c_str());
  if (!xp_.next_tag()) first_ = xp_.item;
}

std::string written_text(const std::function<void(TEXT_IO&)>& write) {
  MFILE mf;
  TEXT_IO out;
  out.init_mfile(&mf);
  write(out);
  std::string text = mf.buf ? std::string(mf.buf, static_cast<size_t>(mf.len)) : std::string();
  return text;
}

std::string data_file(const std::string& name) { return read_file(source_path("tests/data/" + name)); }

}  // namespace vorna_test
