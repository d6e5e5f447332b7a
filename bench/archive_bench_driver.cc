// Runs one archive operation through vorna_zip, as the job runner does, for timing:
//   archive_bench_driver pack ARCHIVE FILE...   (ARCHIVE_CREATE)
//   archive_bench_driver unpack ARCHIVE DIR     (ARCHIVE_EXTRACT into DIR)
// Exits with vorna_zip's status.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip/vorna_zip.h"

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "pack") == 0) {
    std::vector<std::string> files(argv + 3, argv + argc);
    return vorna_zip(ARCHIVE_CREATE, argv[2], &files);
  }
  if (argc == 4 && strcmp(argv[1], "unpack") == 0) {
    std::vector<std::string> target = {argv[3]};
    return vorna_zip(ARCHIVE_EXTRACT, argv[2], &target);
  }
  fprintf(stderr, "usage: %s pack ARCHIVE FILE... | unpack ARCHIVE DIR\n", argv[0]);
  return 64;
}
