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
import re

NAME = "view-red-colour"
SUMMARY = "a red colour in the views comes from AppStyle (errorText, errorColor, errorTint)"
UNDER = ("qml",)
HOMES = ("qml/TalvixLinkContent/style/AppStyle.qml",)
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
    ("qml/TalvixLinkContent/views/Wrapped.qml", "Rectangle {\n    color: Qt.rgba(1,\n        0.2, 0.2, 1)\n}\n"),
    ("qml/TalvixLinkContent/views/Template.js", "const kTip = `failed`; const kBad = 'crimson'\n"),
]

CLEAN_EXAMPLES = [
    ("qml/TalvixLinkContent/views/Ok.qml",
     'Text { color: AppStyle.errorText; text: "Red" } // "#ff0000" in a comment\nRectangle { color: "#22c55e" }\n'),
]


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


def find(code):
    """Each line of the views' code (strings read, comments left out) that holds a red."""
    out = {}
    for t in code.code:
        if t.kind == "str" and reds(t.text):
            out.setdefault(t.line, t.text)
    for m in re.finditer(r"Qt \. (?:rgba|hsla) \( [^()]*\)", code.text):
        literal = m.group(0).replace(" ", "")
        if reds(literal):
            out.setdefault(code.line(m.start()), literal)
    return sorted(out.items())
