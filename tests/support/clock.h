// The tests' clock for deadlines and measured intervals.
#pragma once

namespace vorna_test {

// Seconds on the monotonic clock (a step of the wall clock neither stretches nor cuts a wait).
double monotonic_s();

}  // namespace vorna_test
