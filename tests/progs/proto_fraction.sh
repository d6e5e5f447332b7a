#!/bin/sh
# Task that writes its pid to $4 (when given), the fraction $2 to the fraction-done file $1, and
# then sleeps $3 seconds as that same process, so it can be stopped, continued and terminated.
if [ -n "$4" ]; then echo $$ > "$4"; fi
echo "$2" > "$1"
exec sleep "$3"
