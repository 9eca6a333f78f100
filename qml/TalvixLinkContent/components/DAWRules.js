.pragma library

// What the DAW pages and the installation card decide from the maps the
// backend hands them. Only booleans count: a flag given as text or number is
// neither a "false" compatibility verdict nor a "true" installed state.

const kMissingColor = "#ef4444" // rule-exception(view-red-colour): the missing script's dot, by design
const kIncompatibleColor = "#f59e0b"
const kCurrentColor = "#22c55e"
const kNoVersion = "—"

function _text(value) {
    return typeof value === "string" ? value : ""
}

function _map(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {}
}

function _list(value) {
    return Array.isArray(value) ? value : []
}

// State of one script row of an installation card: "missing" (not installed),
// "incompatible", "outdated" or "current", first match wins.
function cardRowState(entry) {
    const e = _map(entry)
    if (e.isInstalled !== true)
        return "missing"
    return judgedState(e)
}

// State of a Reaper script or Bitwig extension row: "missing" is a row
// without a version.
function scriptRowState(entry) {
    const e = _map(entry)
    if (_text(e.version) === "")
        return "missing"
    return judgedState(e)
}

function judgedState(entry) {
    if (entry.isCompatible === false)
        return "incompatible"
    if (entry.isUpToDate === false)
        return "outdated"
    return "current"
}

function dotColor(state, accentColor) {
    switch (state) {
    case "missing": return kMissingColor
    case "incompatible": return kIncompatibleColor
    case "outdated": return accentColor
    default: return kCurrentColor
    }
}

// Colour of the state or version text beside a row.
function stateTextColor(state, accentColor, dimmedColor) {
    return state === "missing" ? dimmedColor : dotColor(state, accentColor)
}

// Text at the right end of a card row.
function cardStateText(entry) {
    const e = _map(entry)
    if (cardRowState(e) === "missing")
        return "not installed"
    const version = _text(e.version)
    return version !== "" ? version : "installed"
}

// Text at the right end of a Reaper script or extension row.
function scriptVersionText(entry) {
    const version = _text(_map(entry).version)
    return version !== "" ? version : "no version"
}

function incompatibleLine(entry) {
    return "Incompatible with Kalder v" + _text(_map(entry).firmwareVersion)
}

function updateLine(entry) {
    return "Update available (v" + _text(_map(entry).latestVersion) + ")"
}

function name(entry) {
    return _text(_map(entry).name)
}

function displayName(installation) {
    return _text(_map(installation).dawDisplayName)
}

function versionChipText(installation) {
    const version = _text(_map(installation).dawVersion)
    return version !== "" ? version : kNoVersion
}

function hasScripts(installation) {
    return _map(installation).hasScripts === true
}

function scriptDetails(installation) {
    return _list(_map(installation).scriptDetails)
}

// Which of the two lines of an installations panel show.
function panelLines(isScanning, installations) {
    const scanning = isScanning === true
    return { scanning: scanning, notDetected: !scanning && _list(installations).length === 0 }
}

// The line above an installation entry; none above the first.
function separatorShown(index) {
    return index > 0
}

function updateButtonShown(updateAvailable, updateInProgress) {
    return updateAvailable === true && updateInProgress !== true
}

function tooltipDescription(description, targetVersion) {
    const version = _text(targetVersion)
    return version !== "" ? description + "\n\nTarget version: v" + version : description
}

function pathFieldText(folder) {
    const path = _text(folder)
    return path !== "" ? path : "No folder selected"
}

function pathFieldIsSet(folder) {
    return _text(folder) !== ""
}

// The folder a dialog opens in: the stored one, else the documents folder.
// `toUrl` turns a local path into a file URL.
function dialogStartFolder(storedFolder, documentsUrl, toUrl) {
    const stored = _text(storedFolder)
    return stored !== "" ? toUrl(stored) : documentsUrl
}

// What a chosen folder writes: "" for nothing. `localPath` is the dialog URL
// as a path ("" when it named no local file); `isFolder` tells whether a path
// is an existing folder.
function folderToWrite(localPath, currentFolder, isFolder) {
    const path = _text(localPath)
    if (path === "" || path === _text(currentFolder) || !isFolder(path))
        return ""
    return path
}

// The one extension row shown: the first map, or null.
function firstExtension(list) {
    const rows = _list(list)
    return rows.length > 0 ? _map(rows[0]) : null
}

function asList(value) {
    return _list(value)
}
