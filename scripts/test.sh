#!/usr/bin/env bash
# Checks the sources' format (scripts/format.sh --check), then builds and runs every test: once in
# a normal build (build/), once again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), then every fuzz target for 30 s (build-fuzz/).
# Extra arguments are passed to ctest (e.g. -L lib, -R Xml) and leave the fuzz runs out.
# A failing stage does not stop the later ones: the script ends with the failures of every stage
# and one line "N passed, M failed" (scripts/test_verdict.sh), and exits 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test_verdict.sh

bash scripts/setup.sh

echo "== format"
status=0
bash scripts/format.sh --check || status=$?
verdict_step "format check" $status

# JOBS=N limits the run to N cores (compile jobs; default: every core). Many end-to-end tests
# spend their time in the system's fixed waits, so twice as many tests as cores run at once (at
# least 8 when no limit is given).
case "${JOBS:-}" in
  '') cores=$(nproc); jobs=$(( cores * 2 < 8 ? 8 : cores * 2 )) ;;
  *[!0-9]* | 0*) echo "test: JOBS must be a whole number above 0, not '$JOBS'" >&2; exit 2 ;;
  *) cores=$JOBS; jobs=$(( cores * 2 )) ;;
esac
export JOBS=$cores

logs=$(mktemp -d "${TMPDIR:-/tmp}/vorna_test.XXXXXX")
trap 'rm -rf "$logs"' EXIT

# run_ctest STAGE ARGS...: ctest with ARGS, its output shown and counted for the verdict.
run_ctest() {
  local stage=$1; shift
  local log="$logs/ctest.log" status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  verdict_ctest "$stage" "$log" $status
}

run_suite() {
  local stage=$1; shift
  local dir=$1; shift
  local sanitize=$1; shift
  local status=0
  { cmake -S . -B "$dir" -G Ninja -DVORNA_WERROR=ON -DVORNA_SANITIZE="$sanitize" >/dev/null &&
    cmake --build "$dir" -j "$cores"; } || status=$?
  verdict_step "$stage: build" $status
  [ $status -eq 0 ] || return 0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$stage" --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

echo "== normal build"
run_suite "normal build" build OFF "$@"
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_suite "sanitizer build" build-asan ON "$@"

# The release files (scripts/release.sh) against the tests of the normal build: the whole
# end-to-end suite with the static x86_64 file, then the ARM files under qemu-user (there is no
# binfmt_misc, so each gets a two-line script that runs it under qemu) with the examples and the
# end-to-end tests of the protocol, suspend and resume, checkpoint and restart, archives, and a
# confined job (qemu-user has no Landlock: the wrapper must say so and run the job unconfined).
# qemu-user also refuses PR_SET_CHILD_SUBREAPER, so under it what leaves a task's tree is not
# adopted by the wrapper: the cases that follow such escapes run against the native files only.
if [ $# -eq 0 ]; then
  version=$(bash scripts/release.sh --version)
  echo "== static release binary (x86_64): end-to-end suite"
  status=0
  bash scripts/release.sh x86_64 || status=$?
  verdict_step "release build (x86_64)" $status
  if [ $status -eq 0 ]; then
    VORNA_TEST_WRAPPER="$PWD/dist/wrapper_${version}_x86_64-pc-linux-gnu" \
      run_ctest "static x86_64" --test-dir build -j "$jobs" --output-on-failure --no-tests=error -L e2e
  fi
  echo "== ARM release binaries under qemu-user"
  arm_status=0
  bash scripts/release.sh aarch64 arm || arm_status=$?
  verdict_step "release build (aarch64, arm)" $arm_status
  qemu_tests='^(AllExamples/Example\.RunsToTheEnd|Attach/Protocol(Control|Status|Trickle)Test\.|WrapperControl\.|WrapperRestart\.|WrapperJob\.FractionDoneFileAndTaskCheckpoint|Confine\.RunsToTheEndConfinedOrSaysItRunsUnconfined|ArchiveJob\.)'
  qemu_skipped='ProcessHiddenInTheDaemonsGroupStaysTheTasks|ProcessesOfAKilledWrapperAreEndedByTheSession'
  for target in aarch64:aarch64-unknown-linux-gnu arm:arm-unknown-linux-gnueabihf; do
    [ $arm_status -eq 0 ] || break
    arch=${target%%:*}
    runner="$PWD/build-release/qemu-$arch.sh"
    printf '#!/bin/sh\nexec qemu-%s-static "%s" "$@"\n' "$arch" "$PWD/dist/wrapper_${version}_${target#*:}" > "$runner"
    chmod 755 "$runner"
    echo "== $arch under qemu-user"
    VORNA_TEST_WRAPPER="$runner" \
      run_ctest "$arch under qemu-user" --test-dir build -j "$jobs" --output-on-failure --no-tests=error -R "$qemu_tests" -E "$qemu_skipped"
  done
fi

if [ $# -eq 0 ]; then
  echo "== fuzz targets, 30 s each"
  status=0
  bash scripts/fuzz.sh all 30 2>&1 | tee "$logs/fuzz.log" || status=$?
  verdict_fuzz "$logs/fuzz.log" $status
fi

verdict_report
