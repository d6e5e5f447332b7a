// The fuzz targets' own checks. A failed check names its condition and place on the standard
// error the process started with (kept aside before libFuzzer may close stderr to silence the
// code under test), then aborts, so libFuzzer saves the input as a crash.
#pragma once

#define FUZZ_REQUIRE(condition) ((condition) ? (void)0 : fuzz_check_failed(#condition, __FILE__, __LINE__))

[[noreturn]] void fuzz_check_failed(const char* condition, const char* file, int line);

// printf to the kept standard error; for the harness's own failure messages.
void fuzz_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
