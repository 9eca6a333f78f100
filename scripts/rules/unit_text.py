"""Texts the unit stores take their widths and limits from one home.

What the unit holds of a pad, setlist or track text (ASCII only, cut to its
record) is decided in src/device/kalder/UnitText. A record that encodes or
decodes its text field with a width of its own, a length limit written as a
number beside a record, or a QML name editor with a literal maximumLength
would count another way than the unit does, and its editor would no longer
show what the unit holds."""
NAME = "unit-text"
SUMMARY = "widths and limits of the unit's texts come from device/kalder/UnitText"
HOMES = ("src/device/kalder/UnitText.",)
# The unit's records and what writes them live in the device and config layers; the editors in the views.
UNDER = ("src/device", "src/config", "qml")

CXX = r"\b(?:encodeFixedText|decodeFixedText) \( [^;{}]*, \d+ \)|\b\w*(?:Name|Key)(?:Length|Bytes|Limit) (?:= |\{ )\d"
QML = r"\bmaximumLength : \d"

BYPASS_EXAMPLES = [
    ("src/device/kalder/KalderTrack.cpp",
     "QByteArray KalderTrack::toBinary() const\n{\n    return RecordCodec::encodeFixedText(m_name,\n"
     "                                        21);\n}\n"),
    ("src/device/kalder/KalderSetlist.h", "    static constexpr int MaxNameLength = 12;\n"),
    ("src/device/kalder/KalderButton.cpp", "constexpr int NameBytes { 6 };\n"),
    ("src/device/kalder/KalderWritePlan.h", "inline constexpr int kPadNameLength = 6;\n"),
    ("qml/TalvixLinkContent/views/Device/SetlistEditor.qml", "    TextInput {\n        maximumLength:\n 11\n    }\n"),
]


def find(code):
    return code.find(QML if code.rel.startswith("qml/") else CXX)
