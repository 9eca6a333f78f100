.pragma library

// The devices page's list decisions, apart from its drawing.

// The serial every bootloader of this chip family reports: it names no unit.
const kGenericDfuSerial = "STM32FxSTM32"

// Tracked rows with the DFU devices merged in: a DFU device matched to a unit
// stands in for that unit's row (a row without serial is never replaced) and
// every DFU row follows the tracked rows. `dfuDevices` holds { persistentId,
// info } in the DFU list's order; matchOf(id) gives the matched serial or "",
// keyOf(id) the matched unit's nickname key (its serial when absent), and
// nicknameOf(key) the stored nickname or "". Two units may carry one serial:
// only the matched unit's row is replaced, and its own nickname shown.
function rebuildKnownDevices(tracked, dfuDevices, matchOf, nicknameOf, keyOf) {
    const matched = {}
    const dfuRows = []
    for (let i = 0; i < dfuDevices.length; ++i) {
        const id = dfuDevices[i].persistentId
        const info = dfuDevices[i].info || {}
        const serial = matchOf(id) || ""
        const ownKey = serial !== "" && keyOf ? (keyOf(id) || "") : ""
        const key = ownKey !== "" ? ownKey : serial
        const nickname = key !== "" ? (nicknameOf(key) || "") : ""
        if (key !== "")
            matched[key] = true
        const infoName = info.displayName ? String(info.displayName) : ""
        const reportedSerial = info.serialNumber !== undefined && info.serialNumber !== null
            ? String(info.serialNumber) : ""
        const infoSerial = reportedSerial === kGenericDfuSerial ? "" : reportedSerial
        dfuRows.push({
            persistentId: id,
            nickname: nickname,
            nicknameSerial: key,
            displayName: nickname !== "" ? nickname : (infoName !== "" ? infoName : "DFU Device"),
            subtitle: "DFU Mode",
            serialNumber: serial !== "" ? serial : infoSerial,
            firmwareVersion: "",
            status: 5,
            source: "dfu",
            isDfuMatched: serial !== ""
        })
    }
    const known = []
    for (let j = 0; j < tracked.length; ++j) {
        const serial = tracked[j].serialNumber ? String(tracked[j].serialNumber) : ""
        const ownKey = tracked[j].nicknameSerial ? String(tracked[j].nicknameSerial) : ""
        const key = ownKey !== "" ? ownKey : serial
        if (serial !== "" && matched[key] === true)
            continue
        known.push(tracked[j])
    }
    return known.concat(dfuRows)
}

// Available pairs grouped by the MIDI device that owns them, groups in the order
// of their first pair, pairs in list order.
function groupPairs(pairs) {
    const groups = []
    const indexOf = {}
    for (let i = 0; i < pairs.length; ++i) {
        const key = pairs[i].deviceGroupName ? String(pairs[i].deviceGroupName) : ""
        if (indexOf[key] === undefined) {
            indexOf[key] = groups.length
            groups.push({ groupName: key, pairs: [] })
        }
        groups[indexOf[key]].pairs.push(pairs[i])
    }
    return groups
}

function hasName(rows, name) {
    for (let i = 0; i < rows.length; ++i) {
        if (rows[i].displayName === name)
            return true
    }
    return false
}

// The selection after a device-list change: { persistentId, device }. A known
// row must still be listed by id; a selected pair must still be listed by name
// (among the pairs, or among the tracked rows once it has been assigned).
function selectionAfterChange(persistentId, device, known, pairs, tracked, heldId) {
    if (device === null || device === undefined)
        return { persistentId: persistentId, device: device }
    // A unit on its way into DFU mode, or whose update failed there, leaves the
    // lists; its update status stays in view.
    if (persistentId !== "" && persistentId === heldId)
        return { persistentId: persistentId, device: device }
    if (persistentId !== "") {
        for (let i = 0; i < known.length; ++i) {
            if (known[i].persistentId === persistentId)
                return { persistentId: persistentId, device: device }
        }
        return { persistentId: "", device: null }
    }
    if (hasName(pairs, device.displayName) || hasName(tracked, device.displayName))
        return { persistentId: persistentId, device: device }
    return { persistentId: persistentId, device: null }
}

// Whether the nickname field takes the stored nickname anew: always for another
// entry, and for the same entry only while the field holds no unsaved edit, so
// the list refreshes of every MIDI scan do not wipe what the user is typing.
// The entry the update manager's current or failed update belongs to, as the
// page's ids read ("kalder:" dropped); "" while no update has a device.
function updateHeldId(updateManager) {
    const id = updateManager ? String(updateManager.activeUpdateDeviceId || "") : ""
    return id.startsWith("kalder:") ? id.substring(7) : id
}

function reloadsNickname(previousPid, nextPid, fieldText, loadedText) {
    return previousPid !== nextPid || fieldText === loadedText
}
