// Loading libzip at run time: the table is complete on a machine with the library, a missing
// library or function is reported rather than half loaded, and the wrapper itself no longer
// names libzip among the libraries the dynamic loader maps at start.
#include "zip/libzip_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/run_tool.h"
#include "tests/support/test_paths.h"

namespace {

TEST(LibzipLoader, FindsEveryFunction) {
  const LIBZIP_API* api = libzip_api();
  ASSERT_NE(api, nullptr) << libzip_load_error();
  EXPECT_EQ(libzip_load_error(), "");
  EXPECT_EQ(libzip_api(), api);
#define VORNA_EXPECT_LOADED(name) EXPECT_NE(api->name, nullptr) << #name;
  VORNA_LIBZIP_FUNCTIONS(VORNA_EXPECT_LOADED)
#undef VORNA_EXPECT_LOADED

  // The pointers are the library's functions, not merely non-null.
  EXPECT_NE(api->zip_compression_method_supported(ZIP_CM_DEFLATE, 1), 0);
  zip_error_t error;
  api->zip_error_init_with_code(&error, ZIP_ER_NOENT);
  EXPECT_EQ(api->zip_error_code_zip(&error), ZIP_ER_NOENT);
  EXPECT_STRNE(api->zip_error_strerror(&error), "");
  api->zip_error_fini(&error);
  int code = 0;
  EXPECT_EQ(api->zip_open("/nonexistent-dir/archive.zip", ZIP_RDONLY, &code), nullptr);
  EXPECT_EQ(code, ZIP_ER_NOENT);
}

TEST(LibzipLoader, ReportsWhatIsMissing) {
  struct CASE {
    const char* file_name;
    const char* error_start;
  };
  const CASE cases[] = {
      {"libvorna-no-such-library.so.0", "cannot load libvorna-no-such-library.so.0: "},
      // A library that loads but is not libzip: the first function of the list is missing.
      {"libc.so.6", "cannot load libc.so.6: it has no function zip_close"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.file_name);
    LIBZIP_API api;
    std::string error;
    EXPECT_FALSE(load_libzip(c.file_name, &api, &error));
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(api.zip_open, nullptr);
    EXPECT_EQ(api.zip_strerror, nullptr);
  }
}

TEST(LibzipLoader, LoadsByTheVersionedName) {
  LIBZIP_API api;
  std::string error;
  ASSERT_TRUE(load_libzip(LIBZIP_LIBRARY_NAME, &api, &error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_NE(api.zip_open, nullptr);
  EXPECT_NE(api.zip_close, nullptr);
}

bool on_path(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (!directory.empty() && access((directory + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Programs that never touch an archive must not pay for mapping libzip (and libcrypto) at start.
TEST(WrapperBinary, DoesNotNeedLibzip) {
  if (!on_path("readelf")) GTEST_SKIP() << "readelf is not installed";
  std::string out;
  ASSERT_EQ(vorna_test::run_tool({"readelf", "-d", vorna_test::binary_path("wrapper/wrapper")}, "", &out), 0)
      << out;
  std::stringstream lines(out);
  std::string line;
  int needed = 0;
  while (std::getline(lines, line)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    needed++;
    EXPECT_EQ(line.find("libzip"), std::string::npos) << line;
  }
  EXPECT_GT(needed, 0) << out;  // the C library at least: the listing was read
}

}  // namespace
