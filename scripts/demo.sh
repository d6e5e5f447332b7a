#!/usr/bin/env bash
# Builds the wrapper and runs the example job of examples/demo/ in a fresh slot directory below
# slots/, standalone (no client), then says where its files are.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target wrapper

slot="$root/slots/demo-$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$slot"
cp examples/demo/job.xml "$slot/"
# The client puts soft-link files into a slot; these point at the demo's programs.
for app in prepare crunch summary; do
  echo "<soft_link>$root/examples/demo/$app.sh</soft_link>" > "$slot/$app"
done

echo "demo: running the wrapper in $slot"
status=0
(cd "$slot" && "$root/build/wrapper/wrapper") || status=$?
echo "demo: wrapper exit status $status"
echo "demo: files in $slot:"
ls -l "$slot"
echo "demo: its log is $slot/stderr.txt, the result $slot/summary.txt:"
cat "$slot/summary.txt" 2>/dev/null || true
exit "$status"
