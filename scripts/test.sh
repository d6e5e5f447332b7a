#!/usr/bin/env bash
# Builds and runs every test: once in a normal build (build/), once again with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), then every fuzz target for 30 s (build-fuzz/).
# Extra arguments are passed to ctest (e.g. -L lib, -R Xml) and leave the fuzz runs out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

cores=$(nproc)
# Many end-to-end tests spend their time in the system's fixed waits, so run more of them than cores.
jobs=$(( cores * 2 < 8 ? 8 : cores * 2 ))

run_suite() {
  local dir=$1; shift
  local sanitize=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVORNA_WERROR=ON -DVORNA_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j "$cores"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

echo "== normal build"
run_suite build OFF "$@"
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_suite build-asan ON "$@"

if [ $# -eq 0 ]; then
  echo "== fuzz targets, 30 s each"
  bash scripts/fuzz.sh all 30
fi
