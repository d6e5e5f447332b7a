#!/usr/bin/env bash
# Packs and unpacks the same mixed data set (about 80 MB: text and incompressible files) with our
# engine (through vorna_zip, by bench's archive_bench_driver) and with Info-ZIP's zip -j9q and
# unzip -oq, alternating, and prints the median CPU time (user + system) of each, the ratios and
# the archive size ratio. Then packs one 5 GiB file (sparse: it costs no disk) once with each and
# prints CPU time and peak resident memory.
# Usage: bench/archive_bench.sh [BUILD_DIR] [REPETITIONS] [BIG]
#   (default: build, 5, yes; BIG=no leaves out the 5 GiB file, which takes about two minutes)
# Runs warm: the input files stay in the page cache, so it times the engines, not the disk.
set -euo pipefail

build=${1:-build}
reps=${2:-5}
big=${3:-yes}
driver="$build/bench/archive_bench_driver"
[ -x "$driver" ] || { echo "missing $driver: build the target archive_bench_driver" >&2; exit 1; }
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "needs zip and unzip" >&2; exit 1; }
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver")

work=$(mktemp -d "${TMPDIR:-/tmp}/archive-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Text: system headers (source-like), and generated numeric logs (like task output).
find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 30000000 > "$work/in/headers.txt" || true
python3 - "$work/in" <<'EOF'
import random, sys
random.seed(7)
for n in range(4):
    with open(f"{sys.argv[1]}/log{n}.csv", "w") as f:
        t = 0.0
        while f.tell() < 6_000_000:
            t += random.random()
            f.write(f"{t:.6f},{random.gauss(0, 1):.8f},{random.randint(0, 999)},step_{int(t) % 97}\n")
EOF
# Incompressible: random bytes.
for n in 0 1 2 3 4; do head -c 5000000 /dev/urandom > "$work/in/noise$n.bin"; done
files=("$work"/in/*)
total=$(cat "${files[@]}" | wc -c)

# Runs a command; prints its CPU seconds (user + system) and its peak resident set in KiB.
# Fails when the command fails.
measure() { "$driver" measure "$@"; }
cpu() { measure "$@" | cut -d' ' -f1; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

ours_pack=(); theirs_pack=(); ours_unpack=(); theirs_unpack=()
for ((i = 0; i < reps; i++)); do
  rm -f "$work/ours.zip" "$work/theirs.zip"
  ours_pack+=("$(cpu "$driver" pack "$work/ours.zip" "${files[@]}")")
  theirs_pack+=("$(cpu zip -j9q "$work/theirs.zip" "${files[@]}")")
  # Both unpack the same archive (Info-ZIP's) into a fresh directory.
  rm -rf "$work/out1" "$work/out2"
  ours_unpack+=("$(cpu "$driver" unpack "$work/theirs.zip" "$work/out1")")
  theirs_unpack+=("$(cpu unzip -oq "$work/theirs.zip" -d "$work/out2")")
done
cmp -s "$work/out1/headers.txt" "$work/in/headers.txt" || { echo "unpacked data differ" >&2; exit 1; }
unzip -tq "$work/ours.zip" >/dev/null || { echo "our archive does not test" >&2; exit 1; }

op=$(median "${ours_pack[@]}"); tp=$(median "${theirs_pack[@]}")
ou=$(median "${ours_unpack[@]}"); tu=$(median "${theirs_unpack[@]}")
os=$(stat -c %s "$work/ours.zip"); ts=$(stat -c %s "$work/theirs.zip")
printf 'data: %d files, %d bytes; %d repetitions, medians of CPU time (user + system)\n' "${#files[@]}" "$total" "$reps"
printf 'pack    ours %.3f s  Info-ZIP %.3f s  CPU ratio %.3f\n' "$op" "$tp" "$(echo "$op / $tp" | bc -l)"
printf 'size    ours %d B  Info-ZIP %d B  size ratio %.5f\n' "$os" "$ts" "$(echo "$os / $ts" | bc -l)"
printf 'unpack  ours %.3f s  Info-ZIP %.3f s  CPU ratio %.3f\n' "$ou" "$tu" "$(echo "$ou / $tu" | bc -l)"

[ "$big" = yes ] || exit 0
rm -rf "$work/in" "$work/out1" "$work/out2" "$work"/*.zip
# 5 GiB of zeros with a line of text every 64 MiB, so the file is not one single hole.
python3 - "$work/big.bin" <<'EOF'
import os, sys
with open(sys.argv[1], "wb") as f:
    size = 5 << 30
    for at in range(0, size, 64 << 20):
        f.seek(at)
        f.write(b"block %d of the generated file\n" % (at >> 26))
    f.truncate(size)
EOF
# Read once beforehand, so both packers read it from the page cache.
cat "$work/big.bin" > /dev/null
read -r obc obr < <(measure "$driver" pack "$work/ours.zip" "$work/big.bin")
obs=$(stat -c %s "$work/ours.zip"); rm -f "$work/ours.zip"
read -r tbc tbr < <(measure zip -j9q "$work/theirs.zip" "$work/big.bin")
tbs=$(stat -c %s "$work/theirs.zip"); rm -f "$work/theirs.zip"
printf 'big file: 5 GiB (sparse), packed once each\n'
printf 'pack 5 GiB  ours %.1f s, peak RSS %d KiB, %d B  Info-ZIP %.1f s, peak RSS %d KiB, %d B  CPU ratio %.3f\n' \
  "$obc" "$obr" "$obs" "$tbc" "$tbr" "$tbs" "$(echo "$obc / $tbc" | bc -l)"
