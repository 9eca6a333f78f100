"""A unit's nickname reaches the settings store, and comes back from it, only
through NicknameText::clean (bounded length, no control characters)."""
import pathlib

import _common

NAME = "nickname-text"
SUMMARY = "nicknames are stored and read through NicknameText::clean"

HOMES = ["src/device/service/NicknameText."]

# A settings read or write whose key names a nickname.
PATTERN = r"\b(setValue|value)\s*\(\s*(KEY_NICKNAME|nicknameKey\s*\()"

# A site that cleans on the line itself follows the rule.
CLEANED_MARKS = ("NicknameText::clean(", "cleaned.text")

# (path, line as written) -> reason
ALLOWED_LINES = {
    ("src/device/service/DeviceManagementService.cpp",
     "settings.setValue(KEY_NICKNAME, it.value());"):
        "writes the nickname map back, which holds only cleaned text",
}

BYPASS_EXAMPLES = [
    ("src/device/service/Extra.cpp",
     "void f(QSettings& s, const QString& n) { s.setValue(KEY_NICKNAME, n); }\n"),
    ("src/app/shell/Extra.cpp",
     "QString g(const QString& serial) { return QSettings().value(nicknameKey(serial)).toString(); }\n"),
]


def check(root):
    findings = []
    for finding in _common.scan(pathlib.Path(root), PATTERN, HOMES, {}):
        if finding.kind != _common.BYPASS:
            findings.append(finding)
            continue
        path = finding.where.rsplit(":", 1)[0]
        if any(mark in finding.text for mark in CLEANED_MARKS):
            findings.append(_common.Finding(_common.HOME, finding.where, finding.text))
        elif (path, finding.text) in ALLOWED_LINES:
            findings.append(_common.Finding(_common.ALLOWED, finding.where,
                                            f"{finding.text}  -- {ALLOWED_LINES[(path, finding.text)]}"))
        else:
            findings.append(finding)
    return findings
