#!/bin/sh
# A task whose processes escape its tree in four ways. $1 directory for the pid files, $2 seconds
# to run once all are there (then the task itself ends with 0, leaving them behind).
#   dfork.pid   a double fork: the sleeper's parent has ended;
#   setsid.pid  a sleeper in a session of its own, its parent ended (setsid -f);
#   ignore.pid  a double-forked process that ignores SIGTERM;
#   busy.pid    a busy loop in a session of its own, its parent ended.
# Before it starts them, a rerun notes in "$1/overlap" each escape of an earlier run that still
# runs, so a test sees whether two copies of the task ever ran at once.
dir=$1
seconds=$2
node=$(dirname "$0")/escape_node.sh
for f in dfork setsid ignore busy; do
  if [ -e "$dir/$f.pid" ]; then
    p=$(cat "$dir/$f.pid")
    state=$(cut -d' ' -f3 "/proc/$p/stat" 2>/dev/null)
    if [ -n "$state" ] && [ "$state" != Z ]; then echo "$f $p" >> "$dir/overlap"; fi
    rm -f "$dir/$f.pid"
  fi
done
echo "started $$" >> "$dir/runs"
sh -c "\"$node\" sleep \"$dir/dfork.pid\" &"
setsid -f "$node" sleep "$dir/setsid.pid"
sh -c "\"$node\" ignore \"$dir/ignore.pid\" &"
setsid -f "$node" busy "$dir/busy.pid"
for f in dfork setsid ignore busy; do
  while [ ! -e "$dir/$f.pid" ]; do sleep 0.05; done
done
echo $$ > "$dir/task.pid"
sleep "$seconds"
exit 0
