#!/bin/sh
# Task that reports progress step by step: writes 0.1, 0.2, ... 0.$2 (at most 9 steps) to the
# fraction-done file $1, one step every $3 seconds, then ends with 0.
i=1
while [ "$i" -le "$2" ]; do
  echo "0.$i" >> "$1"
  sleep "$3"
  i=$((i + 1))
done
