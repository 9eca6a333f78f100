"""The configuration's keys are named once: ConfigurationKeys."""
import _common

NAME = "configuration-keys"
SUMMARY = "the configuration record's and PARAMETERS reply's keys are spelled in ConfigurationKeys only"

HOMES = ("src/device/kalder/ConfigurationKeys.h",)
ALLOWED = {}
KEYS = ("theme", "brightness", "altDisplay", "kalmode", "kalMode", "midiInActive", "showTrackNumber",
        "errorOnDuplicate", "bankIndex", "bankLock", "bankLockNumber", "loopCreate", "loopOnBeat")
# The key as a string literal of its own: code, not the words of a comment or a message.
PATTERN = r'"(' + "|".join(KEYS) + r')"'

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", 'const QVariantMap values { { "bankLockNumber", 3 } };\n'),
    ("src/device/kalder/Plan.cpp", 'const bool beat = c.value(QStringLiteral("loopOnBeat")).toBool();\n'),
    ("src/config/Reader.cpp", 'if (key == QLatin1String("kalMode"))\n'),
]


def check(root):
    return _common.scan(root, PATTERN, HOMES, ALLOWED, keep_strings=True)
