#!/bin/sh
# Task for kill-and-restart runs, resumable from its own checkpoint. $1 its name, $2 the log,
# $3 steps of work. Every start appends "<name> started" to the log. The count of steps done
# is kept in "<name>.steps" (replaced by rename, so a kill leaves the old count or the new
# one); after each step of 0.2 s the task rewrites its checkpoint file "<name>.ckpt". A rerun
# goes on after the last step saved. When all steps are done it writes "out_<name>.txt"
# (also by rename), appends "<name> finished" and ends with 0.
# Only one task of the job may run at any moment: each holds "running.lock" (flock, on a
# descriptor its own children inherit, so the lock lasts while any process of it runs); one
# that finds it held appends "<name> <pid> held by" and the holders' stat lines to
# "overlap.log" and goes on.
name=$1
log=$2
steps=$3
exec 9>> running.lock
if ! flock -n 9; then
  # Who holds it: each process with the lock file open, with its stat line (/proc/locks would
  # name the flock command that took the lock, which ended at once).
  for fd in $(find /proc/[0-9]*/fd -lname "$(pwd -P)/running.lock" 2>/dev/null 9>&-); do
    h=${fd#/proc/}
    h=${h%%/*}
    [ "$h" = $$ ] || held="$held [$(cat "/proc/$h/stat" 2>/dev/null 9>&-)]"
  done
  echo "$name $$ held by$held" >> overlap.log
fi
echo "$name started" >> "$log"
done_steps=0
if [ -e "$name.steps" ]; then read -r done_steps < "$name.steps"; fi
while [ "$done_steps" -lt "$steps" ]; do
  sleep 0.2
  done_steps=$((done_steps + 1))
  echo "$done_steps" > "$name.steps.new"
  mv "$name.steps.new" "$name.steps"
  echo "$done_steps" > "$name.ckpt"
done
echo "output of $name" > "$name.out.new"
mv "$name.out.new" "out_$name.txt"
echo "$name finished" >> "$log"
