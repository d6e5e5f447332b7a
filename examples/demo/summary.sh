#!/bin/sh
# Writes the final sum from the state file $1 into $2.
read i sum < "$1"
echo "sum of $i numbers: $sum" > "$2"
