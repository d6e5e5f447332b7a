// Extraction of arbitrary bytes as a ZIP archive. Each input is written to "in.zip" in the
// process's parent scratch directory (mkdtemp, made once) and extracted with vorna_zip into the
// scratch directory nested below it. Afterwards nothing may have appeared outside the scratch
// directory (the parent and the levels between must hold only the tree and in.zip), and what was
// extracted must be plain: regular files and directories only, no set-id or sticky bits. The
// scratch directory is emptied after every input.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch_dir.h"
#include "zip/vorna_zip.h"

namespace {

void check_extracted(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  FUZZ_REQUIRE(d != nullptr);
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    FUZZ_REQUIRE(lstat(path.c_str(), &st) == 0);
    if ((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) {
      fuzz_report("fuzz harness: %s extracted with mode %o\n", path.c_str(),
                  static_cast<unsigned>(st.st_mode));
      std::abort();
    }
    if (S_ISDIR(st.st_mode)) {
      subdirs.push_back(path);
    } else if (!S_ISREG(st.st_mode)) {
      fuzz_report("fuzz harness: %s extracted as something other than a file\n", path.c_str());
      std::abort();
    }
  }
  closedir(d);
  for (const std::string& sub : subdirs) {
    chmod(sub.c_str(), 0700);  // a stored mode may forbid listing it
    check_extracted(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FUZZ_SCRATCH& s = fuzz_scratch();
  const std::string archive = s.parent + "/in.zip";
  fuzz_write_file(archive, data, size);
  const std::vector<std::string> target = {s.scratch};
  const int rc = vorna_zip(ARCHIVE_EXTRACT, archive.c_str(), &target);
  (void)rc;
  fuzz_check_no_escape("in.zip");
  check_extracted(s.scratch);
  fuzz_clear_dir(s.scratch);
  return 0;
}
