"""A file is written whole, replaced or copied only by files/ReplaceFile.

Qt 6.4's QSaveFile::commit() renames its temporary file over the old one even
when its final flush failed (a full disk): the old file is gone and the new one
cut. ReplaceFile flushes, syncs and checks the size before the rename, and
otherwise leaves the old file as it was. Everything else that replaces a file
(QSaveFile, an open for writing that truncates, a rename or copy that goes
over an existing file, a QFile::copy whose last bytes nobody checks, C and C++
streams) is a bypass. A new file opened with NewOnly or Append is no
replacement and passes."""
import _common

NAME = "replace_file"
SUMMARY = "files are replaced whole or not at all only through files/ReplaceFile"

HOMES = ["src/files/ReplaceFile."]

PATTERN = "|".join([
    r"\bQSaveFile\b",
    r"\bTruncate\b",
    # QFile::open truncates an existing file unless told to make a new one or append.
    r"^(?!.*\b(NewOnly|Append)\b).*\bopen\s*\(.*\bWriteOnly\b",
    r"\bstd::filesystem::(rename|copy|copy_file)\b",
    r"(?<![\w.>])::rename\s*\(",
    r"\brenameat2?\s*\(",
    r"\bQFile::copy\s*\(",
    r"\bfopen\s*\(",
    r"\bofstream\b",
])

ALLOWED = {
    "src/platform/sysinfo/SysCtl.cpp": "reads a /proc file (mode \"r\"); it writes nothing",
}

ROUTED_PATTERN = r"\bReplaceFile::(write|copy|canWrite)\s*\("

BYPASS_EXAMPLES = [
    ("src/app/shell/Example.cpp", "QSaveFile file(path);\nfile.commit();\n"),
    ("src/update/Example.cpp", "file.open(QIODevice::WriteOnly | QIODevice::Truncate);\n"),
    ("src/device/kalder/Example.cpp", "QFile out(path);\nout.open(QIODevice::WriteOnly);\n"),
    ("src/daw/Example.cpp", "std::filesystem::rename(partial, target, error);\n"),
    ("src/daw/Other.cpp", "if (!QFile::copy(found, target))\n    return;\n"),
    ("src/bridge/Example.cpp", "::rename(from, to);\n"),
    ("src/config/Example.cpp", "std::ofstream out(path);\n"),
]


def check(root):
    return _common.scan_with_routes(root, PATTERN, HOMES, ALLOWED, ROUTED_PATTERN)
