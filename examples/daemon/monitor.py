#!/usr/bin/env python3
"""A daemon: appends a line to the file argv[1] every second while the job runs, and a last
line when the wrapper stops it with SIGTERM."""
import signal
import sys
import time

log = open(sys.argv[1], "a", buffering=1)


def stop(signum, frame):
    log.write("monitor stopped by SIGTERM\n")
    sys.exit(0)


signal.signal(signal.SIGTERM, stop)
log.write("monitor started\n")
beat = 0
while True:
    beat += 1
    log.write(f"monitor beat {beat}\n")
    time.sleep(1)
