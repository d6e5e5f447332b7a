#!/bin/sh
# A daemon that keeps a record and a scratch file in the slot. It writes "out_scratch.tmp" and
# "first record" to "out_daemon.log", then ".daemon_ready"; on SIGTERM it takes half a second,
# appends "last record", removes its scratch file and ends with 0.
finish() {
  sleep 0.5
  echo "last record" >> out_daemon.log
  rm -f out_scratch.tmp
  exit 0
}
trap finish TERM
echo scratch > out_scratch.tmp
echo "first record" > out_daemon.log
touch .daemon_ready
while :; do sleep 0.1; done
