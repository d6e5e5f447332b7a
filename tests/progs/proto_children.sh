#!/bin/sh
# Multi-process task: starts three sleeping children (pids in $1/child1, child2, child3), then
# writes its own pid to $1/task.pid and waits. On SIGTERM it writes $1/term, ends its children
# and itself with 0.
dir=$1
sleep 600 & c1=$!
sleep 600 & c2=$!
sleep 600 & c3=$!
trap 'echo term > "$dir/term"; kill $c1 $c2 $c3; exit 0' TERM
echo $c1 > "$dir/child1"
echo $c2 > "$dir/child2"
echo $c3 > "$dir/child3"
echo $$ > "$dir/task.pid"
while :; do wait; done
