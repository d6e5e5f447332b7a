#!/bin/sh
# Task that shows progress: writes 0.25 and then 0.5 to the fraction-done file $1, creates the
# checkpoint file $2, changes it a while later, and stays long enough ($3 seconds) for the
# wrapper's polls to see both.
printf '0.25\n0.5\n' > "$1"
echo 1 > "$2"
sleep 1.5
echo 2 >> "$2"
sleep "$3"
