.pragma library
.import "../../components/DeviceText.js" as DeviceText

// The controller page's decisions, apart from its drawing: unit names, the send
// order, mode and colour tables, pad records, setlist texts, the track drag
// slot, the bank clamp and the brightness snap.

// ---- Units ----------------------------------------------------------------

const kNoDevice = "No Device Selected"
const kUnknownDevice = "Unknown Device"
const kDefaultUnitName = "Kalder²"
const kUnknownSerial = "???"
const kProfileSuffixStart = " ["

function findDevice(devices, id) {
    if (!devices)
        return null
    for (let i = 0; i < devices.length; ++i) {
        if (devices[i] && devices[i].persistentId === id)
            return devices[i]
    }
    return null
}

// Serials are shown as the Devices page shows them: whole, never cut.
function formatSerial(serial) {
    if (serial === undefined || serial === null || serial === "")
        return serial
    return DeviceText.serialToHex(serial)
}

function getDeviceName(id, devices, nicknameOf) {
    if (!id)
        return kNoDevice
    const device = findDevice(devices, id)
    if (!device)
        return kUnknownDevice
    const sn = device.serialNumber ? String(device.serialNumber) : ""
    // Looked up by the unit's own key: two units may carry one serial.
    const key = device.nicknameSerial ? String(device.nicknameSerial) : sn
    const nickname = nicknameOf && key !== "" ? (nicknameOf(key) || "") : ""
    if (nickname !== "")
        return nickname
    if (sn !== "")
        return kDefaultUnitName + " (" + formatSerial(sn) + ")"
    const display = device.displayName ? String(device.displayName) : ""
    const cut = display.indexOf(kProfileSuffixStart)
    const name = cut >= 0 ? display.substring(0, cut) : display
    return name !== "" ? name : kDefaultUnitName
}

function getDeviceSerial(id, devices) {
    if (!id)
        return ""
    const device = findDevice(devices, id)
    if (!device)
        return kUnknownSerial
    const sn = device.serialNumber !== undefined && device.serialNumber !== null ? String(device.serialNumber) : ""
    return formatSerial(sn)
}

// "Send to Kalder" is enabled while a unit is selected whose content the manager
// has read, no read of it runs, and something differs from it: until the read
// completes the edited copy may hold defaults nobody chose.
// Send waits while an earlier write runs: the edits still differ from the
// unit's until it answers, and a second press would write them all again.
function canSendToKalder(manager, selectedId) {
    if (!manager || !selectedId)
        return false
    return !!manager.canSendToUnit && !manager.writeRunning
        && !!(manager.padsModified || manager.setlistsModified || manager.configModified)
}

// "Send to Kalder": pads, then setlists, then configuration, each flag read just
// before its step. Returns the calls made, in order; none while a write runs.
function sendModifiedParts(manager, log) {
    const made = []
    if (!manager || manager.writeRunning)
        return made
    if (manager.padsModified) {
        log("[KalderView] Writing Pads")
        manager.writePads()
        made.push("writePads")
    }
    if (manager.setlistsModified) {
        log("[KalderView] Writing Setlists")
        manager.writeSetlist()
        made.push("writeSetlist")
    }
    if (manager.configModified) {
        log("[KalderView] Writing Configuration")
        manager.writeConfiguration()
        made.push("writeConfiguration")
    }
    return made
}

// ---- Modes ----------------------------------------------------------------

const MODE_NAMES = ["Ableton", "Pro Tools", "Logic Pro", "Reaper", "MIDI", "QLab", "Bitwig", "Cubase"]
// Bitwig and Cubase have no buttons of their own: they edit Ableton's and Logic Pro's.
const kModeIndex = { "Ableton": 0, "Pro Tools": 1, "Logic Pro": 2, "Reaper": 3, "MIDI": 4, "QLab": 5,
                     "Bitwig": 0, "Cubase": 2 }
const BUTTONS_PER_MODE = 36
const BUTTONS_PER_BANK = 9
const FIRST_PAD = 2
const LAST_PAD = 5

function modeNameToModeIndex(modeName) {
    const index = kModeIndex[modeName]
    return index === undefined ? 0 : index
}

function buttonIndexFor(modeName, bank, button) {
    return modeNameToModeIndex(modeName) * BUTTONS_PER_MODE + (bank - 1) * BUTTONS_PER_BANK + button
}

function isEditablePad(button) {
    return button >= FIRST_PAD && button <= LAST_PAD
}

function padSelectedLine(button, modeName, bank) {
    const mode = modeNameToModeIndex(modeName)
    return "Button " + button + " selected (index " + buttonIndexFor(modeName, bank, button)
        + " in button table: mode=" + mode + " [" + modeName + "], bank=" + (bank - 1) + ")"
}

// The Configuration tab's MODE list and the kalMode value each entry writes.
const KALMODE_NAMES = ["Ableton", "Pro Tools", "Logic Pro", "Reaper", "MIDI mode", "Qlab", "Bitwig", "Cubase"]
const DISPLAY_TO_KALMODE = [0, 2, 4, 6, 8, 10, 11, 13]
const kKalCubaseMin = 13
const kKalBitwigMin = 11
const kKalQlab = 10

function getKalModeDisplayName(value) {
    if (value === undefined || value === null)
        return "Ableton"
    if (value >= kKalCubaseMin)
        return "Cubase"
    if (value >= kKalBitwigMin)
        return "Bitwig"
    if (value === kKalQlab)
        return "Qlab"
    const position = Math.floor(value / 2)
    return position >= 0 && position <= 4 ? KALMODE_NAMES[position] : "Ableton"
}

function kalModeForDisplayIndex(index) {
    const value = DISPLAY_TO_KALMODE[index]
    return value === undefined ? 0 : value
}

const SCREEN_NAMES = ["Advanced", "Standard", "Pad names", "Simple", "Time"]

function screenName(altDisplay) {
    const name = SCREEN_NAMES[altDisplay]
    return name === undefined ? SCREEN_NAMES[0] : name
}

// ---- Colours, message kinds, press functions ------------------------------

// rule-exception(view-red-colour): a pad colour of the unit's table
const COLOR_HEX = { 0: "#3b82f6", 1: "#ef4444", 2: "#22c55e", 3: "#eab308", 4: "#ec4899",
                    5: "#06b6d4", 6: "#f97316", 7: "#f5f5f5", 8: "#1a1a1a", 9: "#6b7280" }
const COLOR_NAMES = { 0: "Blue", 1: "Red", 2: "Green", 3: "Yellow", 4: "Magenta",
                      5: "Cyan", 6: "Orange", 7: "White", 8: "Black", 9: "Grey" }
const COLOR_NAME_TO_ENUM = { "Blue": 0, "Red": 1, "Green": 2, "Yellow": 3, "Magenta": 4,
                             "Cyan": 5, "Orange": 6, "White": 7, "Black": 8, "Grey": 9 }
const kWhite = 7

const MIDI_CC_TYPES = { 8: "Note Off", 9: "Note On", 11: "Control Change", 12: "Program Change",
                        13: "Channel Pressure" }
const MIDI_TYPE_TO_ENUM = { "Note Off": 8, "Note On": 9, "Control Change": 11, "Program Change": 12,
                            "Channel Pressure": 13 }
const kNoteOn = 9

const BUTTON_EVENT_NAMES = {
    0: "None", 1: "BANK NEXT", 2: "BANK PREV", 3: "BANK LOCK",
    4: "PLAY KALDER MARKER", 5: "PLAY (TRANSPORT)", 6: "PAUSE", 7: "STOP", 8: "PREV KALDER MARKER",
    9: "PREV ABLETON/BITWIG MARKER", 10: "FAST-REWIND", 11: "FAST-REWIND STOP", 12: "RESTART MARKER",
    13: "NEXT KALDER MARKER", 14: "NEXT ABLETON/BITWIG MARKER", 15: "FAST-FORWARD", 16: "FAST-FORWARD STOP",
    17: "PLAY KALDER MARKER", 18: "PLAY (TRANSPORT)", 19: "PAUSE", 20: "PREV KALDER MARKER",
    21: "PREV PROTOOLS MARKER", 22: "FAST-REWIND", 23: "FAST-REWIND STOP", 24: "RESTART TRACK",
    25: "NEXT KALDER MARKER", 26: "NEXT PROTOOLS MARKER", 27: "FAST-FORWARD", 28: "FAST-FORWARD STOP",
    29: "PLAY KALDER MARKER", 30: "PLAY (TRANSPORT)", 31: "PAUSE", 32: "PREV KALDER MARKER",
    33: "PREV LOGIC MARKER", 34: "FAST-REWIND", 36: "RESTART TRACK", 37: "NEXT KALDER MARKER",
    38: "NEXT LOGIC MARKER", 39: "FAST-FORWARD", 40: "FAST-FORWARD STOP",
    41: "PLAY", 42: "PLAY (TRANSPORT)", 43: "PAUSE", 44: "STOP", 45: "PREV KALDER MARKER",
    46: "PREV REAPER MARKER", 47: "FAST-REWIND", 49: "RESTART TRACK", 50: "NEXT KALDER MARKER",
    51: "NEXT REAPER MARKER", 52: "FAST-FORWARD", 53: "FAST-FORWARD STOP",
    54: "SELECT MARKER", 55: "PLAY", 56: "PAUSE", 57: "PREVIOUS MARKER", 58: "FAST-REWIND",
    59: "FAST-REWIND STOP", 60: "NEXT MARKER", 61: "FAST-FORWARD", 62: "FAST-FORWARD STOP",
    64: "PLAY CUE", 65: "PAUSE", 66: "PREV CUE", 67: "NEXT CUE", 68: "PREV CUE LIST", 69: "NEXT CUE LIST",
    70: "PANIC",
    71: "LOOP IN OUT", 72: "LOOP IN", 73: "LOOP OUT", 74: "LOOP ON OFF", 75: "LOOP CREATE",
    76: "END OF FEATURES"
}
// A press that sends its own MIDI message.
const MIDI_NOTE_EVENT = 63
// A trigger value that matches any incoming value.
const ANY_VALUE = 128
const MAX_VALUE = 127

function lookup(table, key, fallback) {
    const value = table[key]
    return value === undefined ? fallback : value
}

function colorEnumToHex(value) { return lookup(COLOR_HEX, value, COLOR_HEX[kWhite]) }
function colorEnumToName(value) { return lookup(COLOR_NAMES, value, COLOR_NAMES[kWhite]) }
function colorNameToEnum(name) { return lookup(COLOR_NAME_TO_ENUM, name, kWhite) }
function midiCCTypeToString(value) { return lookup(MIDI_CC_TYPES, value, "Note On") }
function midiTypeStringToEnum(text) { return lookup(MIDI_TYPE_TO_ENUM, text, kNoteOn) }
function buttonEventToString(value) { return lookup(BUTTON_EVENT_NAMES, value, "None") }

// ---- Pad records ----------------------------------------------------------

const PRESSES = ["shortPress", "doublePress", "longPress"]
const PRESS_NOTES = { shortPress: 60, doublePress: 61, longPress: 62 }
const kTriggerNoteBase = 60
const kDefaultLoopLength = 4
const LOOP_PADS = 4

function storedValueShown(value) {
    return value === ANY_VALUE ? MAX_VALUE : value
}

// The record of button `button` (2 to 5) from its KalderButton.
function buildPadRecord(kb, button, isModified) {
    const record = {}
    record.name = kb.name ? String(kb.name) : "Pad " + (button + 1)
    record.color = colorEnumToHex(kb.ledColor)
    record.colorName = colorEnumToName(kb.ledColor)
    const event = kb.btnEvent
    for (let i = 0; i < PRESSES.length; ++i) {
        const press = PRESSES[i]
        const value = event ? event[press] : 0
        record[press] = event ? buttonEventToString(value) : "None"
        record[press + "Enum"] = event ? value : 0
    }
    const trigger = kb.midiTrigger
    record.midiEnabled = trigger ? !!trigger.active : false
    record.midiType = trigger ? midiCCTypeToString(trigger.cc) : "Note On"
    record.midiChannel = trigger ? trigger.channel : 1
    record.midiNote = trigger ? trigger.note : kTriggerNoteBase + button
    record.midiValue = trigger ? storedValueShown(trigger.value) : MAX_VALUE
    record.midiValueAny = trigger ? trigger.value === ANY_VALUE : false
    const notes = kb.midiNotes
    for (let k = 0; k < PRESSES.length; ++k) {
        const press = PRESSES[k]
        const message = notes && notes.length > k ? notes[k] : null
        record[press + "MidiEnabled"] = message ? !!message.active : false
        record[press + "MidiType"] = message ? midiCCTypeToString(message.cc) : "Note On"
        record[press + "MidiChannel"] = message ? message.channel : 1
        record[press + "MidiNote"] = message ? message.note : PRESS_NOTES[press]
        record[press + "MidiValue"] = message ? storedValueShown(message.value) : MAX_VALUE
    }
    record.isModified = !!isModified
    return record
}

function fallbackPadRecord(button) {
    const record = {
        name: "Button " + button,
        color: colorEnumToHex(button - FIRST_PAD),
        colorName: colorEnumToName(button - FIRST_PAD),
        midiEnabled: false, midiType: "Note On", midiChannel: 1, midiNote: kTriggerNoteBase + button,
        midiValue: MAX_VALUE, isModified: false
    }
    for (let i = 0; i < PRESSES.length; ++i) {
        const press = PRESSES[i]
        record[press] = "None"
        record[press + "Enum"] = 0
        record[press + "MidiEnabled"] = false
        record[press + "MidiType"] = "Note On"
        record[press + "MidiChannel"] = 1
        record[press + "MidiNote"] = PRESS_NOTES[press]
        record[press + "MidiValue"] = MAX_VALUE
    }
    return record
}

// A record copied key by key as plain values, a missing key taking its default.
function copyPadRecord(r) {
    const f = (key, fallback) => r[key] === undefined || r[key] === null ? fallback : r[key]
    const copy = {
        name: String(f("name", "")), color: String(f("color", "")), colorName: String(f("colorName", "")),
        midiEnabled: !!f("midiEnabled", false), midiType: String(f("midiType", "Note On")),
        midiChannel: Number(f("midiChannel", 1)), midiNote: Number(f("midiNote", kTriggerNoteBase)),
        midiValue: Number(f("midiValue", MAX_VALUE)), midiValueAny: !!f("midiValueAny", false),
        isModified: !!f("isModified", false)
    }
    for (let i = 0; i < PRESSES.length; ++i) {
        const press = PRESSES[i]
        copy[press] = String(f(press, "None"))
        copy[press + "Enum"] = Number(f(press + "Enum", 0))
        copy[press + "MidiEnabled"] = !!f(press + "MidiEnabled", false)
        copy[press + "MidiType"] = String(f(press + "MidiType", "Note On"))
        copy[press + "MidiChannel"] = Number(f(press + "MidiChannel", 1))
        copy[press + "MidiNote"] = Number(f(press + "MidiNote", PRESS_NOTES[press]))
        copy[press + "MidiValue"] = Number(f(press + "MidiValue", MAX_VALUE))
    }
    return copy
}

// The arguments of the panel's loadConfig, in its order.
function loadConfigArguments(r) {
    const args = [r.name, r.color, r.colorName, r.shortPress, r.doublePress, r.longPress,
                  r.shortPressEnum, r.doublePressEnum, r.longPressEnum,
                  r.midiEnabled, r.midiType, r.midiChannel, r.midiNote, r.midiValue, !!r.midiValueAny]
    for (let i = 0; i < PRESSES.length; ++i) {
        const press = PRESSES[i]
        args.push(r[press + "MidiEnabled"], r[press + "MidiType"], r[press + "MidiChannel"],
                  r[press + "MidiNote"], r[press + "MidiValue"])
    }
    args.push(r.isModified)
    return args
}

// Colour text "#rrggbb" of a QML color or a colour string.
function colorText(c) {
    if (c === undefined || c === null)
        return ""
    if (typeof c === "string")
        return c.toLowerCase()
    const hex = v => {
        const s = Math.round(Math.max(0, Math.min(1, v)) * 255).toString(16)
        return s.length < 2 ? "0" + s : s
    }
    return "#" + hex(c.r) + hex(c.g) + hex(c.b)
}

// The record that the panel's values make; channels go back to 0 to 15.
function recordFromPanel(panel, isModified) {
    const record = {
        name: String(panel.padName), color: colorText(panel.padColor), colorName: String(panel.padColorName),
        midiEnabled: !!panel.midiTriggerEnabled, midiType: String(panel.midiType),
        midiChannel: Number(panel.midiChannel) - 1, midiNote: Number(panel.midiNote),
        midiValue: Number(panel.midiValue), midiValueAny: !!panel.midiValueAny, isModified: !!isModified
    }
    for (let i = 0; i < PRESSES.length; ++i) {
        const press = PRESSES[i]
        record[press] = String(panel[press + "Function"])
        record[press + "Enum"] = Number(panel[press + "FunctionEnum"])
        record[press + "MidiEnabled"] = !!panel[press + "MidiEnabled"]
        record[press + "MidiType"] = String(panel[press + "MidiType"])
        record[press + "MidiChannel"] = Number(panel[press + "MidiChannel"]) - 1
        record[press + "MidiNote"] = Number(panel[press + "MidiNote"])
        record[press + "MidiValue"] = Number(panel[press + "MidiValue"])
    }
    return record
}

function writeMessage(message, enabled, type, channel, note, value) {
    message.active = enabled
    message.cc = midiTypeStringToEnum(type)
    message.channel = channel
    message.note = note
    message.value = value
}

// Writes a record into a KalderButton of the edited copy; the model refuses
// whatever lies outside its ranges.
function applyRecordToButton(kb, r) {
    kb.name = r.name
    kb.ledColor = colorNameToEnum(r.colorName)
    const event = kb.btnEvent
    if (event) {
        for (let i = 0; i < PRESSES.length; ++i) {
            const press = PRESSES[i]
            event[press] = r[press + "MidiEnabled"] ? MIDI_NOTE_EVENT : r[press + "Enum"]
        }
    }
    const trigger = kb.midiTrigger
    if (trigger)
        writeMessage(trigger, r.midiEnabled, r.midiType, r.midiChannel, r.midiNote,
                     r.midiValueAny ? ANY_VALUE : r.midiValue)
    const notes = kb.midiNotes
    if (notes && notes.length >= PRESSES.length) {
        for (let k = 0; k < PRESSES.length; ++k) {
            const press = PRESSES[k]
            if (notes[k])
                writeMessage(notes[k], r[press + "MidiEnabled"], r[press + "MidiType"], r[press + "MidiChannel"],
                             r[press + "MidiNote"], r[press + "MidiValue"])
        }
    }
}

// The loop lengths of one pad position: three numbers, 4 where missing.
function loopTriple(loopCreate, position) {
    const triple = loopCreate && loopCreate.length > position ? loopCreate[position] : null
    const at = k => triple && triple.length > k && triple[k] !== undefined ? Number(triple[k]) : kDefaultLoopLength
    return [at(0), at(1), at(2)]
}

// The new loop-create list when the pad at `position` now has `lengths`; null
// when nothing is to be written.
function loopCreateAfterSave(loopCreate, position, lengths) {
    if (!loopCreate || loopCreate.length !== LOOP_PADS)
        return null
    const old = loopCreate[position]
    let same = !!old
    for (let k = 0; same && k < lengths.length; ++k)
        same = old.length > k && old[k] === lengths[k]
    if (same)
        return null
    const next = []
    for (let i = 0; i < LOOP_PADS; ++i) {
        if (i === position) {
            next.push(lengths.slice())
        } else {
            const entry = loopCreate[i]
            const copy = []
            for (let k = 0; entry && k < entry.length; ++k)
                copy.push(Number(entry[k]))
            next.push(copy)
        }
    }
    return next
}

// ---- Setlists -------------------------------------------------------------

const SETLIST_TYPE_LABELS = ["Ableton", "Pro Tools", "Logic Pro", "Reaper", "MIDI", "QLab", "Bitwig", "Cubase"]
const kIconRoot = "qrc:/TalvixLink/TalvixLinkContent/assets/icons/"
const SETLIST_ICONS = ["ableton.svg", "protools.svg", "logicpro.svg", "reaper.svg", "norvel.svg", "qlab.svg",
                       "bitwigStudio.svg", "cubase.svg"]
const MAX_SETLISTS = 8
const MAX_TRACKS = 120
const MIDI_SETLIST = 4

function isSetlistType(value) {
    return Number.isInteger(value) && value >= 0 && value < SETLIST_TYPE_LABELS.length
}

function getTypeIndexFromDisplayIndex(displayIndex) {
    return isSetlistType(displayIndex) ? displayIndex : 0
}

function getDisplayIndexFromType(typeIndex) {
    return isSetlistType(typeIndex) ? typeIndex : 0
}

function getSetlistIcon(type) {
    return kIconRoot + (isSetlistType(type) ? SETLIST_ICONS[type] : "daw.svg")
}

function tracksText(count) {
    return count + " track" + (count === 1 ? "" : "s")
}

// "14 tracks (1:02:07)"
function trackSummary(count, totalDuration) {
    return tracksText(count) + " (" + totalDuration + ")"
}

function setlistRowSummary(setlist) {
    return setlist ? trackSummary(setlist.trackCount, setlist.formattedTotalDuration) : tracksText(0)
}

function setlistCountText(db) {
    if (!db)
        return "No setlists"
    return db.count + " setlist" + (db.count === 1 ? "" : "s")
}

function bpmText(bpm) {
    return bpm > 0 ? String(bpm) : "-"
}

// A name of text and spaces only is no name.
function isValidSetlistName(text) {
    return String(text || "").trim().length > 0
}

// The name a save stores. A field left as it was opened keeps the stored name
// whole, so a 12-character name (possible after an import) is not cut to the
// field's 11 when only the type changes.
function setlistNameToSave(fieldText, openedText, storedName, isEditing) {
    if (isEditing && fieldText === openedText && storedName !== undefined && storedName !== null)
        return String(storedName)
    return String(fieldText).trim()
}

// ---- Track drag -----------------------------------------------------------

const ROW_HEIGHT = 40
const ROW_SPACING = 2
const ROW_PITCH = ROW_HEIGHT + ROW_SPACING
const kLineUpOverlap = 0.7

// The slot a dragged row lines up with, or -1 while it lies between slots.
// `y` is the dragged row's centre in the list's visible area; slots lie in
// content coordinates, so the scroll offset is added first.
function dragTarget(y, contentY, count) {
    if (count <= 0)
        return -1
    const contentPosition = y + (contentY || 0)
    let slot = Math.floor(contentPosition / ROW_PITCH)
    slot = Math.max(0, Math.min(slot, count - 1))
    const half = ROW_HEIGHT / 2
    const distance = Math.abs(contentPosition - (slot * ROW_PITCH + half))
    const overlap = 1 - distance / half
    return overlap > kLineUpOverlap ? slot : -1
}

// How far row `index` steps aside while row `dragged` is dragged to `target`.
function rowDisplacement(index, dragged, target, active) {
    if (!active || dragged < 0 || target < 0 || index === dragged)
        return 0
    if (dragged < target)
        return index > dragged && index <= target ? -ROW_PITCH : 0
    return index >= target && index < dragged ? ROW_PITCH : 0
}

// ---- Configuration --------------------------------------------------------

const BANK_NAMES = ["Bank 1", "Bank 2", "Bank 3", "Bank 4"]

function clampBank(bankIndex, lockNumber) {
    const top = Math.max(0, Math.min(lockNumber, BANK_NAMES.length - 1))
    return Math.max(0, Math.min(bankIndex, top))
}

// The bank index the clamp writes after a lock number change, or -1 for none.
// The unit's own data is only shown, never written.
function bankClampWrite(isDeviceView, bankIndex, lockNumber) {
    if (isDeviceView)
        return -1
    return bankIndex > lockNumber ? lockNumber : -1
}

const BRIGHTNESS_STEP = 10

function snapBrightness(value) {
    return Math.round(value / BRIGHTNESS_STEP) * BRIGHTNESS_STEP
}

function hex32(code) {
    let text = (code >>> 0).toString(16).toUpperCase()
    while (text.length < 8)
        text = "0" + text
    return "0x" + text
}
