// parse_init_data_file on arbitrary init_data.xml bytes, read from memory through a stream
// (fmemopen), with the nested host, coprocessor, preference and proxy records it carries. Each
// parsed record is then deep-copied, assigned over a second record (and over itself) and
// written in canonical form (to memory), so the copy and the writer see whatever the reader let
// through; what was written is parsed once more.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/support/check.h"
#include "lib/app_init_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  FUZZ_REQUIRE(in != nullptr);
  APP_INIT_DATA aid;
  (void)parse_init_data_file(in, aid);
  std::fclose(in);

  APP_INIT_DATA copy(aid);
  APP_INIT_DATA assigned;
  assigned = copy;
  APP_INIT_DATA& same = assigned;
  assigned = same;  // self-assignment must keep the record's own texts

  char* text = nullptr;
  size_t text_size = 0;
  FILE* out = open_memstream(&text, &text_size);
  FUZZ_REQUIRE(out != nullptr);
  FUZZ_REQUIRE(store_init_data_file(out, assigned) == 0);
  std::fclose(out);

  // The writer's output goes through the reader again: it holds every nested record in full, so
  // the record readers see deep, well-formed input whatever the first parse found. Its result
  // is not checked: the canonical form writes most texts as they are, so a text that holds
  // markup (read from CDATA or entities) does not read back.
  FILE* again = fmemopen(text, text_size, "r");
  FUZZ_REQUIRE(again != nullptr);
  APP_INIT_DATA reread;
  (void)parse_init_data_file(again, reread);
  std::fclose(again);
  std::free(text);
  return 0;
}
