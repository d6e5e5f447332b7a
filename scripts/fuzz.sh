#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz/ and runs one or all of them for a bounded time each.
#   scripts/fuzz.sh [target|all] [seconds]     default: all, 30 s per target
# Targets: xml_reader job_file init_data soft_link fraction_done client_message regexp zip_extract.
# Each run starts from the seed corpus fuzz/corpus/<target>/ (read only) plus the working corpus
# build-fuzz/corpus/<target>/, which keeps what earlier runs found. Crashing inputs go to
# build-fuzz/artifacts/<target>/, the whole output to build-fuzz/logs/<target>.log.
# Exit status 0 when every target ran its time without a finding; 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(xml_reader job_file init_data soft_link fraction_done client_message regexp zip_extract)
target=${1:-all}
seconds=${2:-30}
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
else
  known=no
  for t in "${all_targets[@]}"; do [ "$t" = "$target" ] && known=yes; done
  if [ $known = no ]; then
    echo "fuzz: unknown target '$target' (known: all ${all_targets[*]})" >&2
    exit 2
  fi
  targets=("$target")
fi

bash scripts/setup.sh
# clang and its runtime libraries (libFuzzer, the sanitizers) from Debian's packages.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: installing clang and libclang-rt-14-dev"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVORNA_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_targets

passed=0
failed=0
for t in "${targets[@]}"; do
  exe="$build/${t}_fuzzer"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  log="$build/logs/$t.log"
  # -close_fd_mask=3 silences the code's own messages; the targets' checks and the sanitizers
  # still report. The rss limit leaves room for ASan; -timeout catches a hang in one input.
  # The targets' scratch trees go into a directory of this run's own, removed afterwards, so one
  # left by a crash does not outlive the run and two runs of a target never share one.
  mkdir -p "$build/tmp"
  tmp=$(mktemp -d "$PWD/$build/tmp/$t.XXXXXX")
  status=0
  TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  rm -rf "$tmp"
  rate=$( (grep -o 'exec/s: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  runs=$( (grep -o 'stat::number_of_executed_units: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $t: ok, ${runs:-?} inputs in ${seconds} s (${rate:-?} exec/s)"
    passed=$((passed + 1))
  else
    echo "fuzz: $t: FAILED (status $status), log $log; crash input:"
    grep -h 'Test unit written to' "$log" | sed 's/^/  /' || true
    grep -h -m1 -E 'fuzz check failed|fuzz harness|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$log" | sed 's/^/  /' || true
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
