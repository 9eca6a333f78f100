.pragma library

// Decisions of the status bar: what each item shows, from the values it is bound to.

const kOrange = "#FF9800"
const kGreen = "#4CAF50"
const kGrey = "#9E9E9E"
const kLightBlue = "#64B5F6"
const kRed = "#F44336" // rule-exception(view-red-colour): the round-trip bar's status colour

const kDawProTools = 2
const kRttScaleMaxMs = 20
const kRttOrangeFromMs = 5
const kRttRedFromMs = 15

// The controller indicator's row: the first condition that holds wins. `c` carries the
// controller's properties; `palette` the style's accent, accent text and secondary text colours.
function indicatorState(c, palette) {
    if (c.hasIncompatibleKalder) {
        const count = c.incompatibleKalderCount > 1 ? " (" + c.incompatibleKalderCount + ")" : ""
        return { dot: kOrange, text: "Kalder - Update Required" + count, textColor: kOrange }
    }
    if (c.hasOutdatedKalder)
        return { dot: palette.accent, text: "Kalder - Update Available", textColor: palette.accentText }
    if (c.verifyingDeviceCount > 0)
        return { dot: kLightBlue, text: "Kalder - Verifying\u2026", textColor: kLightBlue }
    if (c.isKalderConnected) {
        const count = c.connectedKalderCount > 1 ? " (" + c.connectedKalderCount + ")" : ""
        return { dot: kGreen, text: "Kalder Connected" + count, textColor: kGreen }
    }
    return { dot: kGrey, text: "Kalder Disconnected", textColor: palette.secondary }
}

// Logarithmic position on a 20 ms scale, 0 to 1.
function latencyToPosition(ms) {
    const clamped = Math.min(Math.max(Number(ms) || 0, 0), kRttScaleMaxMs)
    return Math.log(1 + clamped) / Math.log(1 + kRttScaleMaxMs)
}

function rttColor(v, idleColor) {
    if (v <= 0)
        return idleColor
    if (v < kRttOrangeFromMs)
        return kGreen
    if (v < kRttRedFromMs)
        return kOrange
    return kRed
}

function maxMarkColor(v) {
    return v >= kRttRedFromMs ? kRed : kOrange
}

function rttBarVisible(bridgePresent, currentDAW, kalderConnected, rttMs) {
    return bridgePresent && currentDAW === kDawProTools && kalderConnected && rttMs > 0
}

function fillWidth(ms, trackWidth) {
    return Math.max(0, latencyToPosition(ms) * trackWidth)
}

function cursorX(ms, trackWidth) {
    return Math.max(0, Math.min(latencyToPosition(ms) * trackWidth - 1, trackWidth - 2))
}

function markX(ms, trackWidth) {
    return Math.max(0, latencyToPosition(ms) * trackWidth) - 1
}

// Value texts of the round-trip pop-up; "—" where there is no figure yet.
function msText(v, decimals) {
    return v > 0 ? v.toFixed(decimals) + " ms" : "\u2014"
}

function percentAboveText(v) {
    return v > 0 ? v.toFixed(1) + " %" : "0.0 %"
}

// Read-all row. States "Hidden", "Shown", "Lingering"; events "progress" (the
// manager's signal, with its in-progress flag), "fall" (the flag fell from true to
// false) and "timeout" (the linger timer fired). The timer is "stop"ped,
// "restart"ed or left as it is ("keep").
function readAllInitialState(inProgress) {
    return inProgress ? "Shown" : "Hidden"
}

function readAllTransition(state, event, inProgress) {
    switch (event) {
    case "progress":
        return inProgress ? { state: "Shown", timer: "stop" } : { state: state, timer: "keep" }
    case "fall":
        return state === "Hidden" ? { state: state, timer: "keep" } : { state: "Lingering", timer: "restart" }
    case "timeout":
        return { state: state === "Lingering" ? "Hidden" : state, timer: "keep" }
    }
    return { state: state, timer: "keep" }
}

function readAllCountText(total, remaining) {
    return (total - remaining) + " / " + total
}

function scriptProgressText(type) {
    if (type === "reaper")
        return "Installing Reaper scripts\u2026"
    if (type === "bitwig")
        return "Installing Bitwig extension\u2026"
    return "Installing Ableton scripts\u2026"
}

function scriptTooltipText(description, version) {
    return version ? description + "\n\nTarget version: v" + version : description
}

// AppUpdater::UpdateState
const Idle = 0
const Checking = 1
const UpdateAvailable = 2
const Downloading = 3
const Extracting = 4
const ReadyToInstall = 5
const Installing = 6
const Error = 7

const kFailedCheckPrefix = "Update check failed"
// Stands in a reaction's log parts and savedVersion for the updater's latestVersion.
const kLatestVersion = { latestVersion: true }

function updateVisibility(state) {
    const downloading = state === Downloading || state === Extracting
    return {
        updateButton: state === UpdateAvailable,
        downloadRow: downloading,
        installButton: state === ReadyToInstall,
        separator: state === UpdateAvailable || downloading || state === ReadyToInstall
    }
}

// What one updateStateChanged stores and does. Fields left undefined stay as they
// are; timer is "start", "stop" or "keep"; log holds the parts of the line after
// the state-change line, null for none.
function updateReaction(state, status, isDebug) {
    switch (state) {
    case ReadyToInstall:
        return { pendingInstall: true, savedState: "ReadyToInstall", savedVersion: kLatestVersion, timer: "keep",
                 log: ["[MainLayout] Update ready to install — persisting pendingInstall flag and state"] }
    case Installing:
        return { pendingInstall: false, timer: "keep",
                 log: ["[MainLayout] Install initiated — clearing pendingInstall flag"] }
    case Idle:
        if (String(status).startsWith(kFailedCheckPrefix)) {
            // A debug build has no update feed to reach: no retries, nothing forgotten.
            if (isDebug)
                return { timer: "stop", log: ["[MainLayout] Update check failed (debug build) — no retry"] }
            return { savedState: "CheckFailed", timer: "start",
                     log: ["[MainLayout] Update check failed — starting 60s retry timer"] }
        }
        return { pendingInstall: false, savedState: "", savedVersion: "", timer: "stop",
                 log: ["[MainLayout] Update check succeeded — stopping retry timer and clearing state"] }
    case UpdateAvailable:
        return { savedState: "UpdateAvailable", savedVersion: kLatestVersion, timer: "stop",
                 log: ["[MainLayout] Update available:", kLatestVersion, "— saving state and stopping retry timer"] }
    case Downloading:
    case Extracting:
        return { savedState: "InProgress", timer: "stop", log: ["[MainLayout] Update in progress:", state] }
    }
    return { timer: "keep", log: null }
}

// Start-up from the saved values: "restore" (no check), or "check" after clearing
// what the saved state no longer means.
function startupPlan(savedState, savedVersion, hasStagedUpdate) {
    if (savedState === "ReadyToInstall" && savedVersion !== "") {
        if (hasStagedUpdate())
            return { action: "restore", clear: false, staged: true }
        return { action: "check", clear: true, staged: false }
    }
    return { action: "check", clear: savedState !== "", staged: undefined }
}

// Whole percent, halves upward; the epsilon keeps 0.145 from reading 14 through rounding.
const kHalfUpEpsilon = 1e-9

function percentText(progress) {
    return Math.floor(progress * 100 + 0.5 + kHalfUpEpsilon) + "%"
}

function downloadText(state, progress) {
    return state === Extracting ? "Preparing..." : percentText(progress)
}

function updateTooltipText(latestVersion) {
    return latestVersion ? "Version " + latestVersion : "Check for updates"
}

// How the status bar's items share a row too narrow for all of them at full
// width. `items` lists the shown items in the order in which they give way,
// each { name, width, elideTo, compact, failure }: first the transient texts
// elide (to `elideTo`), then item after item shrinks to its icon (`compact`,
// its tooltip keeps the whole text), then the gaps between items narrow (to
// `minSpacing`), and only then does a failure elide. An item with neither
// `elideTo` nor `compact` (the application update's controls, the version)
// keeps its width; so does everything while the row has room. Room left over
// after an item shrank goes back to the texts that elided. Returns { widths:
// { name: width }, modes: { name: "full" | "elided" | "compact" }, spacing,
// fits }.
function statusBarFit(room, spacing, items, minSpacing) {
    const shown = items.filter(item => item.visible !== false)
    const widths = {}
    const modes = {}
    const gaps = Math.max(0, shown.length - 1)
    let excess = spacing * gaps - room
    for (const item of shown) {
        widths[item.name] = item.width
        modes[item.name] = "full"
        excess += item.width
    }
    const elide = (item) => {
        if (excess <= 0 || item.elideTo === undefined || modes[item.name] !== "full")
            return
        const cut = Math.min(excess, Math.max(0, item.width - item.elideTo))
        if (cut <= 0)
            return
        widths[item.name] = item.width - cut
        modes[item.name] = "elided"
        excess -= cut
    }
    for (const item of shown) {
        if (!item.failure)
            elide(item)
    }
    for (const item of shown) {
        if (excess <= 0)
            break
        if (item.compact === undefined || item.compact >= item.width)
            continue
        excess -= widths[item.name] - item.compact
        widths[item.name] = item.compact
        modes[item.name] = "compact"
    }
    let gap = spacing
    if (excess > 0 && gaps > 0 && minSpacing !== undefined && minSpacing < spacing) {
        const narrower = Math.min(spacing - minSpacing, Math.ceil(excess / gaps))
        gap = spacing - narrower
        excess -= narrower * gaps
    }
    for (const item of shown) {
        if (item.failure)
            elide(item)
    }
    for (const item of shown) {
        if (excess >= 0)
            break
        if (modes[item.name] !== "elided")
            continue
        const back = Math.min(-excess, item.width - widths[item.name])
        widths[item.name] += back
        excess += back
        if (widths[item.name] >= item.width)
            modes[item.name] = "full"
    }
    return { widths: widths, modes: modes, spacing: gap, fits: excess <= 0 }
}
