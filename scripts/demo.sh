#!/usr/bin/env bash
# Builds the wrapper and the client emulator, then runs the example job of examples/demo/ under
# the emulator in a fresh slot directory below slots/, the way the client would: soft-link files
# into a project directory, init_data.xml, the shared message area, a heartbeat every second.
# Extra arguments go to the emulator, e.g. scripts/demo.sh --suspend-at 5 --resume-at 10.
# On a terminal, keys s, r, q and a suspend, resume, quit and abort the job.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target wrapper vorna_emulator

slot="$root/slots/demo-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$root/slots"

echo "demo: running examples/demo in $slot"
status=0
build/tools/vorna_emulator --wrapper build/wrapper/wrapper --slot "$slot" \
  --link prepare=prepare.sh --link crunch=crunch.sh --link summary=summary.sh \
  "$@" examples/demo || status=$?
echo "demo: exit status $status"
echo "demo: the slot's files are in $slot (the wrapper's log: $slot/stderr.txt);"
echo "demo: the project directory with the job's programs is ${slot}_project"
if [ -f "$slot/summary.txt" ]; then
  echo "demo: the job's result, $slot/summary.txt:"
  cat "$slot/summary.txt"
fi
exit "$status"
