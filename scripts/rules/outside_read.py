"""An outside file is read whole only through BoundedRead, within a bound.

readAll() on a file (or a text stream on one), an XML reader or a text stream
handed a device, a whole-file map() and C file reads take a file of any size
into memory. BoundedRead::readFile refuses one over its bound before reading
it and stays bounded while reading (a file that grows, a pipe).
"""
import _common
from _allowed_lines import reclassify

NAME = "outside_read"
SUMMARY = "outside files are read whole only through BoundedRead (src/files/), within a bound"

PATTERN = (
    r"\breadAll\s*\(\s*\)"                        # QIODevice::readAll, QTextStream::readAll
    r"|\b(QTextStream|QXmlStreamReader|QDataStream)\s*\w*\s*[({]\s*&"  # a stream on a device
    r"|\.setDevice\s*\("                          # ... or given one later
    r"|\bmap\s*\(\s*0\s*,"                        # QFile::map of the whole file
    r"|\b(std::)?f(open|read)\s*\(|\bstd::ifstream\b"
)

HOMES = ["src/files/"]

# (path, text within the line, reason): only such lines of that file are allowed.
ALLOWED = [
    ("src/update/VerifiedDownloader.cpp", "m_downloadedData = reply->readAll();",
     "a network reply: ReplyGuard cuts its body at kMaxPackageBytes and its time while it arrives"),
    ("src/update/SignedUrlResolver.cpp", "const QByteArray body = reply->readAll();",
     "the signer's reply: ReplyGuard cuts it at kMaxSignerReplyBytes while it arrives"),
    ("src/update/SignedUrlResolver.cpp", "const QByteArray bytes = data->readAll();",
     "a fetched document: ReplyGuard cuts it at kMaxDocumentBytes while it arrives"),
    ("src/platform/sysinfo/SysCtl.cpp", "FILE* f = std::fopen(path.c_str(), \"\");",
     "stand-in of sysctl: the system's own /proc/cpuinfo, read a line at a time into a fixed buffer"),
    ("src/bridge/manager/SavedMarkerLists.cpp", "QDataStream stream(&bytes, QIODevice::WriteOnly);",
     "writes into a byte array in memory; no file is read"),
]

BYPASS_EXAMPLES = [
    ("src/bridge/logic_cubase/Reader.cpp", "QByteArray load(QFile& f) { return f.readAll(); }\n"),
    ("src/daw/Notes.cpp", "QTextStream in(&file);\nconst QString all = in.readAll();\n"),
    ("src/update/Feed.cpp", "QXmlStreamReader xml(&file);\n"),
    ("src/update/Feed2.cpp", "QXmlStreamReader xml;\nxml.setDevice(&file);\n"),
    ("src/update/firmware/Mapped.cpp", "uchar* p = file.map(0, file.size());\n"),
    ("src/app/Raw.cpp", "FILE* f = fopen(path, \"rb\");\n"),
    # An allowed file's other reads are still caught.
    ("src/update/SignedUrlResolver.cpp", "const QByteArray cached = cacheFile.readAll();\n"),
]


def check(root):
    return reclassify(_common.scan(root, PATTERN, HOMES, {}), ALLOWED)
