#!/bin/sh
# Task for archive jobs: runs the unpacked input script (which must still be executable), then
# writes the output file named by its first argument.
./tools/make_output.sh "$1" || exit 7
