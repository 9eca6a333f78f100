"""The unit's limits of setlists and tracks have one home each."""
import _common

NAME = "unit-limits"
SUMMARY = "the limits of 8 setlists and 120 tracks are SetlistDatabase::MaxSetlists and KalderSetlist::MaxTracks"

HOMES = ("src/device/kalder/SetlistDatabase.h", "src/device/kalder/KalderSetlist.h")
ALLOWED = {}
PATTERN = r"\bk?Max(Setlists|Tracks|SetlistEntries)\w*\s*=\s*\d+"

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", "constexpr int kMaxSetlists = 8;\n"),
    ("src/device/kalder/Plan.h", "inline constexpr int kMaxTracksPerSetlist = 120;\n"),
    ("src/bridge/Bridge.h", "static constexpr int kMaxSetlistEntries = 120;\n"),
]


def check(root):
    return _common.scan(root, PATTERN, HOMES, ALLOWED)
