#!/usr/bin/env python3
"""A stand-in for dfu-util, told what to do by the JSON plan named in FAKE_DFU_UTIL_PLAN.

Plan keys (all optional):
  record    file that receives {"args": [...]} of this run (appended, one JSON line per run)
  keep      file that receives a copy of the file given with -D
  output    list of chunks (latin-1 text) written to standard output, each flushed on its own;
            without it, the transcript of a complete dfu-util 0.11 run for the arguments
  pauseMs   pause between output chunks
  stderr    text written to standard error
  upload    file whose bytes are written to the file given with -U
  finally   "exit" (default), "hang" (sleep until killed), "repeat" (write the last output
            chunk again every pauseMs, 10 by default, until killed) or "signal"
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


BAR_WIDTH = 25


def bar(phase, done, total):
    total = max(total, 1)
    filled = BAR_WIDTH * done // total
    text = "\r%s\t[%s] %3d%% %12d bytes" % (
        phase, "=" * filled + " " * (BAR_WIDTH - filled), 100 * done // total, done)
    if filled == BAR_WIDTH:
        text += "\n%s done.\n" % phase
    return text


def element_sizes(path):
    """The element sizes of a DfuSe file, or None for a raw image."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"DfuSe"):
        return None
    sizes = []
    offset = 11
    for _ in range(data[10]):
        count = int.from_bytes(data[offset + 270:offset + 274], "little")
        offset += 274
        for _ in range(count):
            size = int.from_bytes(data[offset + 4:offset + 8], "little")
            sizes.append(size)
            offset += 8 + size
    return sizes


def element(size):
    return [bar("Erase   ", 0, size), bar("Erase   ", size, size),
            bar("Download", 0, size), bar("Download", size // 2, size), bar("Download", size, size)]


def transcript(args):
    """What dfu-util 0.11 writes to standard output for a run that succeeds."""
    chunks = ["Opening DFU capable USB device...\n", "Determining device status: state = dfuIDLE\n"]
    download = option(args, "-D")
    upload = option(args, "-U")
    if download:
        sizes = element_sizes(download)
        if sizes is None:
            size = os.path.getsize(download)
            chunks.append("Downloading element to address = %s, size = %d\n"
                          % (option(args, "-s") or "", size))
            chunks += element(size)
            chunks.append("File downloaded successfully\n")
        else:
            for i, size in enumerate(sizes):
                chunks.append("Parsing element %d, address = 0x08000000, size = %d\n" % (i + 1, size))
                chunks += element(size)
            chunks.append("Done parsing DfuSe file\n")
        if ":leave" in (option(args, "-s") or ""):
            chunks.append("Submitting leave request...\n")
    elif upload:
        chunks += [bar("Upload", 0, 1), bar("Upload", 1, 1)]
    return chunks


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
    chunks = plan["output"] if "output" in plan else transcript(args)
    for chunk in chunks:
        sys.stdout.buffer.write(chunk.encode("latin-1"))
        sys.stdout.flush()
        if plan.get("pauseMs"):
            time.sleep(plan["pauseMs"] / 1000.0)
    end = plan.get("finally", "exit")
    if end == "repeat":
        while chunks:
            time.sleep(plan.get("pauseMs", 10) / 1000.0)
            sys.stdout.buffer.write(chunks[-1].encode("latin-1"))
            sys.stdout.flush()
    if end == "hang":
        while True:
            time.sleep(60)
    if end == "signal":
        os.kill(os.getpid(), plan.get("signal", signal.SIGKILL))
        time.sleep(60)
    return plan.get("exitCode", 0)


if __name__ == "__main__":
    sys.exit(main())
