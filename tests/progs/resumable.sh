#!/bin/sh
# Task for restarts: the first run leaves the mark file $1, writes its pid to $2 and sleeps
# long; a run that finds the mark ends at once with 0.
if [ -e "$1" ]; then exit 0; fi
touch "$1"
echo $$ > "$2"
exec sleep 120
