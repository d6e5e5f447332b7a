#include "tests/support/record_text.h"

#include "lib/mfile.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace vorna_test {

RecordReader::RecordReader(const std::string& text) : text_(text), xp_(tio_) {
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

std::string data_file(const std::string& name) {
  return read_file(source_path("tests/data/" + name));
}

}  // namespace vorna_test
