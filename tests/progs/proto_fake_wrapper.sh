#!/bin/sh
# Stands in for the wrapper in tests of the emulator's own machinery. $1 picks the behaviour:
#   finish N   print a line, write the finish file with N, end with N
#   temporary  write the temporary-exit file, end with 0
#   hang       start a sleeping child (pid in file "child"), then sleep as this process
#   leave      start a sleeping child (pid in file "child") and end at once with 0
#   listing    write the names in the slot to the file "listing", then end with 0
#   busy N     count to N in a child and in this process, wait for the child, write the shell's
#              own account of its and the child's CPU time (`times`) to the file "times", end with 0
case "$1" in
  finish) echo "fake wrapper in $(pwd)"; printf '%s\n' "$2" > vorna_finish_called; exit "$2" ;;
  temporary) printf '600\nWaiting.\n' > vorna_temporary_exit; exit 0 ;;
  hang) sleep 300 & echo $! > child; exec sleep 300 ;;
  leave) sleep 300 & echo $! > child; exit 0 ;;
  listing) ls -a > listing; exit 0 ;;
  busy) count() { i=0; while [ "$i" -lt "$1" ]; do i=$((i + 1)); done; }
        count "$2" & count "$2"; wait; times > times; exit 0 ;;
esac
exit 99
