"""Texts the unit stores take their widths and limits from one home.

What the unit holds of a pad, setlist or track text (ASCII only, cut to its
record) is decided in src/device/kalder/UnitText. A record that encodes or
decodes its text field with a width of its own, a length limit written as a
number beside a record, or a QML name editor with a literal maximumLength
would count another way than the unit does, and its editor would no longer
show what the unit holds.
"""
import re

import _common

NAME = "unit-text"
SUMMARY = "widths and limits of the unit's texts come from device/kalder/UnitText"

HOMES = ("src/device/kalder/UnitText.",)
# (path -> reason) for sites that may use a number of their own.
ALLOWED = {}
# QML text fields whose text the unit never stores (path -> reason).
ALLOWED_QML = {}

CXX_PATTERN = (r"(encodeFixedText|decodeFixedText)\s*\([^;]*,\s*\d+\s*\)"
               r"|\b\w*(Name|Key)(Length|Bytes|Limit)\s*=\s*\d")
QML_PATTERN = re.compile(r"\bmaximumLength\s*:\s*\d")


def check(root):
    # The unit's records and what writes them live in the device and config layers.
    findings = []
    for under in ("src/device", "src/config"):
        if (root / under).is_dir():
            findings += _common.scan(root, CXX_PATTERN, HOMES, ALLOWED, under=under)
    base = root / "qml"
    if base.is_dir():
        for path in sorted(base.rglob("*.qml")):
            rel = path.relative_to(root).as_posix()
            code = _common.strip_comments(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.splitlines(), 1):
                if not QML_PATTERN.search(line):
                    continue
                where = f"{rel}:{number}"
                if rel in ALLOWED_QML:
                    findings.append(_common.Finding(_common.ALLOWED, where,
                                                    f"{line.strip()}  -- {ALLOWED_QML[rel]}"))
                else:
                    findings.append(_common.Finding(_common.BYPASS, where, line.strip()))
    # The home and the sites that take from it, so --sites lists every one.
    homes = re.compile(r"UnitText::(k\w+|held|limit|recordBytes)\b|\bUnitNameHint\b")
    for path in list(_common.sources(root)) + (sorted(base.rglob("*.qml")) if base.is_dir() else []):
        rel = path.relative_to(root).as_posix()
        if any(rel.startswith(h) for h in HOMES):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            if homes.search(line):
                findings.append(_common.Finding(_common.HOME, f"{rel}:{number}", line.strip()))
    return findings


BYPASS_EXAMPLES = [
    ("src/device/kalder/KalderTrack.cpp",
     "QByteArray KalderTrack::toBinary() const { return RecordCodec::encodeFixedText(m_name, 21); }\n"),
    ("src/device/kalder/KalderSetlist.h", "    static constexpr int MaxNameLength = 12;\n"),
    ("src/device/kalder/KalderButton.cpp", "constexpr int NameBytes = 6;\n"),
    ("src/device/kalder/KalderWritePlan.h", "inline constexpr int kPadNameLength = 6;\n"),
    ("qml/TalvixLinkContent/views/Device/SetlistEditor.qml", "    TextInput {\n        maximumLength: 11\n    }\n"),
]
