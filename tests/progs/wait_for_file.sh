#!/bin/sh
# Task that waits (at most 20 s) until the file $1 exists, then ends with 0.
i=0
while [ ! -e "$1" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
