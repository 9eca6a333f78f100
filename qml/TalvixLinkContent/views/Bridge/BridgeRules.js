.pragma library
.import "../../components/DeviceText.js" as DeviceText
.import "../../components/Counts.js" as Counts

// Decisions of the bridge page, its properties panel and the settings pages,
// apart from their drawing.

const kIconFolder = "qrc:/TalvixLink/TalvixLinkContent/assets/icons/"
const kNoDaw = "None"
const kDawOptions = ["None", "Pro Tools", "Logic Pro", "QLab", "Cubase"]
const kProfileSuffix = " ["
const kDeviceFallback = "Kalder²"
const kNoDevice = "No Device"
const kDeviceFlag = 1
const kDawFlag = 2
const kPickerRaise = 120
const kFirstPage = 0
const kLastPage = 6
const kProtoolsType = 2
const kNoDawType = 0

function _text(value) {
    return value === undefined || value === null ? "" : String(value)
}

// The first tracked record whose persistentId equals the id; null for none.
function trackedDeviceById(records, persistentId) {
    const id = _text(persistentId)
    if (id === "" || !records)
        return null
    for (let i = 0; i < records.length; ++i) {
        const record = records[i]
        if (record && _text(record.persistentId) === id)
            return record
    }
    return null
}

// One unit shows one serial everywhere: the cards' and tiles' rule.
function formatSerial(serial) {
    if (serial === undefined || serial === null || serial === "")
        return serial
    return DeviceText.serialToHex(serial)
}

function deviceSerial(record) {
    if (!record)
        return ""
    const serial = _text(record.serialNumber)
    return serial !== "" ? serial : _text(record.nicknameSerial)
}

// What the unit's nickname is stored under: two units may carry one serial.
function nicknameKey(record) {
    if (!record)
        return ""
    const key = _text(record.nicknameSerial)
    return key !== "" ? key : deviceSerial(record)
}

// The text under "KALDER²"; nicknameOf(key) gives the stored nickname or "".
function deviceLabel(record, nicknameOf) {
    if (!record)
        return kNoDevice
    const serial = deviceSerial(record)
    const key = nicknameKey(record)
    if (key !== "") {
        const nickname = _text(nicknameOf(key))
        if (nickname !== "")
            return nickname
    }
    const name = _text(record.displayName)
    const cut = name.indexOf(kProfileSuffix)
    const shortName = cut >= 0 ? name.substring(0, cut) : name
    if (shortName !== "")
        return shortName
    if (serial !== "")
        return kDeviceFallback + " (" + formatSerial(serial) + ")"
    return kDeviceFallback
}

function serialLabelVisible(record) {
    return !!record && deviceSerial(record) !== ""
}

function serialLabelText(record) {
    return "S/N: " + formatSerial(deviceSerial(record))
}

function dawDotVisible(hasBridgeModule, status, currentDAW) {
    return hasBridgeModule && currentDAW !== kNoDaw && (status & kDawFlag) !== 0
}

function kalderDotVisible(hasBridgeModule, status, selectedId) {
    return hasBridgeModule && _text(selectedId) !== "" && (status & kDeviceFlag) !== 0
}

function kalderIcon(hasBridgeModule, status, selectedId) {
    return kalderDotVisible(hasBridgeModule, status, selectedId) ? "kalder.svg" : "daw.svg"
}

// "Pro Tools" → "protools.svg"; only the first blank goes.
function dawIconFile(name) {
    if (name === kNoDaw)
        return "daw.svg"
    return _text(name).toLowerCase().replace(" ", "") + ".svg"
}

function propertiesIcon(name) {
    return name === kNoDaw ? "" : kIconFolder + dawIconFile(name)
}

// Centred over the content stack, raised by 120 px; 0 without stack or parent.
function overlayPosition(stackRect, overlayWidth, overlayHeight) {
    if (!stackRect)
        return { x: 0, y: 0 }
    return {
        x: stackRect.x + (stackRect.width - overlayWidth) / 2,
        y: stackRect.y + (stackRect.height - overlayHeight) / 2 - kPickerRaise
    }
}

// The unit's presses go nowhere while the bridge's direction to the DAW is off:
// said on the page for as long as it is, not only when a press is told.
function directionOff(hasBridgeModule, currentDAW, controller) {
    return hasBridgeModule && currentDAW !== kNoDawType && !!controller && controller.kalderToDAWEnabled === false
}

function warningsVisible(hasBridgeModule, currentDAW, discarded) {
    // A string list from C++ is a sequence, not an Array: test its length.
    return hasBridgeModule && currentDAW === kProtoolsType && !!discarded && discarded.length > 0
}

// The properties panel's page for a DAW type; unknown types show the first page.
function panelPageIndex(dawType) {
    const type = Number(dawType)
    return Number.isInteger(type) && type >= kFirstPage && type <= kLastPage ? type : kFirstPage
}

// QLab dropdowns: the row shown for a stored value, the value emitted for a row.
const kLongestRunning = "Longest Running"
const kLatestFired = "Latest Fired"

function currentSourceRow(source) {
    return source === "running" ? kLongestRunning : kLatestFired
}

function currentSourceForRow(row) {
    return row === 0 ? "running" : "lastFired"
}

function durationSourceRow(source) {
    return source === "longestRunning" ? kLongestRunning : kLatestFired
}

function durationSourceForRow(row) {
    return row === 0 ? "longestRunning" : "lastFired"
}

function hierarchyModeRow(mode) {
    return mode === 1 ? "Cue List" : "Top Level Cue"
}

function landingRow(landing) {
    return landing === 1 ? "Last Cue" : "First Cue"
}

function topLevelSectionVisible(currentChecked, nextChecked) {
    return currentChecked || nextChecked
}

// Pro Tools sort buttons: exact and case-sensitive.
function sortButtonChecked(mode, value) {
    return mode === value
}

// Cubase status line.
function fileName(path) {
    const text = _text(path)
    return text.substring(text.lastIndexOf("/") + 1)
}

function cubaseStatusText(loaded, path, count) {
    if (!loaded)
        return "No file loaded"
    return fileName(path) + "  (" + Counts.countText(count, "marker") + ")"
}

// A dialog's URL as a local path; "" for one that names no local file.
function cubasePathFromUrl(url, localFileOf) {
    return _text(localFileOf(url))
}
