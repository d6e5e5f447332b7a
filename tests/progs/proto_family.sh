#!/bin/sh
# Task with a child of its own: starts a sleeping grandchild, writes both pids into directory $1
# (files "grandchild", then "task"), and waits until the file $2 exists; then ends the grandchild
# and itself with 0.
sleep 300 &
echo $! > "$1/grandchild"
echo $$ > "$1/task"
while [ ! -e "$2" ]; do sleep 0.1; done
kill $!
wait
exit 0
