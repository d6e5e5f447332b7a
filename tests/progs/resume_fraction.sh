#!/bin/sh
# Task that keeps its own checkpoint, for a restart: $1 its state file, $2 its fraction-done
# file, $3 its pid file. A first run reports 0.5, checkpoints (the state file written, then
# replaced once the wrapper has seen it), writes its pid and sleeps as that same process until it
# is ended. A run that finds the state goes on from it: quiet for 3 s, then 0.75, then done.
if [ -e "$1" ]; then
  sleep 3
  echo 0.75 > "$2"
  sleep 2
  exit 0
fi
echo 0.5 > "$2"
echo half > "$1.tmp" && mv "$1.tmp" "$1"
sleep 1.5
echo half > "$1.tmp" && mv "$1.tmp" "$1"
echo $$ > "$3"
exec sleep 120
