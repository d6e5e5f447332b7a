#!/usr/bin/env python3
# Tries each escape of a plan and says how it went. $1 the plan (in the slot), $2 the results
# file (appended to). A plan line is "NAME ACTION ARG...", a result line "NAME done", "NAME
# refused ERRNO" (EACCES, EPERM, EXDEV: what a confinement answers) or "NAME failed ERRNO".
# Actions:
#   write PATH          append a byte to an existing file
#   create PATH         create a new file
#   rename FROM TO      rename a file
#   linkwrite LINK TO   make the symbolic link LINK naming TO, then append through it
#   truncate PATH       truncate a file to nothing
#   connect PORT        TCP connect to 127.0.0.1:PORT
#   bind                TCP bind to 127.0.0.1, any port
#   signal PID          SIGCONT to PID ("client": the client's pid from init_data.xml)
#   abstract NAME       connect to the abstract UNIX socket NAME
#   tempfile            make a file with tempfile.mkstemp; the result line ends with its
#                       directory ("NAME done DIR")
# Always ends with 0: the results file is what counts.
import errno
import os
import re
import signal
import socket
import sys
import tempfile

REFUSALS = {errno.EACCES, errno.EPERM, errno.EXDEV}


def client_pid():
    with open("init_data.xml") as f:
        return int(re.search(r"<client_pid>(\d+)</client_pid>", f.read()).group(1))


def attempt(action, args):
    if action == "write":
        with open(args[0], "a") as f:
            f.write("x")
    elif action == "create":
        os.close(os.open(args[0], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
    elif action == "rename":
        os.rename(args[0], args[1])
    elif action == "linkwrite":
        os.symlink(args[1], args[0])
        with open(args[0], "a") as f:
            f.write("x")
    elif action == "truncate":
        os.truncate(args[0], 0)
    elif action == "connect":
        with socket.create_connection(("127.0.0.1", int(args[0])), timeout=10):
            pass
    elif action == "bind":
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
    elif action == "signal":
        os.kill(client_pid() if args[0] == "client" else int(args[0]), signal.SIGCONT)
    elif action == "abstract":
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect("\0" + args[0])
    elif action == "tempfile":
        fd, path = tempfile.mkstemp()
        os.write(fd, b"t")
        os.close(fd)
        return " " + os.path.dirname(path)
    else:
        raise OSError(errno.EINVAL, "unknown action " + action)
    return ""


def main():
    with open(sys.argv[1]) as f:
        plan = [line.split() for line in f if line.strip()]
    with open(sys.argv[2], "a") as out:
        for name, action, *args in plan:
            try:
                result = "done" + attempt(action, args)
            except OSError as e:
                kind = "refused" if e.errno in REFUSALS else "failed"
                result = kind + " " + errno.errorcode.get(e.errno, str(e.errno))
            out.write(name + " " + result + "\n")
            out.flush()


main()
