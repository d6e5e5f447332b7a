#!/bin/sh
# Task that appends its second argument as a line to the file named by its first.
echo "$2" >> "$1"
