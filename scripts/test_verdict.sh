# The closing verdict of scripts/test.sh, sourced by it: each stage adds its counts, and
# verdict_report prints the failures of every stage, then the one line "N passed, M failed".
# A ctest stage counts its tests as ctest does; the fuzz stage counts each target; a step
# without tests (the format check, a build) adds nothing when it succeeds and one failure,
# named after it, when it does not.

verdict_passed=0
verdict_failed=0
verdict_failures=()

# verdict_ctest STAGE LOG STATUS: the counts of a ctest run whose output is in LOG and whose
# exit status was STATUS. A run that printed no count (it did not start, or found no tests)
# while failing is one failure of the stage.
verdict_ctest() {
  local stage=$1 log=$2 status=$3 line total failed
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$line" ]; then
    if [ "$status" -ne 0 ]; then
      verdict_failed=$((verdict_failed + 1))
      verdict_failures+=("$stage: ctest ended with status $status and no test count")
    fi
    return 0
  fi
  failed=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  verdict_passed=$((verdict_passed + total - failed))
  verdict_failed=$((verdict_failed + failed))
  local name
  while IFS= read -r name; do
    [ -n "$name" ] && verdict_failures+=("$stage: $name")
  done < <(sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{s/^[[:space:]]\{1,\}[0-9]\{1,\} - //p}' "$log")
  if [ "$failed" -eq 0 ] && [ "$status" -ne 0 ]; then
    verdict_failed=$((verdict_failed + 1))
    verdict_failures+=("$stage: ctest ended with status $status")
  fi
}

# verdict_fuzz LOG STATUS: one count per target line of scripts/fuzz.sh; a failing run that
# reported no target (its build failed) is one failure.
verdict_fuzz() {
  local log=$1 status=$2 ok bad name
  ok=$(grep -cE '^fuzz: [a-z_]+: ok' "$log" || true)
  bad=$(grep -cE '^fuzz: [a-z_]+: FAILED' "$log" || true)
  verdict_passed=$((verdict_passed + ok))
  verdict_failed=$((verdict_failed + bad))
  while IFS= read -r name; do
    [ -n "$name" ] && verdict_failures+=("fuzz targets: $name")
  done < <(sed -nE 's/^fuzz: ([a-z_]+): FAILED.*/\1/p' "$log")
  if [ "$ok" -eq 0 ] && [ "$bad" -eq 0 ] && [ "$status" -ne 0 ]; then
    verdict_failed=$((verdict_failed + 1))
    verdict_failures+=("fuzz targets: scripts/fuzz.sh ended with status $status before running a target")
  fi
}

# verdict_step NAME STATUS: a step without tests.
verdict_step() {
  if [ "$2" -ne 0 ]; then
    verdict_failed=$((verdict_failed + 1))
    verdict_failures+=("$1: failed (status $2)")
  fi
}

# verdict_report: the failures by stage, then the verdict line; status 1 when anything failed.
verdict_report() {
  echo "== verdict"
  local f
  for f in "${verdict_failures[@]+"${verdict_failures[@]}"}"; do
    echo "FAILED $f"
  done
  echo "$verdict_passed passed, $verdict_failed failed"
  [ "$verdict_failed" -eq 0 ]
}
