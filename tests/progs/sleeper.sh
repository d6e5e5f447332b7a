#!/bin/sh
# Task that writes its pid to the file named by $2 (when given) and sleeps $1 seconds as that
# same process, so a SIGTERM to the pid ends it.
if [ -n "$2" ]; then echo $$ > "$2"; fi
exec sleep "$1"
