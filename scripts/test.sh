#!/usr/bin/env bash
# Checks the sources' format (scripts/format.sh --check), then builds and runs every test: once in
# a normal build (build/), once again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), then every fuzz target for 30 s (build-fuzz/).
# Extra arguments are passed to ctest (e.g. -L lib, -R Xml) and leave the fuzz runs out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== format"
bash scripts/format.sh --check

# JOBS=N limits the run to N cores (compile jobs; default: every core). Many end-to-end tests
# spend their time in the system's fixed waits, so twice as many tests as cores run at once (at
# least 8 when no limit is given).
case "${JOBS:-}" in
  '') cores=$(nproc); jobs=$(( cores * 2 < 8 ? 8 : cores * 2 )) ;;
  *[!0-9]* | 0*) echo "test: JOBS must be a whole number above 0, not '$JOBS'" >&2; exit 2 ;;
  *) cores=$JOBS; jobs=$(( cores * 2 )) ;;
esac
export JOBS=$cores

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

# The release files (scripts/release.sh) against the tests of the normal build: the whole
# end-to-end suite with the static x86_64 file, then the ARM files under qemu-user (there is no
# binfmt_misc, so each gets a two-line script that runs it under qemu) with the examples and the
# end-to-end tests of the protocol, suspend and resume, checkpoint and restart, and archives.
if [ $# -eq 0 ]; then
  version=$(bash scripts/release.sh --version)
  echo "== static release binary (x86_64): end-to-end suite"
  bash scripts/release.sh x86_64
  VORNA_TEST_WRAPPER="$PWD/dist/wrapper_${version}_x86_64-pc-linux-gnu" \
    ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error -L e2e
  echo "== ARM release binaries under qemu-user"
  bash scripts/release.sh aarch64 arm
  qemu_tests='^(AllExamples/Example\.RunsToTheEnd|Attach/Protocol(Control|Status|Trickle)Test\.|WrapperControl\.|WrapperRestart\.|WrapperJob\.FractionDoneFileAndTaskCheckpoint|ArchiveJob\.)'
  for target in aarch64:aarch64-unknown-linux-gnu arm:arm-unknown-linux-gnueabihf; do
    arch=${target%%:*}
    runner="$PWD/build-release/qemu-$arch.sh"
    printf '#!/bin/sh\nexec qemu-%s-static "%s" "$@"\n' "$arch" "$PWD/dist/wrapper_${version}_${target#*:}" > "$runner"
    chmod 755 "$runner"
    echo "== $arch under qemu-user"
    VORNA_TEST_WRAPPER="$runner" \
      ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error -R "$qemu_tests"
  done
fi

if [ $# -eq 0 ]; then
  echo "== fuzz targets, 30 s each"
  bash scripts/fuzz.sh all 30
fi
