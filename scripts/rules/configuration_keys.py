"""The configuration's keys are named once: ConfigurationKeys.

A key counts where it is used as a key: looked up, inserted, removed or
compared (value("theme"), obj["theme"], { "theme", x }, key == "theme"),
with or without QStringLiteral / QLatin1String around it. The same word in a
message or under another name ("ui/theme") is no key of the unit's."""
NAME = "configuration-keys"
SUMMARY = "the configuration record's and PARAMETERS reply's keys are spelled in ConfigurationKeys only"
HOMES = ("src/device/kalder/ConfigurationKeys.h",)
# The views name a setting by the manager's property, not by the unit's key.
UNDER = ("src",)

KEYS = ("theme", "brightness", "altDisplay", "kalmode", "kalMode", "midiInActive", "showTrackNumber",
        "errorOnDuplicate", "bankIndex", "bankLock", "bankLockNumber", "loopCreate", "loopOnBeat")
_KEY = (r"(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString|QStringView|QByteArray|QAnyStringView)"
        r" \( )?(?:u8|u|L)?[\"'](?:" + "|".join(KEYS) + r")[\"'](?: \))?(?: _s| _L1)?")
_BEFORE = r"(?:\b(?:value|contains|insert|remove|take|find|constFind|setValue|object|operator\[\]|at|count)" \
          r" \( |\[ |\{ |[=!]= |, )"
PATTERN = _BEFORE + _KEY + r"|" + _KEY + r" (?:[=!]=|\]|,|:)"

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", 'const QVariantMap values { { "bankLockNumber", 3 } };\n'),
    ("src/device/kalder/Plan.cpp", 'const bool beat = c.value(\n    QStringLiteral("loopOnBeat")).toBool();\n'),
    ("src/config/Reader.cpp", 'if (key == QLatin1String("kalMode"))\n'),
    ("src/config/Json.cpp", 'object[u"theme"_s] = 2;\n'),
    ("src/config/Other.inc", 'map.insert(QStringLiteral("brightness"), level);\n'),
    ("src/config/Wrapped.cpp", 'const int t = config\n    [QLatin1String(\n        "theme")].toInt();\n'),
]

# The same words where they are no key of the unit's.
CLEAN_EXAMPLES = [
    ("src/config/Log.cpp", 'void f() { qCInfo(lc) << "theme" << QStringLiteral("brightness"); }\n'),
    ("src/app/shell/Ui.cpp", 'const QString t = settings.value(QStringLiteral("ui/theme")).toString();\n'),
    ("src/config/Text.cpp", 'const QString label = tr("theme");\n'),
]


def find(code):
    return code.find(PATTERN)
