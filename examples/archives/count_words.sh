#!/bin/sh
# For each input file NAME.txt given, writes its line and word counts into NAME.out, and one line
# per file into summary.txt.
for f in "$@"; do
  out="${f%.txt}.out"
  wc -l -w < "$f" | awk -v f="$f" '{ print f ": " $1 " lines, " $2 " words" }' > "$out"
  cat "$out" >> summary.txt
done
