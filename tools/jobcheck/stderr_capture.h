// The wrapper's parsers and the pattern compiler write their own messages to standard error; the
// checker runs them with standard error caught, to quote the messages or to keep them out of its
// report.
#pragma once

#include <functional>
#include <string>

// Runs body with descriptor 2 sent to a temporary file and returns what was written there.
// When no temporary file can be made, body runs with standard error unchanged and "" is returned.
std::string capture_stderr(const std::function<void()>& body);
