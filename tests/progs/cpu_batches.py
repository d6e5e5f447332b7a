#!/usr/bin/python3
# Task whose CPU time is known from the inside. $1 "make" (a parallel build, make -j4 over six
# generated C files) or "short" (a shell that runs 2000 short programs one after another), $2 the
# number of batches, $3 the report file. After each batch, with every child waited for, it
# appends "batch <n> <seconds>": the kernel's account of its whole tree so far (its own user and
# system time and that of all its ended descendants), then idles 3 s so the wrapper samples a
# settled tree; these figures are in clock ticks, as /proc shows a live tree. Last, "end
# <seconds>" from getrusage, in microseconds as the wait for an ended process gives them, and it
# ends with 0 at once, without the interpreter's own shutdown after that account.
import os
import resource
import subprocess
import sys
import time

mode, batches, report = sys.argv[1], int(sys.argv[2]), sys.argv[3]


def tree_cpu():
    t = os.times()
    return t.user + t.system + t.children_user + t.children_system


def note(text):
    with open(report, "a") as f:
        f.write(text + "\n")


work = "cpu_work"
if mode == "make":
    os.makedirs(work, exist_ok=True)
    for k in range(6):
        with open(os.path.join(work, "f%d.c" % k), "w") as f:
            for j in range(60):
                f.write("int f%d_%d(int *a, int n) { int s = %d; for (int i = 0; i < n; ++i) "
                        "{ s += a[i] * %d ^ (s >> 3); if (s %% 7 == %d) s -= a[(i * %d) %% n]; } "
                        "return s; }\n" % (k, j, j, j + 3, j % 7, j + 1))
    with open(os.path.join(work, "Makefile"), "w") as f:
        f.write("OBJS = f0.o f1.o f2.o f3.o f4.o f5.o\nall: $(OBJS)\n"
                "%.o: %.c\n\tcc -O2 -c $< -o $@\nclean:\n\trm -f $(OBJS)\n")

for b in range(batches):
    if mode == "make":
        subprocess.run(["make", "-s", "-C", work, "clean"], check=True)
        subprocess.run(["make", "-s", "-j4", "-C", work], check=True)
    else:
        subprocess.run(["sh", "-c", "i=0; while [ $i -lt 2000 ]; do /bin/true; i=$((i + 1)); done"],
                       check=True)
    note("batch %d %.2f" % (b, tree_cpu()))
    time.sleep(3)
own = resource.getrusage(resource.RUSAGE_SELF)
ended = resource.getrusage(resource.RUSAGE_CHILDREN)
note("end %.6f" % (own.ru_utime + own.ru_stime + ended.ru_utime + ended.ru_stime))
os._exit(0)
