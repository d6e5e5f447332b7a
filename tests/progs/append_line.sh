#!/bin/sh
# Task that appends its second argument as a line to the file named by its first, then sleeps
# the seconds of its third, when given (so the wrapper sees it running).
echo "$2" >> "$1"
if [ -n "$3" ]; then sleep "$3"; fi
