.pragma library

// The pad functions each mode offers, their stored ButtonModeEvent values and
// their short names. Built once when the library loads; every pad panel shares it.

var ALL = "All"
var NONE = "None"
var ABLETON_FAMILY = ["Ableton", "Bitwig"]
var LOGIC_FAMILY = ["Logic Pro", "Cubase"]
var LOOP_MODES = ["Ableton", "Bitwig", "Reaper"]
var LONG_ONLY = true

// A press that sends its own MIDI message is stored with this value.
var MIDI_NOTE_EVENT = 63
var MIDI_VALUE_MAX = 127
var LOOP_LENGTH_MIN = 1
var CHANNEL_COUNT = 16
var NOTES_PER_OCTAVE = 12

function row(name, value, modes, longOnly) {
    return { name: name, value: value, modes: modes, longOnly: longOnly === LONG_ONLY }
}

// Dropdown rows, in the order they are offered.
var catalogue = [
    row("None", 0, [ALL]),
    row("BANK NEXT", 1, [NONE]),
    row("BANK PREV", 2, [NONE]),
    row("BANK LOCK", 3, [NONE]),
    row("PLAY KALDER MARKER", 4, ABLETON_FAMILY),
    row("PLAY (TRANSPORT)", 5, ABLETON_FAMILY),
    row("PAUSE", 6, ABLETON_FAMILY),
    row("STOP", 7, ABLETON_FAMILY),
    row("PREV KALDER MARKER", 8, ABLETON_FAMILY),
    row("PREV ABLETON MARKER", 9, ABLETON_FAMILY),
    row("FAST-REWIND", 10, ABLETON_FAMILY, LONG_ONLY),
    row("RESTART MARKER", 12, ABLETON_FAMILY),
    row("NEXT KALDER MARKER", 13, ABLETON_FAMILY),
    row("NEXT ABLETON MARKER", 14, ABLETON_FAMILY),
    row("FAST-FORWARD", 15, ABLETON_FAMILY, LONG_ONLY),
    row("PLAY KALDER MARKER", 17, ["Pro Tools"]),
    row("PLAY (TRANSPORT)", 18, ["Pro Tools"]),
    row("PAUSE", 19, ["Pro Tools"]),
    row("PREV KALDER MARKER", 20, ["Pro Tools"]),
    row("PREV PROTOOLS MARKER", 21, ["Pro Tools"]),
    row("FAST-REWIND", 22, ["Pro Tools"], LONG_ONLY),
    row("RESTART TRACK", 24, ["Pro Tools"]),
    row("NEXT KALDER MARKER", 25, ["Pro Tools"]),
    row("NEXT PROTOOLS MARKER", 26, ["Pro Tools"]),
    row("FAST-FORWARD", 27, ["Pro Tools"], LONG_ONLY),
    row("PLAY KALDER MARKER", 29, LOGIC_FAMILY),
    row("PLAY (TRANSPORT)", 30, LOGIC_FAMILY),
    row("PAUSE", 31, LOGIC_FAMILY),
    row("PREV KALDER MARKER", 32, LOGIC_FAMILY),
    row("PREV LOGIC MARKER", 33, LOGIC_FAMILY),
    row("FAST-REWIND", 34, LOGIC_FAMILY, LONG_ONLY),
    row("RESTART TRACK", 36, LOGIC_FAMILY),
    row("NEXT KALDER MARKER", 37, LOGIC_FAMILY),
    row("NEXT LOGIC MARKER", 38, LOGIC_FAMILY),
    row("FAST-FORWARD", 39, LOGIC_FAMILY, LONG_ONLY),
    row("PLAY", 41, ["Reaper"]),
    row("PLAY (TRANSPORT)", 42, ["Reaper"]),
    row("PAUSE", 43, ["Reaper"]),
    row("STOP", 44, ["Reaper"]),
    row("PREV KALDER MARKER", 45, ["Reaper"]),
    row("PREV REAPER MARKER", 46, ["Reaper"]),
    row("FAST-REWIND", 47, ["Reaper"], LONG_ONLY),
    row("RESTART TRACK", 49, ["Reaper"]),
    row("NEXT KALDER MARKER", 50, ["Reaper"]),
    row("NEXT REAPER MARKER", 51, ["Reaper"]),
    row("FAST-FORWARD", 52, ["Reaper"], LONG_ONLY),
    row("SELECT MARKER", 54, ["MIDI"]),
    row("PLAY", 55, ["MIDI"]),
    row("PAUSE", 56, ["MIDI"]),
    row("PREVIOUS MARKER", 57, ["MIDI"]),
    row("FAST-REWIND", 58, ["MIDI"], LONG_ONLY),
    row("NEXT MARKER", 60, ["MIDI"]),
    row("FAST-FORWARD", 61, ["MIDI"], LONG_ONLY),
    row("PLAY CUE", 64, ["QLab"]),
    row("PAUSE", 65, ["QLab"]),
    row("PREV CUE", 66, ["QLab"]),
    row("NEXT CUE", 67, ["QLab"]),
    row("PREV CUE LIST", 68, ["QLab"]),
    row("NEXT CUE LIST", 69, ["QLab"]),
    row("PANIC", 70, ["QLab"]),
    row("LOOP IN OUT", 71, LOOP_MODES),
    row("LOOP IN", 72, LOOP_MODES),
    row("LOOP OUT", 73, LOOP_MODES),
    row("LOOP ON OFF", 74, LOOP_MODES),
    row("LOOP CREATE", 75, LOOP_MODES)
]

// The names under which the controller view presents stored values that no
// dropdown offers, so that such a pad resolves to its value again.
var reverseTable = catalogue.concat([
    row("PREV ABLETON/BITWIG MARKER", 9, ABLETON_FAMILY),
    row("NEXT ABLETON/BITWIG MARKER", 14, ABLETON_FAMILY),
    row("FAST-REWIND STOP", 11, ABLETON_FAMILY),
    row("FAST-FORWARD STOP", 16, ABLETON_FAMILY),
    row("FAST-REWIND STOP", 23, ["Pro Tools"]),
    row("FAST-FORWARD STOP", 28, ["Pro Tools"]),
    row("FAST-FORWARD STOP", 40, LOGIC_FAMILY),
    row("FAST-FORWARD STOP", 53, ["Reaper"]),
    row("FAST-REWIND STOP", 59, ["MIDI"]),
    row("FAST-FORWARD STOP", 62, ["MIDI"])
])

var shortNames = {
    "BANK NEXT": "BK NXT", "BANK PREV": "BK PRV", "BANK LOCK": "BK LCK",
    "PLAY KALDER MARKER": "PLAY", "PLAY (TRANSPORT)": "PLAY", "PAUSE": "PAUSE", "STOP": "STOP",
    "PREV KALDER MARKER": "PREV", "PREV ABLETON MARKER": "PREV", "PREV BITWIG MARKER": "PREV",
    "FAST-REWIND": "RWD", "RESTART MARKER": "RSTRT",
    "NEXT KALDER MARKER": "NEXT", "NEXT ABLETON MARKER": "NEXT", "NEXT BITWIG MARKER": "NEXT",
    "FAST-FORWARD": "FFWD", "PREV PROTOOLS MARKER": "PREV", "NEXT PROTOOLS MARKER": "NEXT",
    "PREV LOGIC MARKER": "PREV", "PREV CUBASE MARKER": "PREV",
    "NEXT LOGIC MARKER": "NEXT", "NEXT CUBASE MARKER": "NEXT",
    "RESTART TRACK": "RSTRT", "PLAY": "PLAY", "PREV REAPER MARKER": "PREV", "NEXT REAPER MARKER": "NEXT",
    "SELECT MARKER": "SELMKR", "PREVIOUS MARKER": "PREV", "NEXT MARKER": "NEXT",
    "PLAY CUE": "PLAY", "PREV CUE": "PREV", "NEXT CUE": "NEXT",
    "PREV CUE LIST": "PRV CL", "NEXT CUE LIST": "NXT CL", "PANIC": "PANIC",
    "LOOP IN OUT": "LP I/O", "LOOP IN": "LP IN", "LOOP OUT": "LP OUT", "LOOP ON OFF": "LP O/O",
    "LOOP CREATE": "LP CRT"
}

var pitchClasses = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

// Bitwig borrows Ableton's functions and Cubase Logic's, under their own names.
function relabel(name, mode) {
    if (!name)
        return name
    if (mode === "Bitwig")
        return name.replace("ABLETON", "BITWIG")
    if (mode === "Cubase")
        return name.replace("LOGIC", "CUBASE")
    return name
}

function offeredIn(entry, mode) {
    return entry.modes.indexOf(NONE) < 0 && (entry.modes.indexOf(ALL) >= 0 || entry.modes.indexOf(mode) >= 0)
}

var modeListCache = {}

// Names offered for one press in `mode`, relabelled for `displayMode`.
function modeFunctions(mode, pressType, displayMode) {
    var key = mode + "\u0001" + pressType + "\u0001" + displayMode
    var cached = modeListCache[key]
    if (cached === undefined) {
        cached = []
        var taken = {}
        for (var i = 0; i < catalogue.length; ++i) {
            var entry = catalogue[i]
            if (!offeredIn(entry, mode) || (entry.longOnly && pressType !== "long") || taken[entry.value])
                continue
            taken[entry.value] = true
            cached.push(relabel(entry.name, displayMode))
        }
        modeListCache[key] = cached
    }
    return cached.slice()
}

function functionNameToEnum(name, mode) {
    if (!name || name === "None")
        return 0
    for (var i = 0; i < reverseTable.length; ++i) {
        var entry = reverseTable[i]
        var tagged = entry.modes.indexOf(ALL) >= 0 || entry.modes.indexOf(mode) >= 0
        if (tagged && (name === entry.name || name === relabel(entry.name, mode)))
            return entry.value
    }
    return 0
}

function autoName(functionName) {
    var abbreviation = shortNames[functionName]
    return abbreviation === undefined ? "" : abbreviation
}

// The first press that sends MIDI or carries a function with a short name names
// the pad; a function without a short name passes the turn to the next press.
function suggestedName(presses) {
    for (var i = 0; i < presses.length; ++i) {
        if (presses[i].midiEnabled)
            return "MIDI"
        var abbreviation = presses[i].functionName !== "None" ? autoName(presses[i].functionName) : ""
        if (abbreviation !== "")
            return abbreviation
    }
    return "-"
}

function noteName(note) {
    var n = Math.floor(Number(note))
    if (!isFinite(n))
        return ""
    var pitch = ((n % NOTES_PER_OCTAVE) + NOTES_PER_OCTAVE) % NOTES_PER_OCTAVE
    return pitchClasses[pitch] + String(Math.floor(n / NOTES_PER_OCTAVE) - 1)
}

function clamp(value, lo, hi) {
    return Math.max(lo, Math.min(hi, value))
}

// Entry of the channel dropdown for a 1-based channel; "1" outside 1 to 16.
function channelEntry(channel, channels) {
    return channel >= 1 && channel <= CHANNEL_COUNT ? channels[channel - 1] : channels[0]
}

function numberRowLabel(type) {
    if (type === "Program Change")
        return "Program"
    if (type === "Control Change")
        return "CC Number"
    return "Note"
}

function valueRowVisible(type) {
    return type !== "Program Change"
}
