/*
 * Tabulates captureless lambdas, which convert to plain function pointers, so a test can loop over
 * the kinds and plant each.
 */
#include "tests/support/special_entries.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vorna_test {

const SPECIAL_ENTRY kNoRegularFiles[3] = {
    {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }},
    {"link to a device", [](const std::string& p) { symlink("/dev/zero", p.c_str()); }},
    {"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
};

}  // namespace vorna_test
