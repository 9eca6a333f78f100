"""Which pads a write reaches has one home: KalderWritePlan::isWrittenPad."""
import _common

NAME = "written-pads"
SUMMARY = "which pads reach the unit is decided by KalderWritePlan::isWrittenPad only"

HOMES = ("src/device/kalder/KalderWritePlan.h",)
ALLOWED = {
    "src/device/kalder/KalderButton.h": "a pad's bank and position, not which pads are written",
    "src/device/kalder/UnitText.cpp": "a pad's label names its position; which pads are written comes from isWrittenPad",
}
PATTERN = r"k(First|Last)WrittenPosition|%\s*(\w+::)?(kButtonsPerBank|ButtonsPerBank|kPositionsPerBank)\b"

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", "bool written(int i) { return i % 9 >= kFirstWrittenPosition; }\n"),
    ("src/config/Other.cpp", "const int position = index % KalderButton::ButtonsPerBank;\n"),
]


def check(root):
    return _common.scan(root, PATTERN, HOMES, ALLOWED)
