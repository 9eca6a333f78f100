"""Reds in the views come from AppStyle: errorText for text, errorColor and
errorTint for marks and fills. A red written where it is drawn is how error
texts fell below 4.5:1 (#F44336 on the status bar, #ef4444 in the firmware
section): one error colour, checked once, reads on every surface.

A red is any colour literal whose hue lies within 15 degrees of pure red, with
some saturation and brightness: "#rgb", "#rrggbb", "#aarrggbb", a red colour
name, or Qt.rgba()/Qt.hsla() with numbers. Comments are left out; strings are
read, since that is where the literals stand.
"""
import colorsys
import pathlib
import re

import _common

NAME = "view-red-colour"
SUMMARY = "a red colour in the views comes from AppStyle (errorText, errorColor, errorTint)"

UNDER = "qml"
SUFFIXES = (".qml", ".js")
HOMES = ("qml/TalvixLinkContent/style/AppStyle.qml",)
ALLOWED = {
    "qml/TalvixLinkContent/components/ColorSelector.qml":
        "the pad colours the unit offers: a pad's own colour, not an error",
    "qml/TalvixLinkContent/views/Device/KalderLogic.js":
        "the table of the unit's pad colours by number",
    "qml/TalvixLinkContent/components/PadConfigPanel.qml":
        "the default pad colour (the unit's red), not an error",
    "qml/TalvixLinkContent/views/StatusBarRules.js":
        "the round-trip bar's status colours, fixed by design; drawn as marks and figures in a tool tip",
    "qml/TalvixLinkContent/components/DeviceRules.js":
        "status dots and pill fills of the device views, fixed by design; their text is chosen for the fill",
    "qml/TalvixLinkContent/components/DAWRules.js":
        "the dot of a missing script, fixed by design; its text is drawn dimmed, not red",
}

HUE_DEGREES = 15
MIN_SATURATION = 0.25
MIN_VALUE = 0.5
RED_NAMES = ("red", "darkred", "crimson", "firebrick", "indianred", "tomato", "orangered", "salmon",
             "lightcoral", "coral")

HEX = re.compile(r"#([0-9a-fA-F]{8}|[0-9a-fA-F]{6}|[0-9a-fA-F]{3})\b")
# Colour names as QML writes them; "Red" with a capital is a label (a pad colour's name).
NAMED = re.compile(r"[\"']\s*(%s)\s*[\"']" % "|".join(RED_NAMES))
NUMBER = r"\s*([0-9.]+(?:\s*/\s*[0-9.]+)?)\s*"
RGBA = re.compile(r"Qt\.rgba\(" + NUMBER + "," + NUMBER + "," + NUMBER + r"[,)]")
HSLA = re.compile(r"Qt\.hsla\(" + NUMBER + "," + NUMBER + "," + NUMBER + r"[,)]")

BYPASS_EXAMPLES = [
    ("qml/TalvixLinkContent/views/Example.qml", 'Text { color: "#F44336"; text: "Failed" }\n'),
    ("qml/TalvixLinkContent/views/Example.qml", "Rectangle { border.color: '#f00' }\n"),
    ("qml/TalvixLinkContent/components/Example.qml", 'Text { color: "#ccfca5a5" }\n'),
    ("qml/TalvixLinkContent/views/Example.qml", 'Text { color: "red" }\n'),
    ("qml/TalvixLinkContent/views/Example.qml", "Rectangle { color: Qt.rgba(1, 0.2, 0.2, 0.25) }\n"),
    ("qml/TalvixLinkContent/views/Example.qml", "Rectangle { color: Qt.rgba(240/255, 60/255, 60/255, 1) }\n"),
    ("qml/TalvixLinkContent/views/Example.qml", "Rectangle { color: Qt.hsla(0.99, 0.8, 0.6, 1) }\n"),
    ("qml/TalvixLinkContent/views/ExampleRules.js", 'const kFailed = "#ff5252"\n'),
]


def strip_comments(text):
    """Blanks out // and /* */ comments, keeping strings (and line numbers)."""
    out = []
    i, n = 0, len(text)
    quote = None
    while i < n:
        c = text[i]
        if quote:
            out.append(c)
            if c == "\\" and i + 1 < n:
                out.append(text[i + 1])
                i += 2
                continue
            if c == quote or c == "\n":
                quote = None
            i += 1
        elif c in "\"'`":
            quote = c
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _number(text):
    parts = [p.strip() for p in text.split("/")]
    try:
        value = float(parts[0])
        for p in parts[1:]:
            value /= float(p)
        return value
    except (ValueError, ZeroDivisionError):
        return None


def is_red(r, g, b):
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    degrees = h * 360
    return s >= MIN_SATURATION and v >= MIN_VALUE and (degrees <= HUE_DEGREES or degrees >= 360 - HUE_DEGREES)


def _hex_is_red(digits):
    if len(digits) == 3:
        digits = "".join(d * 2 for d in digits)
    if len(digits) == 8:
        digits = digits[2:]
    r, g, b = (int(digits[i:i + 2], 16) / 255 for i in (0, 2, 4))
    return is_red(r, g, b)


def reds(line):
    """The red literals of one line of code."""
    found = [m.group(0) for m in HEX.finditer(line) if _hex_is_red(m.group(1))]
    found += [m.group(1) for m in NAMED.finditer(line)]
    for m in RGBA.finditer(line):
        values = [_number(v) for v in m.groups()]
        if None not in values and is_red(*values):
            found.append(m.group(0))
    for m in HSLA.finditer(line):
        values = [_number(v) for v in m.groups()]
        if None not in values:
            r, g, b = colorsys.hls_to_rgb(values[0], values[2], values[1])
            if is_red(r, g, b):
                found.append(m.group(0))
    return found


def check(root):
    findings = []
    base = pathlib.Path(root) / UNDER
    if not base.is_dir():
        return findings
    for path in sorted(base.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        code = strip_comments(path.read_text(encoding="utf-8", errors="replace"))
        for number, line in enumerate(code.splitlines(), 1):
            if not reds(line):
                continue
            where = f"{rel}:{number}"
            if rel in HOMES:
                findings.append(_common.Finding(_common.HOME, where, line.strip()))
            elif rel in ALLOWED:
                findings.append(_common.Finding(_common.ALLOWED, where, f"{line.strip()}  -- {ALLOWED[rel]}"))
            else:
                findings.append(_common.Finding(_common.BYPASS, where, line.strip()))
    return findings
