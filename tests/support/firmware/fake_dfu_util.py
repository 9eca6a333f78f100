#!/usr/bin/env python3
"""A stand-in for dfu-util, told what to do by the JSON plan named in FAKE_DFU_UTIL_PLAN.

Plan keys (all optional):
  record    file that receives {"args": [...]} of this run (appended, one JSON line per run)
  keep      file that receives a copy of the file given with -D
  output    list of chunks (latin-1 text) written to standard output, each flushed on its own
  pauseMs   pause between output chunks
  stderr    text written to standard error
  upload    file whose bytes are written to the file given with -U
  finally   "exit" (default), "hang" (sleep until killed) or "signal"
  exitCode  exit status for "exit"
  signal    signal number for "signal"
  perRun    list of plans whose keys replace the ones above for the first, second, ... run
"""
import json
import os
import signal
import sys
import time


def option(args, name):
    if name in args:
        i = args.index(name)
        if i + 1 < len(args):
            return args[i + 1]
    return None


def copy(source, target):
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data)


def main():
    with open(os.environ["FAKE_DFU_UTIL_PLAN"], encoding="utf-8") as f:
        plan = json.load(f)
    args = sys.argv[1:]
    if "record" in plan and plan.get("perRun"):
        run = 0
        if os.path.exists(plan["record"]):
            with open(plan["record"], encoding="utf-8") as f:
                run = sum(1 for line in f if line.strip())
        if run < len(plan["perRun"]):
            plan.update(plan["perRun"][run])
    if "record" in plan:
        with open(plan["record"], "a", encoding="utf-8") as f:
            f.write(json.dumps({"args": args}) + "\n")
    download = option(args, "-D")
    if download and "keep" in plan:
        copy(download, plan["keep"])
    upload = option(args, "-U")
    if upload and "upload" in plan:
        # dfu-util refuses to upload over an existing file.
        if os.path.exists(upload):
            sys.stderr.write("Cannot open file %s for writing\n" % upload)
            return 74
        copy(plan["upload"], upload)
    if plan.get("stderr"):
        sys.stderr.write(plan["stderr"])
        sys.stderr.flush()
    for chunk in plan.get("output", []):
        sys.stdout.buffer.write(chunk.encode("latin-1"))
        sys.stdout.flush()
        if plan.get("pauseMs"):
            time.sleep(plan["pauseMs"] / 1000.0)
    end = plan.get("finally", "exit")
    if end == "hang":
        while True:
            time.sleep(60)
    if end == "signal":
        os.kill(os.getpid(), plan.get("signal", signal.SIGKILL))
        time.sleep(60)
    return plan.get("exitCode", 0)


if __name__ == "__main__":
    sys.exit(main())
