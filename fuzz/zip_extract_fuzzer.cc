// Extraction of arbitrary bytes as a ZIP archive. Each input is written to "in.zip" in the
// process's parent scratch directory (mkdtemp, made once) and extracted by the extraction engine
// into the scratch directory nested below it, under a size limit as the job's disk budget sets
// one. Afterwards nothing may have appeared outside the scratch directory (the parent and the
// levels between must hold only the tree and in.zip), what was extracted must be plain: regular
// files and directories only, no set-id or sticky bits, and together no larger than the limit,
// whatever sizes the members declared. The scratch directory is emptied after every input.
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
#include "zip/unzip_engine.h"

namespace {

// Small enough that a short input can declare more, large enough for real members.
constexpr uint64_t kSizeLimit = uint64_t{1} << 20;

// Adds the sizes of the regular files below dir to *bytes.
void check_extracted(const std::string& dir, uint64_t* bytes) {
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
    if (S_ISREG(st.st_mode)) *bytes += static_cast<uint64_t>(st.st_size);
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
    check_extracted(sub, bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FUZZ_SCRATCH& s = fuzz_scratch();
  const std::string archive = s.parent + "/in.zip";
  fuzz_write_file(archive, data, size);
  UNZIP_REQUEST request;
  request.archive = archive;
  request.target = s.scratch;
  request.size_limit = kSizeLimit;
  request.refuse_name = [](const std::string& name) -> const char* {
    return name == "reserved" ? "member is reserved" : nullptr;
  };
  const int rc = unzip_engine_extract(request);
  (void)rc;
  fuzz_check_no_escape("in.zip");
  uint64_t bytes = 0;
  check_extracted(s.scratch, &bytes);
  if (bytes > kSizeLimit) {
    fuzz_report("fuzz harness: %llu bytes extracted under a limit of %llu\n",
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(kSizeLimit));
    std::abort();
  }
  fuzz_clear_dir(s.scratch);
  return 0;
}
