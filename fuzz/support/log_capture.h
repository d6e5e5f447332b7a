// What the code under test writes to standard error during one call, caught in a memory file of
// the process's own, so that a target can check the messages themselves (their number, and that
// no credential is among them).
#pragma once

#include <functional>
#include <string>

// Runs body with descriptor 2 sent to the memory file and returns what was written there;
// descriptor 2 is then what it was before (closed again if it was closed).
std::string fuzz_capture_stderr(const std::function<void()>& body);

// Lines in text (newline characters).
size_t fuzz_count_lines(const std::string& text);

// The targets' own model of the credential elements (authenticator, http_user_passwd,
// socks5_user_passwd) that are open: the depth after a tag item, given the depth before it.
int fuzz_credential_depth(int depth, const char* tag);
