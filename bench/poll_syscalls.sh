#!/usr/bin/env bash
# System calls a second of the idle wrapper, counted by `strace -f -c`, beside the bare rhythm
# program (bench/rhythm_bench.c: a 0.1 s tick and a 1 s sleep, 11 calls a second). Each runs
# twice, for SHORT and for SHORT + 10 seconds, so start-up and exit cancel out in the difference;
# the wrapper runs standalone (no client) with a task that sleeps. Prints a "ROW|" line for
# bench/run.sh and, per system call, the wrapper's calls a second.
# Usage: bench/poll_syscalls.sh BUILD_DIR [SHORT]   (strace slows the wrapper: a little fewer than
# ten ticks and one poll a second are counted)
set -euo pipefail
build=$(cd "$1" && pwd)
short=${2:-4}
long=$((short + 10))
wrapper="$build/wrapper/wrapper"
rhythm="$build/bench/rhythm_bench"
work=$(mktemp -d /tmp/poll_syscalls_XXXXXX)
trap 'rm -rf "$work"' EXIT


# strace -c rows: "% time seconds usecs/call calls [errors] syscall"; calls is the 4th field.
calls() { awk '$1 ~ /^[0-9.]+$/ && $NF != "total" {print $4, $NF}' "$1"; }

run_wrapper() {
  local seconds=$1 dir="$work/slot$1"
  mkdir -p "$dir"
  printf '<job_desc>\n  <task>\n    <application>/bin/sleep</application>\n    <command_line>%s</command_line>\n  </task>\n</job_desc>\n' "$seconds" > "$dir/job.xml"
  (cd "$dir" && strace -f -c -o "$work/wrapper$seconds.txt" "$wrapper" >/dev/null 2>&1 || true)
}

run_wrapper "$short"
run_wrapper "$long"
strace -f -c -o "$work/rhythm$short.txt" "$rhythm" "$short" >/dev/null 2>&1 || true
strace -f -c -o "$work/rhythm$long.txt" "$rhythm" "$long" >/dev/null 2>&1 || true

# Calls a second: the difference between the long and the short run over the 10 s between.
per_second() {
  join -j 2 -a 1 -e 0 -o 0,1.1,2.1 <(calls "$2" | sort -k2) <(calls "$1" | sort -k2) |
    awk '{d = ($2 - $3) / 10; if (d != 0) printf "%s %.1f\n", $1, d}'
}
echo "wrapper, system calls a second while its task sleeps (strace -f -c, ${long} s run less ${short} s run):"
per_second "$work/wrapper$short.txt" "$work/wrapper$long.txt" | sed 's/^/  /'
echo "bare rhythm program:"
per_second "$work/rhythm$short.txt" "$work/rhythm$long.txt" | sed 's/^/  /'
# The runtime's tick sleeps in clock_nanosleep; the poll makes one wait4 for its task and sleeps
# in poll(2) (woken early by a client's request). Per poll: every other call, over the wait4s.
ours=$(per_second "$work/wrapper$short.txt" "$work/wrapper$long.txt" |
  awk '$1 == "wait4" {w = $2} $1 != "clock_nanosleep" {s += $2} END {printf "%.1f", (w > 0 ? s / w : -1)}')
all=$(per_second "$work/wrapper$short.txt" "$work/wrapper$long.txt" | awk '{s += $2} END {printf "%.1f", s}')
bare=$(per_second "$work/rhythm$short.txt" "$work/rhythm$long.txt" | awk '{s += $2} END {printf "%.1f", s}')
echo "ROW|System calls a poll while the task sleeps (strace -f -c, standalone; the tick's sleeps apart)|$ours ($all calls a second in all)|bare rhythm program: 1 sleep ($bare calls a second in all)|-|only what the poll needs (28 before)|-"
