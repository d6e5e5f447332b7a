#!/usr/bin/env bash
# Packs and unpacks three shapes of data with our engine (through vorna_zip, by bench's
# archive_bench_driver) and with Info-ZIP's zip -j9q and unzip -oq, alternating, and prints for
# each shape the median CPU time (user + system) of each, the ratios, the archive size ratio and
# the largest peak resident set of each. The shapes:
#   mixed: 40 text files of 1 MB and 10 random files of 2 MB
#   small: 5,000 text files of about 1 KB (700 to 1,300 bytes)
#   huge:  one text file of 100 MB
# Both unpack the same archive (Info-ZIP's), each run into a fresh directory; beside them the
# floor under any unpacker (archive_bench_driver create): the same files created with one open,
# one write from memory, one futimens and one close each, nothing read, inflated or checked. Then packs one
# 5 GiB file (sparse: it costs no disk) once with each and prints CPU time and peak resident set.
# Usage: bench/archive_bench.sh [BUILD_DIR] [REPETITIONS] [BIG]
#   (default: build, 5, yes; BIG=no leaves out the 5 GiB file, which takes about a minute)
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

# Text like task output (numeric logs, log lines, source-like lines), the same on every run.
python3 - "$work" <<'EOF'
import os, random, sys
words = ["step", "energy", "residual", "converged", "iteration", "particle", "sample", "chunk",
         "value", "error", "result", "worker", "task", "block", "matrix", "vector", "seed"]
def text(rng, size):
    out, n, t = [], 0, rng.random()
    while n < size:
        k = rng.randint(0, 3)
        if k == 0:
            line = f"{t:.6f},{rng.gauss(0, 1):.8f},{rng.randint(0, 999)},step_{int(t) % 97}\n"
        elif k == 1:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + f" = {rng.random():.5g};\n"
        elif k == 2:
            line = f"[{int(t):08d}] {rng.choice(words)}: {rng.randint(0, 1 << 20)} of {rng.randint(1 << 20, 1 << 21)}\n"
        else:
            line = f"    {rng.choice(words)}_{rng.randint(0, 50)}[{rng.randint(0, 9)}] += {rng.choice(words)}({rng.randint(0, 99)});\n"
        t += rng.random()
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()
work = sys.argv[1]
rng = random.Random(23)
for shape in ("mixed", "small", "huge"):
    os.makedirs(f"{work}/{shape}")
for i in range(40):
    open(f"{work}/mixed/text{i:02d}.txt", "wb").write(text(rng, 1_000_000))
for i in range(10):
    open(f"{work}/mixed/random{i:02d}.bin", "wb").write(rng.randbytes(2_000_000))
for i in range(5000):
    open(f"{work}/small/small{i:04d}.txt", "wb").write(text(rng, rng.randint(700, 1300)))
with open(f"{work}/huge/huge.txt", "wb") as f:
    for i in range(100):
        f.write(text(rng, 1_000_000))
EOF

# Runs a command; prints its CPU seconds (user + system) and its peak resident set in KiB.
# Fails when the command fails.
measure() { "$driver" measure "$@"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
largest() { printf '%s\n' "$@" | sort -g | tail -1; }
ratio() { echo "$1 / $2" | bc -l; }

printf '%d repetitions, medians of CPU time (user + system), largest peak resident set\n' "$reps"
for shape in mixed small huge; do
  files=("$work/$shape"/*)
  total=$(cat "${files[@]}" | wc -c)
  op=(); tp=(); ou=(); tu=(); opr=(); tpr=(); our=(); tur=(); fu=()
  (cd "$work/$shape" && stat -c '%s %n' -- *) > "$work/list"
  for ((i = 0; i < reps; i++)); do
    rm -f "$work/ours.zip" "$work/theirs.zip"
    read -r c r < <(measure "$driver" pack "$work/ours.zip" "${files[@]}"); op+=("$c"); opr+=("$r")
    read -r c r < <(measure zip -j9q "$work/theirs.zip" "${files[@]}"); tp+=("$c"); tpr+=("$r")
    rm -rf "$work/out"
    read -r c r < <(measure "$driver" unpack "$work/theirs.zip" "$work/out/ours"); ou+=("$c"); our+=("$r")
    read -r c r < <(measure unzip -oq "$work/theirs.zip" -d "$work/out/theirs"); tu+=("$c"); tur+=("$r")
    read -r c r < <(measure "$driver" create "$work/list" "$work/out/floor"); fu+=("$c")
  done
  diff -rq "$work/out/ours" "$work/$shape" >/dev/null || { echo "$shape: unpacked data differ" >&2; exit 1; }
  unzip -tq "$work/ours.zip" >/dev/null || { echo "$shape: our archive does not test" >&2; exit 1; }
  python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' "$work/ours.zip" ||
    { echo "$shape: our archive fails zipfile's test" >&2; exit 1; }
  os=$(stat -c %s "$work/ours.zip"); ts=$(stat -c %s "$work/theirs.zip")
  a=$(median "${op[@]}"); b=$(median "${tp[@]}")
  printf 'shape %s: %d files, %d bytes\n' "$shape" "${#files[@]}" "$total"
  printf 'pack %s ours %.3f s %d KiB Info-ZIP %.3f s %d KiB ratio %.3f\n' "$shape" "$a" "$(largest "${opr[@]}")" \
    "$b" "$(largest "${tpr[@]}")" "$(ratio "$a" "$b")"
  printf 'size %s ours %d B Info-ZIP %d B ratio %.4f\n' "$shape" "$os" "$ts" "$(ratio "$os" "$ts")"
  a=$(median "${ou[@]}"); b=$(median "${tu[@]}")
  printf 'unpack %s ours %.3f s %d KiB Info-ZIP %.3f s %d KiB ratio %.3f\n' "$shape" "$a" "$(largest "${our[@]}")" \
    "$b" "$(largest "${tur[@]}")" "$(ratio "$a" "$b")"
  f=$(median "${fu[@]}")
  printf 'floor %s create %.3f s Info-ZIP %.3f s ratio %.3f ours %.3f s over floor %.3f\n' "$shape" "$f" "$b" \
    "$(ratio "$f" "$b")" "$a" "$(ratio "$a" "$f")"
  rm -rf "$work/out" "$work/$shape" "$work"/*.zip
done

[ "$big" = yes ] || exit 0
# 5 GiB of zeros with a line of text every 64 MiB, so the file is not one single hole.
python3 - "$work/big.bin" <<'EOF'
import sys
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
obs=$(stat -c %s "$work/ours.zip")
unzip -tq "$work/ours.zip" >/dev/null || { echo "5 GiB: our archive does not test" >&2; exit 1; }
rm -f "$work/ours.zip"
read -r tbc tbr < <(measure zip -j9q "$work/theirs.zip" "$work/big.bin")
tbs=$(stat -c %s "$work/theirs.zip"); rm -f "$work/theirs.zip"
printf 'big file: 5 GiB (sparse), packed once each\n'
printf 'pack big ours %.1f s %d KiB %d B Info-ZIP %.1f s %d KiB %d B ratio %.3f\n' \
  "$obc" "$obr" "$obs" "$tbc" "$tbr" "$tbs" "$(ratio "$obc" "$tbc")"
