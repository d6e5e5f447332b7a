/* The idle anchor of the wrapper: a bare C program with nothing but the protocol's rhythm. One
 * thread sleeps to 0.1 s deadlines (the runtime's tick), the main thread sleeps 1 s at a time
 * (the poll), and neither does anything else. Ends after SECONDS (default 60).
 * Usage: rhythm_bench [SECONDS] */
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

static void add_ns(struct timespec* t, long ns) {
  t->tv_nsec += ns;
  while (t->tv_nsec >= 1000000000L) {
    t->tv_nsec -= 1000000000L;
    t->tv_sec += 1;
  }
}

static void* tick(void* arg) {
  (void)arg;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    add_ns(&next, 100000000L);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
  }
  return NULL;
}

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : 60;
  pthread_t thread;
  if (pthread_create(&thread, NULL, tick, NULL) != 0) return 1;
  for (long s = 0; s < seconds; ++s) {
    struct timespec one = {1, 0};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &one, NULL);
  }
  return 0;
}
