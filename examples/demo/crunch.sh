#!/bin/sh
# Sums the numbers of file $1 one per second, keeping "index sum" in the state file $2 (which
# the wrapper watches as the task's checkpoint) and its progress in fraction_done. A restarted
# run goes on from the state file.
total=$(wc -l < "$1")
i=0
sum=0
if [ -s "$2" ]; then read i sum < "$2"; fi
while [ "$i" -lt "$total" ]; do
  i=$((i + 1))
  sum=$((sum + $(sed -n "${i}p" "$1")))
  echo "$i $sum" > "$2.tmp" && mv "$2.tmp" "$2"
  echo "$i $total" | awk '{ printf "%.4f\n", $1 / $2 }' >> fraction_done
  echo "step $i: sum $sum"
  sleep 1
done
