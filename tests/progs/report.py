#!/usr/bin/python3
# Task that reports what it was given: writes to the file named by its first argument one line
# per fact (cwd, nice value, each further argument, each environment string, first stdin line),
# then writes a line to its stdout and to its stderr. Exits with 0.
import os
import sys

lines = ["cwd=" + os.getcwd(), "nice=%d" % os.nice(0)]
lines += ["arg=" + a for a in sys.argv[2:]]
lines += ["env=%s=%s" % kv for kv in sorted(os.environ.items())]
try:
    lines.append("stdin=" + sys.stdin.readline().rstrip("\n"))
except Exception:
    lines.append("stdin=<unreadable>")
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
print("to stdout")
print("to stderr", file=sys.stderr)
