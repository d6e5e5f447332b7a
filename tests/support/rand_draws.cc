/*
 * Searches and replays the process-wide rand() sequence, leaving it reseeded each time.
 */
#include "tests/support/rand_draws.h"

#include <cstdlib>

namespace vorna_test {

namespace {

constexpr int kMaxReplay = 1000;

bool first_draws_short(unsigned seed, int draws) {
  srand(seed);
  for (int i = 0; i < draws; ++i) {
    if (rand() >= RAND_MAX / 100) return false;
  }
  return true;
}

}  // namespace

unsigned seed_short_draws(int draws) {
  unsigned seed = 1;
  while (!first_draws_short(seed, draws)) ++seed;
  srand(seed);
  return seed;
}

int draws_since_seed(unsigned seed) {
  // Drawn before the reseed: after three earlier draws it is the fourth value, found at index 3.
  int next = rand();
  srand(seed);
  for (int i = 0; i < kMaxReplay; ++i) {
    if (rand() == next) return i;
  }
  return -1;
}

}  // namespace vorna_test
