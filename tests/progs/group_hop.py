#!/usr/bin/env python3
# A task that hides a process of its own in the daemon's process group. $1 the daemon's pid file
# (the daemon leads a group of that id), run in the slot. The task joins the daemon's group,
# starts a sleeper there and waits until the wrapper's record of the job's processes lists it
# (so the wrapper has looked since the task joined the group); then it double-forks: the
# grandchild, adopted by the wrapper in the daemon's group, burns 50 clock ticks of CPU, writes
# them to "hopper.ticks" and its pid to "hopper.pid", and sleeps. The task ends with 0 once the
# file "release" exists.
import os
import sys
import time


def wait_for(test):
    while not test():
        time.sleep(0.02)


def read_pid(name):
    try:
        with open(name) as f:
            text = f.read()
        return int(text) if text.endswith("\n") else 0
    except (OSError, ValueError):
        return 0


wait_for(lambda: read_pid(sys.argv[1]) > 0)
os.setpgid(0, read_pid(sys.argv[1]))
sleeper = os.fork()
if sleeper == 0:
    os.execv("/bin/sleep", ["sleep", "600"])


def recorded():
    try:
        with open("wrapper_job_processes") as f:
            return any(line.split()[:1] == [str(sleeper)] for line in f)
    except OSError:
        return False


wait_for(recorded)
if os.fork() == 0:
    if os.fork() == 0:
        ticks = 0
        while ticks < 50:
            for _ in range(20000):
                pass
            with open("/proc/self/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
        with open("hopper.ticks", "w") as f:
            f.write("%d\n" % ticks)
        with open("hopper.pid.new", "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename("hopper.pid.new", "hopper.pid")
        while True:
            time.sleep(60)
    os._exit(0)
wait_for(lambda: os.path.exists("release"))
sys.exit(0)
