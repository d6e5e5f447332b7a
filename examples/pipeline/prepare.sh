#!/bin/sh
# Writes the numbers 1 to $2 into the file $1, one a line.
seq 1 "$2" > "$1"
