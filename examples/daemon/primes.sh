#!/bin/sh
# Counts the primes below $2 with $1 worker processes, each taking every $1-th number, and writes
# the total into primes.txt. The workers are separate processes; the wrapper stops and continues
# them all because the task is multi_process. The workers are found beside this script: in a
# slot, the file names stand for soft-link files, not for the programs themselves.
here=$(dirname "$0")
workers=$1
limit=$2
rm -f primes_part.*
w=0
pids=
while [ "$w" -lt "$workers" ]; do
  python3 "$here/primes_worker.py" "$w" "$workers" "$limit" > "primes_part.$w" &
  pids="$pids $!"
  w=$((w + 1))
done
done=0
for pid in $pids; do
  wait "$pid"
  done=$((done + 1))
  echo "$done $workers" | awk '{ printf "%.4f\n", $1 / $2 }' >> primes_progress
done
cat primes_part.* | awk '{ s += $1 } END { print "primes below '"$limit"': " s }' > primes.txt
rm -f primes_part.*
