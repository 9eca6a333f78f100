#!/usr/bin/env python3
"""Writes KFW firmware containers: a big-endian 32-bit manifest length, the manifest, the payload.

  write_kfw.py OUT --manifest TEXT [--length N] [--payload-file FILE]
  write_kfw.py --batch SPECS.json    (a list of {"out", "manifest", "payloadFile", "length"})

"length" replaces the length field (for broken files, up to 0xFFFFFFFF).
"""
import argparse
import json
import struct


def write(out, manifest, payload_file=None, length=None):
    data = manifest.encode("utf-8")
    payload = b""
    if payload_file:
        with open(payload_file, "rb") as f:
            payload = f.read()
    field = len(data) if length is None else length
    with open(out, "wb") as f:
        f.write(struct.pack(">I", field & 0xFFFFFFFF))
        f.write(data)
        f.write(payload)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out", nargs="?")
    parser.add_argument("--manifest", default="{}")
    parser.add_argument("--length", type=lambda v: int(v, 0))
    parser.add_argument("--payload-file")
    parser.add_argument("--batch")
    a = parser.parse_args()
    if a.batch:
        with open(a.batch, encoding="utf-8") as f:
            for spec in json.load(f):
                write(spec["out"], spec["manifest"], spec.get("payloadFile"), spec.get("length"))
    else:
        write(a.out, a.manifest, a.payload_file, a.length)


if __name__ == "__main__":
    main()
