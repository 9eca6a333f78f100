#!/usr/bin/env python3
"""Runs one command inside a private Xvfb, the server known up before it starts
and gone before this script returns.

    run_in_xvfb.py --screen 1920x1200x24 -- COMMAND [ARG...]

The server picks a free display itself (-displayfd) and names it only once it
accepts connections, so two of these never guess the same number, on this
checkout or another one on the same machine. Before the command starts, the
display must answer an X connection setup with this run's cookie, over the
socket clients use; a server that does not come up within START_TIMEOUT_S ends
the run with its own output and no command started. After the command, the
server is stopped and waited for, so the next run never meets it half gone.

The exit status is the command's, or 1 when the server did not come up.
"""

import argparse
import os
import secrets
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

START_TIMEOUT_S = 30.0
STOP_TIMEOUT_S = 10.0
# One connection setup's answer; the server is already listening by then.
PROBE_TIMEOUT_S = 10.0
COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"
COOKIE_BYTES = 16
# An Xauthority entry for any address and any display number: written before
# the server has picked its number, it still matches the one it picks.
FAMILY_WILD = 0xFFFF
SOCKET_DIR = "/tmp/.X11-unix"


def say(text):
    print("run_in_xvfb: " + text, file=sys.stderr, flush=True)


def auth_entry(cookie):
    def field(data):
        return struct.pack(">H", len(data)) + data
    return struct.pack(">H", FAMILY_WILD) + field(b"") + field(b"") + field(COOKIE_NAME) + field(cookie)


def read_display(fd, server, deadline):
    """The display number the server writes once it is ready, or None when it
    ends or the deadline passes first."""
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return None
        chunk = os.read(fd, 16)
        if not chunk:  # the server ended before it was ready
            server.wait()
            return None
        text += chunk
    return int(text.strip())


def setup_request(cookie):
    def padded(data):
        return data + b"\0" * (-len(data) % 4)
    # Little-endian byte order, protocol 11.0, then the authorization name and data.
    head = struct.pack("<BxHHHHxx", ord("l"), 11, 0, len(COOKIE_NAME), len(cookie))
    return head + padded(COOKIE_NAME) + padded(cookie)


def answers(display, cookie):
    """True when the display accepts a connection setup with the cookie, tried
    over the sockets in the order Xlib and xcb try them (abstract name first)."""
    path = "%s/X%d" % (SOCKET_DIR, display)
    reason = "no socket"
    for address in ("\0" + path, path):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
            conn.settimeout(PROBE_TIMEOUT_S)
            try:
                conn.connect(address)
            except OSError as refused:
                reason = str(refused)
                continue
            try:
                conn.sendall(setup_request(cookie))
                status = conn.recv(1)
            except OSError as failed:
                say("display :%d: the connection setup failed: %s" % (display, failed))
                return False
            if status == b"\1":
                return True
            say("display :%d refused the connection setup (status %r): another server answers there"
                % (display, status))
            return False
    say("display :%d: cannot connect: %s" % (display, reason))
    return False


def stop(server):
    if server.poll() is not None:
        return
    server.terminate()
    try:
        server.wait(timeout=STOP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        say("the X server did not end within %g s of SIGTERM; killed" % STOP_TIMEOUT_S)
        server.kill()
        server.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--screen", required=True, help="WxHxDEPTH of screen 0")
    parser.add_argument("--start-timeout", type=float, default=START_TIMEOUT_S)
    parser.add_argument("--xvfb", default="Xvfb", help="the server program")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    xvfb = shutil.which(args.xvfb)
    if not xvfb:
        say(args.xvfb + " not found")
        return 1

    # ctest ends a test that runs over its time with SIGTERM: stop the server then, too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))

    with tempfile.TemporaryDirectory(prefix="run_in_xvfb.") as scratch:
        cookie = secrets.token_bytes(COOKIE_BYTES)
        auth_path = os.path.join(scratch, "Xauthority")
        with open(auth_path, "wb") as auth:
            auth.write(auth_entry(cookie))
        log_path = os.path.join(scratch, "xvfb.log")
        ready_read, ready_write = os.pipe()
        with open(log_path, "wb") as log:
            server = subprocess.Popen(
                [xvfb, "-displayfd", str(ready_write), "-nolisten", "tcp", "-auth", auth_path,
                 "-screen", "0", args.screen],
                pass_fds=(ready_write,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        os.close(ready_write)
        try:
            started = time.monotonic()
            display = read_display(ready_read, server, started + args.start_timeout)
            if display is None or not answers(display, cookie):
                if display is None and server.poll() is not None:
                    say("the X server ended before it was ready (exit %s); its output:" % server.returncode)
                elif display is None:
                    say("the X server did not come up within %g s; its output:" % args.start_timeout)
                stop(server)
                with open(log_path, errors="replace") as log:
                    sys.stderr.write(log.read())
                return 1
            print("run_in_xvfb: display :%d (%s) ready after %.1f s"
                  % (display, args.screen, time.monotonic() - started), flush=True)
            env = dict(os.environ, DISPLAY=":%d" % display, XAUTHORITY=auth_path)
            result = subprocess.call(command, env=env)
            if server.poll() is not None:
                say("the X server ended during the command (exit %s)" % server.returncode)
                with open(log_path, errors="replace") as log:
                    sys.stderr.write(log.read())
            return result
        finally:
            os.close(ready_read)
            stop(server)


if __name__ == "__main__":
    sys.exit(main())
