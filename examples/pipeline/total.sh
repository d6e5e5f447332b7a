#!/bin/sh
# Adds up the numbers of the file $1 and writes the sum into $2.
awk '{ s += $1 } END { print "sum of squares: " s }' "$1" > "$2"
