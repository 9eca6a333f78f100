"""Which pads a write reaches has one home: KalderWritePlan::isWrittenPad."""
NAME = "written-pads"
SUMMARY = "which pads reach the unit is decided by KalderWritePlan::isWrittenPad only"
HOMES = ("src/device/kalder/KalderWritePlan.h",)
PATTERN = r"\bk(?:First|Last)WrittenPosition\b|% (?:\w+ :: )*(?:kButtonsPerBank|ButtonsPerBank|kPositionsPerBank)\b"

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", "bool written(int i) { return i % 9 >= kFirstWrittenPosition; }\n"),
    ("src/config/Other.cpp", "const int position = index\n    % KalderButton::ButtonsPerBank;\n"),
]


def find(code):
    return code.find(PATTERN)
