// Tests for the error table and the finiteness check.
#include "lib/base/error_codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

TEST(ErrorText, KnownCodes) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {404, "HTTP file not found"},
      {504, "HTTP gateway timeout"},
      {-100, "select() failed"},
      {ERR_MALLOC, "malloc() failed"},
      {ERR_WRITE, "write() failed"},
      {ERR_FWRITE, "fwrite() failed"},
      {ERR_FOPEN, "fopen() failed"},
      {ERR_RENAME, "rename() failed"},
      {ERR_UNLINK, "unlink() failed"},
      {ERR_XML_PARSE, "unexpected XML tag or syntax"},
      {ERR_NULL, "unexpected null pointer"},
      {ERR_OPEN, "open() failed"},
      {-139, "gets()/fgets() failedj"},
      {ERR_READDIR, "readdir() failed"},
      {ERR_SHMGET, "shmget() failed"},
      {ERR_SHMAT, "shmat() failed"},
      {ERR_FORK, "fork() failed"},
      {ERR_EXEC, "exec() failed"},
      {ERR_FCNTL, "fcntl() failed"},
      {ERR_NOT_FOUND, "not found"},
      {ERR_FILE_MISSING, "file missing"},
      {ERR_INVALID_PARAM, "invalid parameter"},
      {ERR_SIGNAL_OP, "signal op"},
      {ERR_MKDIR, "mkdir() failed"},
      {ERR_FFLUSH, "fflush() failed"},
      {ERR_FSYNC, "fsync() failed"},
      {-225, "file name is empty or has '..'"},
      {ERR_PROC_PARSE, "a /proc entry was not parsed correctly"},
      {-238, "HTTPS needed"},
  };
  // EXPECT_STREQ compares characters rather than pointers, and the streamed code tells which row
  // failed.
  for (const auto& c : cases) EXPECT_STREQ(c.text, vorna_error_text(c.code)) << c.code;
}

// A code without a row gets "Error " and its signed decimal value, so -236 gives "Error -236".
// Some values lie next to known ones, such as 403 beside 404 and 505 beside 504.
TEST(ErrorText, CodesWithoutRow) {
  for (int code : {-236, -177, -141, -219, -239, -1000, -1, 1, 403, 505, 100000}) {
    EXPECT_EQ("Error " + std::to_string(code), vorna_error_text(code));
  }
}

// The table has exactly its 135 rows: no code lost, none invented.
TEST(ErrorText, TableSize) {
  int rows = 0;
  // Only rows with codes from -400 to 600 are counted; one outside that range would go unnoticed.
  for (int code = -400; code <= 600; code++) {
    // A code counts as a row when its text differs from the fallback: 404 counts, while 1 gives
    // "Error 1" and does not. Adding or removing a row in this range therefore means changing the
    // expected total.
    if (std::string(vorna_error_text(code)) != "Error " + std::to_string(code)) rows++;
  }
  EXPECT_EQ(135, rows);
}

// The largest double must still pass, while both infinities fail. NaN needs its own case because
// every ordered comparison with it is false, so a test for values beyond the limits would let it
// through.
TEST(Finite, Cases) {
  EXPECT_TRUE(vorna_finite(0.0));
  EXPECT_TRUE(vorna_finite(-1.5));
  EXPECT_TRUE(vorna_finite(std::numeric_limits<double>::max()));
  EXPECT_FALSE(vorna_finite(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(vorna_finite(-std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(vorna_finite(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
