#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the tree's .clang-format.
#   scripts/format.sh          rewrites every file that differs
#   scripts/format.sh --check  changes nothing; lists the files that differ, exit status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cc' '*.h')
case "${1:-}" in
  '') clang-format -i "${files[@]}" ;;
  --check)
    differ=()
    for f in "${files[@]}"; do
      clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
    done
    if [ ${#differ[@]} -gt 0 ]; then
      printf 'format: %s differs from clang-format\n' "${differ[@]}" >&2
      echo "format: run scripts/format.sh to fix ${#differ[@]} file(s)" >&2
      exit 1
    fi
    echo "format: ${#files[@]} files as clang-format writes them" ;;
  *) echo "format: unknown argument '$1' (none, or --check)" >&2; exit 2 ;;
esac
