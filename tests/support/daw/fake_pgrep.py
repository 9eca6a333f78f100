#!/usr/bin/env python3
"""A stand-in for pgrep, told what to do by the JSON control file named in FAKE_PGREP_CONTROL.

Control keys (all optional):
  processes  names of the processes that "run"; a pattern matches one as pgrep's
             extended expression does, searched in the name ignoring case ("-i")
  hang       DAW patterns whose run sleeps until it is killed
  exitCodes  {DAW pattern: code}: that pattern's run exits with the code (a pgrep error)
  flood      {DAW pattern: bytes}: that pattern's run writes that many bytes on each of
             its outputs, then exits 0 (found)

hang and exitCodes name a DAW's pattern without the "^" that anchors it at the name's start.
  record     file that receives one JSON line {"args": [...]} per run, written first

Arguments other than exactly "-i", "-l", PATTERN are refused with exit code 2, as
pgrep refuses options it does not know.
"""
import json
import os
import re
import sys
import time


def main():
    with open(os.environ["FAKE_PGREP_CONTROL"], encoding="utf-8") as f:
        control = json.load(f)
    args = sys.argv[1:]
    if control.get("record"):
        with open(control["record"], "a", encoding="utf-8") as f:
            f.write(json.dumps({"args": args}) + "\n")
    if len(args) != 3 or args[0] != "-i" or args[1] != "-l" or args[2].startswith("-"):
        sys.stderr.write("pgrep: unexpected arguments %r\n" % (args,))
        return 2
    pattern = args[2]
    daw = pattern[1:] if pattern.startswith("^") else pattern
    if daw in control.get("hang", []):
        while True:
            time.sleep(1)
    flood = control.get("flood", {})
    if daw in flood:
        chunk = b"1000 " + b"x" * 65530 + b"\n"
        left = int(flood[daw])
        while left > 0:
            piece = chunk[:left]
            sys.stdout.buffer.write(piece)
            sys.stderr.buffer.write(piece)
            left -= len(piece)
        sys.stdout.buffer.flush()
        return 0
    codes = control.get("exitCodes", {})
    if daw in codes:
        return int(codes[daw])
    try:
        expression = re.compile(pattern, re.IGNORECASE)
    except re.error:
        return 2
    found = False
    for pid, name in enumerate(control.get("processes", []), start=1000):
        if expression.search(name):
            print("%d %s" % (pid, name))
            found = True
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
