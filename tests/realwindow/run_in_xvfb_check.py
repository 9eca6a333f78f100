#!/usr/bin/env python3
"""The window checks' X server wrapper: the check starts only once its server
answers, on a screen of the size asked for; the server is gone when the
wrapper returns; two wrappers started together get two displays; a server that
cannot start ends the run with its reason and no check started.

    run_in_xvfb_check.py --wrapper tests/realwindow/run_in_xvfb.py [--xvfb /usr/bin/Xvfb]
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile

RUN_TIMEOUT_S = 120
SCREEN = "1366x768x24"
# The command run inside: the screen it sees, as xdotool reports it, and its display.
REPORT = 'echo "display=$DISPLAY"; echo "auth=$XAUTHORITY"; xdotool getdisplaygeometry'

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def wrapper(args, screen, command):
    return [sys.executable, args.wrapper, "--xvfb", args.xvfb, "--screen", screen, "--", "sh", "-c", command]


def display_of(output):
    found = re.search(r"^display=:(\d+)$", output, re.M)
    return int(found.group(1)) if found else None


def auth_of(output):
    found = re.search(r"^auth=(.+)$", output, re.M)
    return found.group(1).encode() if found else None


def still_there(display, auth):
    """What is left of the display's server: a socket that takes connections,
    a process (known by the authority file the wrapper gave it)."""
    left = []
    path = "/tmp/.X11-unix/X%d" % display
    for address in ("\0" + path, path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            try:
                conn.connect(address)
                left.append("a socket that answers at %r" % address)
            except OSError:
                pass
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if auth and b"-auth" in argv and auth in argv:
            left.append("its server, process %s" % pid)
    return left


def check_up_then_gone(args):
    run = subprocess.run(wrapper(args, SCREEN, REPORT), capture_output=True, text=True, timeout=RUN_TIMEOUT_S)
    if run.returncode != 0:
        fail("a run on a good screen returned %d: %s" % (run.returncode, run.stderr.strip()))
        return
    display = display_of(run.stdout)
    if display is None:
        fail("the command saw no display: " + run.stdout)
        return
    width, height = SCREEN.split("x")[:2]
    if not re.search(r"^%s %s$" % (width, height), run.stdout, re.M):
        fail("the command did not see a %sx%s screen: %s" % (width, height, run.stdout))
    left = still_there(display, auth_of(run.stdout))
    if left:
        fail("display :%d is still there after the wrapper returned: %s" % (display, ", ".join(left)))


def check_two_at_once(args):
    command = REPORT + "; sleep 1"
    runs = [subprocess.Popen(wrapper(args, SCREEN, command), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True) for _ in range(2)]
    displays = []
    for run in runs:
        out, err = run.communicate(timeout=RUN_TIMEOUT_S)
        if run.returncode != 0:
            fail("one of two runs at once returned %d: %s" % (run.returncode, err.strip()))
        displays.append(display_of(out))
    if None in displays or displays[0] == displays[1]:
        fail("two runs at once did not get two displays: %s" % displays)


def check_server_that_cannot_start(args):
    with tempfile.TemporaryDirectory() as scratch:
        marker = os.path.join(scratch, "started")
        run = subprocess.run(wrapper(args, "not-a-screen", "touch '%s'" % marker), capture_output=True, text=True,
                             timeout=RUN_TIMEOUT_S)
        if run.returncode != 1:
            fail("a server that cannot start: the wrapper returned %d, not 1" % run.returncode)
        if os.path.exists(marker):
            fail("a server that cannot start: the command ran anyway")
        if "ended before it was ready" not in run.stderr or "not-a-screen" not in run.stderr:
            fail("a server that cannot start: no reason given: " + run.stderr[-400:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wrapper", required=True)
    parser.add_argument("--xvfb", default="Xvfb")
    args = parser.parse_args()
    check_up_then_gone(args)
    check_two_at_once(args)
    check_server_that_cannot_start(args)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("X server wrapper check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
