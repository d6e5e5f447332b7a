#!/bin/sh
# One node of a process tree for load runs. $1 directory for ready marks, $2 number of
# descendants this node is to have, $3 most children per node, $4 clock ticks of CPU time to burn.
# The node starts min($2, $3) children and spreads the remaining descendants evenly below
# them, burns CPU in the shell itself until the kernel has counted $4 ticks of its own (fields 14
# and 15 of its stat line), however fast the machine is, then creates the empty file
# "$1/ready.<pid>" and waits: an inner node in `wait` for its children, a leaf as `sleep`, which
# replaces the shell in the same process, so the CPU time it burned stays with its pid. No
# short-lived helper process is ever started, and no signal is caught: SIGTERM ends each node alone, nothing is passed on.
dir=$1
count=$2
fanout=$3
ticks=$4
kids=0
if [ "$count" -gt 0 ]; then
  kids=$fanout
  if [ "$count" -lt "$kids" ]; then kids=$count; fi
  rest=$((count - kids))
  j=0
  while [ "$j" -lt "$kids" ]; do
    sub=$((rest / kids))
    if [ "$j" -lt $((rest % kids)) ]; then sub=$((sub + 1)); fi
    "$0" "$dir" "$sub" "$fanout" "$ticks" &
    j=$((j + 1))
  done
fi
while :; do
  i=0; while [ "$i" -lt 1000 ]; do i=$((i + 1)); done
  read -r line < "/proc/$$/stat"; set -- $line
  [ $((${14} + ${15})) -ge "$ticks" ] && break
done
: > "$dir/ready.$$"
if [ "$kids" -gt 0 ]; then wait; else exec sleep 600; fi
