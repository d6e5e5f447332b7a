// Counting draws from the process's rand() sequence. Services that pause for a random time draw
// from rand(); replaying the sequence from a known seed tells how many pauses a call took,
// without timing anything.
#pragma once

namespace vorna_test {

// A seed whose first `draws` values of rand() are all below 1% of RAND_MAX, so that a test's
// random pauses stay short. Reseeds rand() with it before returning.
unsigned seed_short_draws(int draws);

// How many values of rand() have been drawn since srand(seed): draws the next value and finds
// its place in the replayed sequence (-1 when not among the first 1000). Reseeds rand().
int draws_since_seed(unsigned seed);

}  // namespace vorna_test
