#!/bin/sh
# A task that checks what the task before it left: ends with 0 when the process named in the
# file $1 (a daemon) still runs and none of the pids in the files $2... does; else writes what it
# found to stderr and ends with 1.
state_of() { cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null; }
d=$(cat "$1")
s=$(state_of "$d")
if [ -z "$s" ] || [ "$s" = Z ]; then echo "daemon $d gone" >&2; exit 1; fi
shift
for f in "$@"; do
  p=$(cat "$f")
  s=$(state_of "$p")
  if [ -n "$s" ] && [ "$s" != Z ]; then echo "$f: $p still runs ($s)" >&2; exit 1; fi
done
exit 0
