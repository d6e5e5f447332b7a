#!/bin/sh
# Daemon task: writes its pid to $1 and sleeps as that same process until it is terminated.
echo $$ > "$1"
exec sleep 300
