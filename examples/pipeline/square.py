#!/usr/bin/env python3
"""Squares the numbers of the file argv[1] into argv[2], about three a second, and writes its
progress (a number from 0 to 1) on a new line of square_progress after each one."""
import sys
import time

numbers = [int(line) for line in open(sys.argv[1]) if line.strip()]
with open(sys.argv[2], "w") as out:
    for done, n in enumerate(numbers, start=1):
        time.sleep(0.3)
        out.write(f"{n * n}\n")
        with open("square_progress", "a") as progress:
            progress.write(f"{done / len(numbers):.4f}\n")
        print(f"{n} squared is {n * n}", flush=True)
