"""A unit's nickname reaches the settings store, and comes back from it, only
through NicknameText::clean (bounded length, no control characters)."""
import re

NAME = "nickname-text"
SUMMARY = "nicknames are stored and read through NicknameText::clean"
HOMES = ("src/device/service/NicknameText.",)

# A settings read or write whose key names a nickname, up to the end of its statement.
PATTERN = re.compile(r"\b(?:setValue|value) \( (?:KEY_NICKNAME|nicknameKey \()")
CLEANED = re.compile(r"\bNicknameText :: clean \(|\bcleaned \. text\b")

BYPASS_EXAMPLES = [
    ("src/device/service/Extra.cpp",
     "void f(QSettings& s, const QString& n) { s.setValue(KEY_NICKNAME, n); }\n"),
    ("src/app/shell/Extra.cpp",
     "QString g(const QString& serial)\n{\n    return QSettings().value(\n        nicknameKey(serial)).toString();\n}\n"),
]

CLEAN_EXAMPLES = [
    ("src/device/service/Clean.cpp",
     "QString g(const QString& serial)\n{\n    return NicknameText::clean(\n"
     "        QSettings().value(nicknameKey(serial)).toString()).text;\n}\n"),
]


def find(code):
    out = []
    for m in PATTERN.finditer(code.skeleton):
        # The whole statement the read or write stands in: cleaned there, or not at all.
        statement = code.statement(m.start(), m.end())
        if not CLEANED.search(statement):
            out.append((code.line(m.start()), statement))
    return out
