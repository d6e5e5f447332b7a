#!/bin/sh
# Task that kills its own wrapper outright (SIGKILL to its parent) once the processes of
# escape_task.sh (dfork, setsid, ignore, busy: pid files in $1) all run and the busy one has
# burnt at least 20 clock ticks of CPU; it writes those ticks to "$1/busy.ticks" just before the
# kill, then sleeps as long as it is let live.
dir=$1
"$(dirname "$0")/escape_task.sh" "$dir" 600 &
while [ ! -e "$dir/task.pid" ]; do sleep 0.05; done
busy=$(cat "$dir/busy.pid")
ticks=0
while [ "$ticks" -lt 20 ]; do
  sleep 0.05
  ticks=$(cut -d' ' -f14,15 "/proc/$busy/stat" | awk '{ print $1 + $2 }')
done
echo "$ticks" > "$dir/busy.ticks"
kill -KILL "$PPID"
exec sleep 600
