#!/usr/bin/env python3
"""Prints how many primes below argv[3] there are among the numbers n with n % argv[2] ==
argv[1], after a pause that gives the job time to be seen running."""
import sys
import time

part, parts, limit = (int(a) for a in sys.argv[1:4])
time.sleep(2 + part)
count = sum(1 for n in range(2, limit)
            if n % parts == part and all(n % d for d in range(2, int(n ** 0.5) + 1)))
print(count)
