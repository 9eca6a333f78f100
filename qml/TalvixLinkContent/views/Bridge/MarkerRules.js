.pragma library
.import "../../components/Counts.js" as Counts

// Decisions of the Logic page's saved lists and of the marker column mapping
// pop-up, apart from their drawing.

const kMaxSavedLists = 10
const kNoRole = "—"
const kNameRole = "Marker name"
const kPositionRole = "Position"
const kKinds = ["smpte", "beatbar", "text", "lock", "unknown"]

// Exact, case-sensitive, untrimmed comparison.
function isNameDuplicate(lists, name) {
    if (!lists)
        return false
    for (let i = 0; i < lists.length; ++i) {
        if (lists[i] && String(lists[i].name) === name)
            return true
    }
    return false
}

function isListFull(lists) {
    return !!lists && lists.length >= kMaxSavedLists
}

function canSave(lists, name) {
    return name !== "" && !isListFull(lists) && !isNameDuplicate(lists, name)
}

function isLoadActive(selectedIndex, debouncing) {
    return selectedIndex >= 0 && !debouncing
}

function presetNames(lists) {
    const names = []
    for (let i = 0; lists && i < lists.length; ++i)
        names.push(lists[i] && lists[i].name !== undefined ? String(lists[i].name) : "")
    return names
}

// A column without a kind, or with a kind outside the known ones, is "unknown".
function columnKind(types, column) {
    const kind = types && column < types.length ? String(types[column]) : ""
    return kKinds.indexOf(kind) >= 0 ? kind : "unknown"
}

function visibleColumns(count, types) {
    const shown = []
    for (let column = 0; column < count; ++column) {
        if (columnKind(types, column) !== "lock")
            shown.push(column)
    }
    return shown
}

function roleModel(kind) {
    if (kind === "smpte")
        return [kNoRole, kNameRole, kPositionRole]
    if (kind === "beatbar")
        return [kNoRole]
    return [kNoRole, kNameRole]
}

function kindLabel(kind) {
    if (kind === "smpte")
        return "SMPTE"
    if (kind === "text")
        return "Text"
    return kNoRole
}

function initialRoles(shown, suggestedNameCol, suggestedPosCol) {
    const roles = []
    for (let i = 0; i < shown.length; ++i) {
        if (shown[i] === suggestedNameCol)
            roles.push(kNameRole)
        else if (shown[i] === suggestedPosCol)
            roles.push(kPositionRole)
        else
            roles.push(kNoRole)
    }
    return roles
}

// A new list of roles after a choice at one header; a role is held by one column.
function chooseRole(assignments, position, value, locked) {
    if (locked)
        return assignments
    const roles = assignments.slice()
    if (value !== kNoRole) {
        for (let i = 0; i < roles.length; ++i) {
            if (i !== position && roles[i] === value)
                roles[i] = kNoRole
        }
    }
    roles[position] = value
    return roles
}

function roleAt(assignments, position) {
    const role = assignments && position < assignments.length ? assignments[position] : ""
    return role ? String(role) : kNoRole
}

function selectedColumn(assignments, shown, role) {
    const position = assignments ? assignments.indexOf(role) : -1
    return position >= 0 && position < shown.length ? shown[position] : -1
}

function rowCountText(count) {
    return count > 0 ? Counts.countText(count, "marker") + " total" : ""
}

function cellModel(row, shown, types) {
    const cells = []
    for (let i = 0; i < shown.length; ++i) {
        const column = shown[i]
        const value = row && column < row.length && row[column] !== undefined && row[column] !== null
            ? String(row[column]) : ""
        cells.push({ value: value, colType: columnKind(types, column) })
    }
    return cells
}
