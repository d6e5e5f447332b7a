#!/usr/bin/env bash
# Builds the wrapper, the client emulator and the job-file checker, then runs the example job of examples/demo/ under
# the emulator in a fresh slot directory below slots/, the way the client would: soft-link files
# into a project directory, init_data.xml, the shared message area, a heartbeat every second.
# Extra arguments go to the emulator, e.g. scripts/demo.sh --suspend-at 5 --resume-at 10.
# On a terminal, keys s, r, q and a suspend, resume, quit and abort the job.
# JOBS=N limits the build to N cores (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

case "${JOBS:-}" in
  '') jobs=$(nproc) ;;
  *[!0-9]* | 0*) echo "demo: JOBS must be a whole number above 0, not '$JOBS'" >&2; exit 2 ;;
  *) jobs=$JOBS ;;
esac

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$jobs" --target wrapper vorna_emulator vorna_jobcheck

slot="$root/slots/demo-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$root/slots"

echo "demo: running examples/demo in $slot"
status=0
build/tools/vorna_emulator --wrapper build/wrapper/wrapper --slot "$slot" \
  "$@" examples/demo || status=$?
echo "demo: exit status $status"
echo "demo: the slot's files are in $slot (the wrapper's log: $slot/stderr.txt);"
echo "demo: the project directory with the job's programs is ${slot}_project"
if [ -f "$slot/summary.txt" ]; then
  echo "demo: the job's result, $slot/summary.txt:"
  cat "$slot/summary.txt"
fi
exit "$status"
