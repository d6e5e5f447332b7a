#!/bin/sh
# Counts to $1, one step a second. After every step it replaces the state file $2 (the task's
# checkpoint) and appends its progress to fraction_done. Started again after an interruption, it
# goes on from the step in the state file instead of starting over.
steps=$1
state=$2
i=0
if [ -s "$state" ]; then read i < "$state"; fi
while [ "$i" -lt "$steps" ]; do
  sleep 1
  i=$((i + 1))
  # Write-then-rename: the state file is never seen half written.
  echo "$i" > "$state.tmp" && mv "$state.tmp" "$state"
  echo "$i $steps" | awk '{ printf "%.4f\n", $1 / $2 }' >> fraction_done
  echo "step $i of $steps"
done
echo "counted to $steps" > result.txt
