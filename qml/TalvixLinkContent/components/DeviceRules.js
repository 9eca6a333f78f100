.pragma library

// Decisions of the device card, tile, properties panel and picker, kept apart
// from the drawing so that each rule reads (and is tested) as one function.
// A device row may lack any key: absent status is 0, absent role 1 (port B),
// absent isCompatible true, absent isFirmwareOutdated and isDfuMatched false.

const kStatusNotConnected = 0
const kStatusAuthenticated = 1
const kStatusDisconnected = 2
const kStatusHandshakeFailed = 3
const kStatusConnecting = 4
const kStatusDfu = 5
const kStatusUpdateRequired = 6
const kStatusNotResponding = 7
const kStatusFailed = 8
const kRolePortA = 0
const kRolePortB = 1

function text(row, key) {
    if (!row)
        return ""
    const value = row[key]
    return value === undefined || value === null ? "" : String(value)
}

function status(row) {
    if (!row || row.status === undefined || row.status === null)
        return kStatusNotConnected
    return Number(row.status)
}

function role(row) {
    if (!row || row.role === undefined || row.role === null)
        return kRolePortB
    return Number(row.role)
}

function flag(row, key, absent) {
    if (!row || row[key] === undefined || row[key] === null)
        return absent
    return Boolean(row[key])
}

// The key a unit's nickname is stored under: the row's own nickname key when it
// gives one (two units may carry one serial; each has a nickname of its own),
// else its serial.
function nicknameKey(serialNumber, nicknameSerial) {
    return nicknameSerial !== "" ? nicknameSerial : serialNumber
}

// The nickname a card or tile shows: looked up by its nickname key when it has
// one, else the host's own nickname.
function cardNickname(serialNumber, nicknameSerial, nickname, lookup) {
    const key = nicknameKey(serialNumber, nicknameSerial)
    if (key !== "")
        return lookup(key)
    return nickname
}

function statusColor(code) {
    switch (code) {
    case kStatusAuthenticated: return "#22c55e"
    case kStatusDisconnected: return "#64748b"
    case kStatusHandshakeFailed:
    case kStatusConnecting:
    case kStatusFailed:
    case kStatusNotResponding: return "#f59e0b"
    case kStatusDfu: return "#FF9800"
    case kStatusUpdateRequired: return "#ef4444" // rule-exception(view-red-colour): a status dot, by design
    default: return "transparent"
    }
}

function iconFor(iconKind, transportType) {
    if (iconKind === 0)
        return "../assets/icons/kalder.svg"
    if (transportType === "usb")
        return "../assets/icons/usb.svg"
    if (transportType === "network")
        return "../assets/icons/network.svg"
    return "../assets/icons/midi-connector.svg"
}

function chipRowShown(serialNumber, firmwareVersion, isProxy, code) {
    return (serialNumber !== "" || firmwareVersion !== "")
        && (!isProxy || code === kStatusAuthenticated || code === kStatusUpdateRequired)
}

function transportLabel(row) {
    const manual = text(row, "source") === "manual"
    const suffix = manual ? " (Manual)" : ""
    if (text(row, "source") === "usb")
        return "USB-MIDI"
    switch (text(row, "transportType")) {
    case "network": return "Network MIDI" + suffix
    case "iac": return "IAC Bus" + suffix
    case "virtual": return "Virtual MIDI" + suffix
    default: return "MIDI" + suffix
    }
}

function statusRow(row) {
    switch (status(row)) {
    case kStatusAuthenticated: return { color: "#22c55e", text: "Authenticated" }
    case kStatusDisconnected: return { color: "#64748b", text: "Disconnected" }
    case kStatusHandshakeFailed: return { color: "#f59e0b", text: "Authentication failed" }
    case kStatusConnecting: return { color: "#f59e0b", text: "Connecting" }
    // rule-exception(view-red-colour): a status dot, by design
    case kStatusUpdateRequired: return { color: "#ef4444", text: "Update Required" }
    case kStatusNotResponding: return { color: "#f59e0b", text: "Not responding" }
    // The reason comes from the system: shown as it is, after the word the row is known by.
    case kStatusFailed: {
        const detail = text(row, "statusDetail")
        return { color: "#f59e0b", text: detail === "" ? "Failed" : "Failed: " + detail }
    }
    default: return { color: "transparent", text: "Available" }
    }
}

function pill(color, label) {
    return { visible: true, color: color, label: label }
}

// `updateFailure` is the reason the last update of this entry failed, empty when none
// did: the header must not call a unit whose update just failed "Up to date".
// `updating` is whether this entry's firmware is being written right now: nor may it
// call a unit "Up to date" while its panel says "Updating...".
function updateStatusPill(row, accentColor, updateFailure, updating) {
    const hidden = { visible: false, color: "transparent", label: "" }
    if (!row)
        return hidden
    if (updating)
        return pill(accentColor, "Updating")
    if (updateFailure)
        return pill("#ef4444", "Update Failed") // rule-exception(view-red-colour): a pill fill, by design
    const code = status(row)
    const compatible = flag(row, "isCompatible", true)
    const outdated = flag(row, "isFirmwareOutdated", false)
    if (code === kStatusDfu)
        return flag(row, "isDfuMatched", false) ? pill("#8BC34A", "DFU (Kalder)") : pill("#FF9800", "DFU")
    // A silent unit is judged when it answers again.
    if (code === kStatusNotConnected || code === kStatusConnecting || code === kStatusNotResponding
            || code === kStatusFailed)
        return hidden
    if (role(row) === kRolePortA) {
        if (outdated)
            return pill(accentColor, "Update Available (Use USB-B)")
        if (!compatible)
            // rule-exception(view-red-colour): a pill fill, by design
            return pill("#ef4444", "Connect to USB-B")
        return pill("#4CAF50", "Up to date")
    }
    if (code === kStatusUpdateRequired || !compatible)
        return pill("#ef4444", "Update Required") // rule-exception(view-red-colour): a pill fill, by design
    if (outdated)
        return pill(accentColor, "Update Available")
    return pill("#4CAF50", "Up to date")
}

// The id the update path works with: DFU ids whole, any other id as "kalder:<id>".
function updateDeviceId(deviceId, row) {
    let id = deviceId || ""
    if (id === "")
        id = text(row, "persistentId")
    if (id === "")
        return ""
    if (id.startsWith("dfu:"))
        return id
    return "kalder:" + id
}

// The units the picker offers: authenticated Kalder units, in the list's order.
function pickerDevices(tracked) {
    const kept = []
    for (let i = 0; i < (tracked ? tracked.length : 0); ++i) {
        const row = tracked[i]
        if (row && row.iconKind === 0 && row.status === kStatusAuthenticated)
            kept.push(row)
    }
    return kept
}

const kPickerRowPadding = 2
const kPickerFrame = 30
const kPickerMaxTiles = 6

// The picker's width for `tiles` tiles (the None tile counted), capped at six.
function overlayWidth(tiles, tileSize, tileSpacing) {
    const row = kPickerRowPadding + tiles * tileSize + Math.max(0, tiles - 1) * tileSpacing
    const cap = kPickerMaxTiles * tileSize + (kPickerMaxTiles - 1) * tileSpacing + kPickerFrame
    return Math.min(row + kPickerFrame, cap)
}
