"""A file is written whole only by files/ReplaceFile, which checks that its
bytes reached the disk before the old file goes. QFile::open with WriteOnly
(without Append, NewOnly or ReadOnly) or Truncate empties the old file first;
the linker sees one QFile::open for reading and writing alike, so the mode is
read here, across lines. The other ways to replace a file are bans of a call
(scripts/rules/bans.py, replace-file)."""
import re

NAME = "truncating-open"
SUMMARY = "a file is written whole only through ReplaceFile::write (src/files/ReplaceFile.h)"
HOMES = ("src/files/",)
UNDER = ("src",)

MODE = re.compile(r"\b(?:WriteOnly|Truncate)\b")
# A mode that keeps what the file holds, or a stream on bytes in memory.
KEEPS = re.compile(r"\b(?:Append|NewOnly|ReadOnly|ReadWrite)\b|\b(?:QDataStream|QTextStream|QBuffer)\b")

BYPASS_EXAMPLES = [
    ("src/update/Example.cpp", "file.open(QIODevice::WriteOnly | QIODevice::Truncate);\n"),
    ("src/device/kalder/Example.cpp", "QFile out(path);\nout.open(\n    QIODevice::WriteOnly);\n"),
    ("src/daw/Example.inc", "constexpr auto kMode = QIODevice::WriteOnly;\nfile.open(kMode);\n"),
]

CLEAN_EXAMPLES = [
    ("src/bridge/manager/Bytes.cpp", "QDataStream stream(&bytes, QIODevice::WriteOnly);\n"),
    ("src/app/logging/Append.cpp", "if (!file.open(QIODevice::WriteOnly\n        | QIODevice::Append)) {\n}\n"),
    ("src/app/settings/New.cpp", "file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly);\n"),
    ("src/update/Read.cpp", 'file.open(QIODevice::ReadOnly); log("WriteOnly;");\n'),
]


def find(code):
    out = []
    for m in MODE.finditer(code.skeleton):
        statement = code.statement(m.start(), m.end())
        if not KEEPS.search(statement):
            out.append((code.line(m.start()), statement))
    return out
