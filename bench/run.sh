#!/usr/bin/env bash
# Runs every benchmark and prints one table: figure, this project, the anchor (what a user would
# pick instead, measured side by side in the same run), their ratio, the goal, and whether it is
# met. Builds in build-bench/ (Release). Takes about eleven minutes, most of it the 60 s overhead
# and big-tree runs and the 100 requests of each kind of the latency run.
# Usage: bench/run.sh [--quick]   (--quick: a 10 s overhead run and fewer repetitions, for trying
# the benchmarks out; the table in docs/performance.md comes from a full run)
# The full log goes to build-bench/bench-log.txt, the table also to build-bench/bench-table.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build-bench"

quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; fi
if [ $quick = 1 ]; then
  overhead_s=10; tree_s=30; reps=5; startup_reps=7; accuracy_reps=2; archive_reps=2; requests=10
else
  overhead_s=60; tree_s=60; reps=15; startup_reps=21; accuracy_reps=3; archive_reps=5; requests=100
fi

# What the build needs, then what only the benchmarks need: ps (procps) and bc as anchors and
# for arithmetic, expat as the anchor of the init data reader, strace to count the poll's system
# calls.
bash scripts/setup.sh
extra=()
for p in procps bc libexpat1-dev strace; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || extra+=("$p")
done
if [ ${#extra[@]} -gt 0 ]; then
  echo "bench: installing ${extra[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${extra[@]}"
fi

echo "bench: building in $build (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target wrapper process_tree_bench regex_bench init_data_bench \
  wrapper_bench stamp_task_bench burn_task_bench file_task_bench archive_bench_driver rhythm_bench tree_task_bench \
  term_stamp_task_bench >/dev/null

log="$build/bench-log.txt"
rows="$build/bench-rows.txt"
: > "$log"
: > "$rows"

# Runs one benchmark: its lines go to the log, its ROW lines to the table.
run() {
  local name=$1; shift
  echo "bench: $name"
  echo "== $name: $*" >> "$log"
  local out
  if ! out=$("$@" 2>&1); then
    echo "$out" >> "$log"
    echo "bench: $name FAILED (see $log)" >&2
    echo "ROW|$name|failed|-|-|-|NO" >> "$rows"
    return 0
  fi
  echo "$out" >> "$log"
  grep '^ROW|' <<< "$out" >> "$rows" || true
}

wrapper="$build/wrapper/wrapper"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

run "process tree sampling" "$build/bench/process_tree_bench" "$reps" 1000 5000
run "output selection" "$build/bench/regex_bench" "$reps"
run "init data reader" "$build/bench/init_data_bench" "$reps"
run "start-up latency" "$build/bench/wrapper_bench" startup "$wrapper" "$build/bench/stamp_task_bench" "$startup_reps"
# The static x86_64 release file, as scripts/release.sh makes it.
echo "bench: building the static release file (scripts/release.sh x86_64)"
if bash scripts/release.sh x86_64 >> "$log" 2>&1; then
  release_file="$root/dist/wrapper_$(bash scripts/release.sh --version)_x86_64-pc-linux-gnu"
  run "start-up latency, static release file" "$build/bench/wrapper_bench" startup-static "$release_file" "$build/bench/stamp_task_bench" "$startup_reps"
else
  echo "bench: scripts/release.sh x86_64 FAILED (see $log)" >&2
  echo "ROW|Start-up: static release file|failed|-|-|-|NO" >> "$rows"
fi
run "confinement" "$build/bench/wrapper_bench" confine "$wrapper" "$build/bench/stamp_task_bench" "$build/bench/file_task_bench" "$startup_reps"
run "CPU accounting" "$build/bench/wrapper_bench" accuracy "$wrapper" "$build/bench/burn_task_bench" "$accuracy_reps"
# Nine pairs: one pair's ratio of idle run times spreads by a third either way on a virtual
# machine, so the median of three moved by a tenth from run to run.
run "overhead while a task runs" "$build/bench/wrapper_bench" overhead "$wrapper" 9 "$overhead_s" "$build/bench/rhythm_bench"
run "system calls of the poll" bash bench/poll_syscalls.sh "$build"
run "answers to the client's requests" "$build/bench/wrapper_bench" latency "$wrapper" "$build/bench/term_stamp_task_bench" "$requests"
run "poll with big trees" "$build/bench/wrapper_bench" tree "$wrapper" "$build/bench/tree_task_bench" "$build/bench/rhythm_bench" "$tree_s" 1 250 1000

# The archive bench prints its own lines; they become rows here (CPU time, user + system; peak
# resident set). The 5 GiB file (about a minute) is left out of a quick run.
archive_big=yes
if [ $quick = 1 ]; then archive_big=no; fi
echo "bench: pack and unpack"
echo "== pack and unpack: bench/archive_bench.sh $build $archive_reps $archive_big" >> "$log"
if archive_out=$(bash bench/archive_bench.sh "$build" "$archive_reps" "$archive_big" 2>&1); then
  echo "$archive_out" >> "$log"
  awk '
    function met(ok) { return ok ? "yes" : "NO" }
    BEGIN {
      desc["mixed"] = "40 text files of 1 MB + 10 random of 2 MB"
      desc["small"] = "5,000 text files of about 1 KB"
      desc["huge"] = "one text file of 100 MB"
    }
    $1 == "pack" && $2 != "big" {
      printf "ROW|Pack, %s (CPU)|%s s|Info-ZIP zip -9: %s s|%.2fx|<= 0.5x|%s\n", desc[$2], $4, $9, $14, met($14 <= 0.5)
      pack_rss[$2] = $6; zip_rss[$2] = $11
    }
    $1 == "size" {
      printf "ROW|Archive size, %s|%s B|Info-ZIP zip -9: %s B|%.3fx|<= 1.0x|%s\n", desc[$2], $4, $7, $10, met($10 <= 1.0)
    }
    $1 == "unpack" {
      printf "ROW|Unpack, %s (CPU)|%s s|Info-ZIP unzip: %s s|%.2fx|<= 0.6x|%s\n", desc[$2], $4, $9, $14, met($14 <= 0.6)
      printf "ROW|Peak RSS packing / unpacking, %s|%.1f / %.1f MiB|Info-ZIP zip -9 / unzip: %.1f / %.1f MiB|-|<= 64 MiB|%s\n", desc[$2], pack_rss[$2] / 1024, $6 / 1024, zip_rss[$2] / 1024, $11 / 1024, met(pack_rss[$2] <= 65536 && $6 <= 65536)
    }
    $1 == "floor" {
      printf "ROW|Unpack floor, %s: only creating the same files (open, write, futimens, close; CPU)|%s s (ours: %.2fx this floor)|Info-ZIP unzip: %s s|%.2fx|(the kernel'"'"'s part: no unpacker goes below)|-\n", desc[$2], $4, $16, $7, $10
    }
    $1 == "pack" && $2 == "big" {
      printf "ROW|Pack a 5 GiB file: peak RSS|%.1f MiB|Info-ZIP zip -9: %.1f MiB|%.2fx|<= 64 MiB|%s\n", $6 / 1024, $13 / 1024, $6 / $13, met($6 <= 65536)
      printf "ROW|Pack a 5 GiB file (CPU; size %.4fx)|%s s|Info-ZIP zip -9: %s s|%.2fx|(no goal)|-\n", $8 / $15, $4, $11, $18
    }' <<< "$archive_out" >> "$rows"
else
  echo "$archive_out" >> "$log"
  echo "bench: pack and unpack FAILED (see $log)" >&2
  echo "ROW|Pack and unpack|failed|-|-|-|NO" >> "$rows"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

table="$build/bench-table.md"
{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) CPUs, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) RAM, $(uname -sr)$(lscpu | sed -n 's/^Hypervisor vendor: *\(.*\)/, virtual machine (\1)/p')"
  echo "Load average (1, 5, 15 min) before: $load_before; after: $load_after. $(date -u '+%Y-%m-%d %H:%M UTC')$([ $quick = 1 ] && echo ' (--quick run)')"
  echo
  echo "| figure | this project | anchor | ratio | goal | met |"
  echo "|---|---|---|---|---|---|"
  sed 's/^ROW|//; s/|/ | /g; s/^/| /; s/$/ |/' "$rows"
} > "$table"
echo
cat "$table"
echo
echo "bench: full log in $log"
