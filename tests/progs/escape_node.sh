#!/bin/sh
# One process that has left its task's tree. $1 what it does, $2 the file for its pid:
#   sleep   sleeps as this same process (exec), so a SIGTERM to the pid ends it;
#   ignore  ignores SIGTERM and sleeps in steps, so only SIGKILL ends it;
#   busy    burns CPU in the shell itself, with short pauses.
mode=$1
echo $$ > "$2.new"
mv "$2.new" "$2"
case "$mode" in
  sleep) exec sleep 600 ;;
  ignore)
    trap '' TERM
    while :; do sleep 1; done ;;
  busy)
    while :; do
      i=0
      while [ "$i" -lt 20000 ]; do i=$((i + 1)); done
      sleep 0.1
    done ;;
esac
