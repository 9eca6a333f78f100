"""The unit's limits of setlists and tracks have one home each."""
NAME = "unit-limits"
SUMMARY = "the limits of 8 setlists and 120 tracks are SetlistDatabase::MaxSetlists and KalderSetlist::MaxTracks"
HOMES = ("src/device/kalder/SetlistDatabase.h", "src/device/kalder/KalderSetlist.h")
PATTERN = r"\bk?Max(?:Setlists|Tracks|SetlistEntries)\w* (?:= |\{ |\( )\d"

BYPASS_EXAMPLES = [
    ("src/config/Example.cpp", "constexpr int kMaxSetlists = 8;\n"),
    ("src/device/kalder/Plan.h", "inline constexpr int kMaxTracksPerSetlist\n    = 120;\n"),
    ("src/bridge/Bridge.h", "static constexpr int kMaxSetlistEntries { 120 };\n"),
]


def find(code):
    return code.find(PATTERN)
