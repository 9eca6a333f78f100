import QtQuick
import QtTest
import "qrc:/TalvixLink/TalvixLinkContent/views/StatusBarRules.js" as Rules
import "qrc:/TalvixLink/TalvixLinkContent/views/SettingsRules.js" as SettingsRules

// The status bar's and the settings page's decisions as tables.
TestCase {
    name: "StatusBarRules"

    readonly property var palette: ({ accent: "#a855f7", accentText: "#d0a8fd", secondary: "#94a3b8" })

    function controller(overrides) {
        const c = { hasIncompatibleKalder: false, incompatibleKalderCount: 0, hasOutdatedKalder: false,
                    verifyingDeviceCount: 0, isKalderConnected: false, connectedKalderCount: 0 }
        for (const name in overrides)
            c[name] = overrides[name]
        return c
    }

    function test_indicatorState_data() {
        return [
            { tag: "incompatible outranks outdated", c: { hasIncompatibleKalder: true, incompatibleKalderCount: 1, hasOutdatedKalder: true, isKalderConnected: true, connectedKalderCount: 2 },
              dot: "#FF9800", text: "Kalder - Update Required", textColor: "#FF9800" },
            { tag: "two incompatible", c: { hasIncompatibleKalder: true, incompatibleKalderCount: 2 },
              dot: "#FF9800", text: "Kalder - Update Required (2)", textColor: "#FF9800" },
            { tag: "outdated", c: { hasOutdatedKalder: true, verifyingDeviceCount: 1 },
              dot: "#a855f7", text: "Kalder - Update Available", textColor: "#d0a8fd" },
            { tag: "verifying beside a connected one", c: { verifyingDeviceCount: 1, isKalderConnected: true, connectedKalderCount: 1 },
              dot: "#64B5F6", text: "Kalder - Verifying\u2026", textColor: "#64B5F6" },
            { tag: "one connected", c: { isKalderConnected: true, connectedKalderCount: 1 },
              dot: "#4CAF50", text: "Kalder Connected", textColor: "#4CAF50" },
            { tag: "two connected", c: { isKalderConnected: true, connectedKalderCount: 2 },
              dot: "#4CAF50", text: "Kalder Connected (2)", textColor: "#4CAF50" },
            { tag: "nothing", c: {}, dot: "#9E9E9E", text: "Kalder Disconnected", textColor: "#94a3b8" }
        ]
    }
    function test_indicatorState(data) {
        const state = Rules.indicatorState(controller(data.c), palette)
        compare(state.dot, data.dot)
        compare(state.text, data.text)
        compare(state.textColor, data.textColor)
    }

    function test_rttColor_data() {
        return [
            { tag: "0", v: 0, colour: "idle" },
            { tag: "negative", v: -1, colour: "idle" },
            { tag: "4.99", v: 4.99, colour: "#4CAF50" },
            { tag: "5", v: 5, colour: "#FF9800" },
            { tag: "14.99", v: 14.99, colour: "#FF9800" },
            { tag: "15", v: 15, colour: "#F44336" }
        ]
    }
    function test_rttColor(data) {
        compare(Rules.rttColor(data.v, "idle"), data.colour)
    }

    function test_latencyToPosition_data() {
        return [
            { tag: "0", ms: 0, position: 0, fill: 0, cursor: 0 },
            { tag: "1", ms: 1, position: 0.228, fill: 18.2, cursor: 17.2 },
            { tag: "5", ms: 5, position: 0.589 },
            { tag: "10", ms: 10, position: 0.788 },
            { tag: "15", ms: 15, position: 0.911 },
            { tag: "30 is clamped to 20", ms: 30, position: 1, fill: 80, cursor: 78 },
            { tag: "negative", ms: -3, position: 0, fill: 0, cursor: 0 }
        ]
    }
    function test_latencyToPosition(data) {
        fuzzyCompare(Rules.latencyToPosition(data.ms), data.position, 0.0005)
        if (data.fill !== undefined) {
            fuzzyCompare(Rules.fillWidth(data.ms, 80), data.fill, 0.05)
            fuzzyCompare(Rules.cursorX(data.ms, 80), data.cursor, 0.05)
        }
    }

    function test_popupTexts() {
        compare(Rules.msText(-1, 2), "\u2014")
        compare(Rules.msText(0, 3), "\u2014")
        compare(Rules.msText(1.005, 3), "1.005 ms")
        compare(Rules.percentAboveText(0), "0.0 %")
        compare(Rules.percentAboveText(5), "5.0 %")
        compare(Rules.maxMarkColor(14.9), "#FF9800")
        compare(Rules.maxMarkColor(15), "#F44336")
    }

    function test_rttBarVisible_data() {
        return [
            { tag: "Pro Tools, connected, figure", bridge: true, daw: 2, connected: true, rtt: 1.2, shown: true },
            { tag: "no result yet", bridge: true, daw: 2, connected: true, rtt: 0, shown: false },
            { tag: "QLab", bridge: true, daw: 1, connected: true, rtt: 1.2, shown: false },
            { tag: "no unit", bridge: true, daw: 2, connected: false, rtt: 1.2, shown: false },
            { tag: "no bridge module", bridge: false, daw: 2, connected: true, rtt: 1.2, shown: false }
        ]
    }
    function test_rttBarVisible(data) {
        compare(Rules.rttBarVisible(data.bridge, data.daw, data.connected, data.rtt), data.shown)
    }

    function test_readAllTransition_data() {
        return [
            { tag: "hidden, read starts", state: "Hidden", event: "progress", running: true, next: "Shown", timer: "stop" },
            { tag: "hidden, idle signal", state: "Hidden", event: "progress", running: false, next: "Hidden", timer: "keep" },
            { tag: "shown, more progress", state: "Shown", event: "progress", running: true, next: "Shown", timer: "stop" },
            { tag: "shown, read ends", state: "Shown", event: "fall", running: false, next: "Lingering", timer: "restart" },
            { tag: "lingering, last signal", state: "Lingering", event: "progress", running: false, next: "Lingering", timer: "keep" },
            { tag: "lingering, new read", state: "Lingering", event: "progress", running: true, next: "Shown", timer: "stop" },
            { tag: "lingering, timer fires", state: "Lingering", event: "timeout", running: false, next: "Hidden", timer: "keep" },
            { tag: "shown, stray timeout", state: "Shown", event: "timeout", running: true, next: "Shown", timer: "keep" }
        ]
    }
    function test_readAllTransition(data) {
        const step = Rules.readAllTransition(data.state, data.event, data.running)
        compare(step.state, data.next)
        compare(step.timer, data.timer)
    }

    function test_scriptTexts() {
        compare(Rules.scriptProgressText(""), "Installing Ableton scripts\u2026")
        compare(Rules.scriptProgressText("ableton"), "Installing Ableton scripts\u2026")
        compare(Rules.scriptProgressText("Reaper"), "Installing Ableton scripts\u2026", "compared exactly")
        compare(Rules.scriptProgressText("reaper"), "Installing Reaper scripts\u2026")
        compare(Rules.scriptProgressText("bitwig"), "Installing Bitwig extension\u2026")
        compare(Rules.scriptTooltipText("a\nb", ""), "a\nb")
        compare(Rules.scriptTooltipText("a\nb", "1.4.0"), "a\nb\n\nTarget version: v1.4.0")
    }

    function test_updateVisibility_data() {
        return [
            { tag: "Idle", state: 0, shown: [false, false, false, false] },
            { tag: "Checking", state: 1, shown: [false, false, false, false] },
            { tag: "UpdateAvailable", state: 2, shown: [true, false, false, true] },
            { tag: "Downloading", state: 3, shown: [false, true, false, true] },
            { tag: "Extracting", state: 4, shown: [false, true, false, true] },
            { tag: "ReadyToInstall", state: 5, shown: [false, false, true, true] },
            { tag: "Installing", state: 6, shown: [false, false, false, false] },
            { tag: "Error", state: 7, shown: [false, false, false, false] }
        ]
    }
    function test_updateVisibility(data) {
        const v = Rules.updateVisibility(data.state)
        compare([v.updateButton, v.downloadRow, v.installButton, v.separator], data.shown)
    }

    function test_updateReaction_data() {
        const failed = "Update check failed: no signed URL"
        const latest = Rules.kLatestVersion
        return [
            { tag: "ReadyToInstall", state: 5, status: "Version 2.0 ready to install", debug: false,
              pending: true, saved: "ReadyToInstall", version: latest, timer: "keep" },
            { tag: "Installing", state: 6, status: "", debug: false,
              pending: false, saved: undefined, version: undefined, timer: "keep" },
            { tag: "Idle after a failed check", state: 0, status: failed, debug: false,
              pending: undefined, saved: "CheckFailed", version: undefined, timer: "start" },
            { tag: "Idle after a failed check, debug build", state: 0, status: failed, debug: true,
              pending: undefined, saved: undefined, version: undefined, timer: "stop",
              log: "[MainLayout] Update check failed (debug build) — no retry" },
            { tag: "Idle, up to date", state: 0, status: "You're up to date!", debug: false,
              pending: false, saved: "", version: "", timer: "stop" },
            { tag: "Idle, failure text inside", state: 0, status: "Note: Update check failed", debug: false,
              pending: false, saved: "", version: "", timer: "stop" },
            { tag: "UpdateAvailable", state: 2, status: "Update available - version 2.0", debug: false,
              pending: undefined, saved: "UpdateAvailable", version: latest, timer: "stop" },
            { tag: "Downloading", state: 3, status: "", debug: false,
              pending: undefined, saved: "InProgress", version: undefined, timer: "stop" },
            { tag: "Extracting", state: 4, status: "", debug: false,
              pending: undefined, saved: "InProgress", version: undefined, timer: "stop" },
            { tag: "Checking", state: 1, status: "Checking for updates...", debug: false,
              pending: undefined, saved: undefined, version: undefined, timer: "keep" },
            { tag: "Error", state: 7, status: failed, debug: false,
              pending: undefined, saved: undefined, version: undefined, timer: "keep" }
        ]
    }
    function test_updateReaction(data) {
        const r = Rules.updateReaction(data.state, data.status, data.debug)
        compare(r.pendingInstall, data.pending)
        compare(r.savedState, data.saved)
        verify(r.savedVersion === data.version, "savedVersion " + r.savedVersion)
        compare(r.timer, data.timer)
        if (data.log !== undefined)
            compare(r.log, [data.log])
    }

    function test_startupPlan_data() {
        return [
            { tag: "staged update present", state: "ReadyToInstall", version: "2.0", staged: true, action: "restore", clear: false, asked: 1 },
            { tag: "staged update gone", state: "ReadyToInstall", version: "2.0", staged: false, action: "check", clear: true, asked: 1 },
            { tag: "ready without version", state: "ReadyToInstall", version: "", staged: true, action: "check", clear: true, asked: 0 },
            { tag: "CheckFailed", state: "CheckFailed", version: "", staged: true, action: "check", clear: true, asked: 0 },
            { tag: "InProgress", state: "InProgress", version: "2.0", staged: true, action: "check", clear: true, asked: 0 },
            { tag: "UpdateAvailable", state: "UpdateAvailable", version: "2.0", staged: true, action: "check", clear: true, asked: 0 },
            { tag: "nothing saved", state: "", version: "", staged: true, action: "check", clear: false, asked: 0 }
        ]
    }
    function test_startupPlan(data) {
        let asked = 0
        const plan = Rules.startupPlan(data.state, data.version, () => { ++asked; return data.staged })
        compare(plan.action, data.action)
        compare(plan.clear, data.clear)
        compare(asked, data.asked)
    }

    function test_percentText_data() {
        return [
            { tag: "0.555", p: 0.555, text: "56%" },
            { tag: "0.004", p: 0.004, text: "0%" },
            { tag: "0.145 rounds its half upward", p: 0.145, text: "15%" },
            { tag: "1.0", p: 1.0, text: "100%" }
        ]
    }
    function test_percentText(data) {
        compare(Rules.percentText(data.p), data.text)
    }

    function test_downloadAndTooltipTexts() {
        compare(Rules.downloadText(Rules.Extracting, 0.5), "Preparing...")
        compare(Rules.downloadText(Rules.Downloading, 0.5), "50%")
        compare(Rules.updateTooltipText(""), "Check for updates")
        compare(Rules.updateTooltipText("2.1.0"), "Version 2.1.0")
    }

    function test_rewriteLicence_data() {
        const block = "<style>a { color: #a855f7; }</style>"
        return [
            { tag: "one block", html: "<head><style>body{color:red}</style></head>x", out: "<head>" + block + "</head>x" },
            { tag: "across lines, any case", html: "<STYLE type=\"text/css\">\nh1 {}\n</Style>y", out: block + "y" },
            { tag: "two blocks, shortest match", html: "<style>a</style>mid<style>b</style>", out: block + "mid" + block },
            { tag: "no block", html: "<p>plain</p>", out: "<p>plain</p>" }
        ]
    }
    function test_rewriteLicence(data) {
        compare(SettingsRules.rewriteLicence(data.html), data.out)
    }

    function test_openableLinks_data() {
        return [
            { tag: "https", link: "https://www.qt.io/licensing/", open: true },
            { tag: "http upper case", link: "HTTP://example.org", open: true },
            { tag: "mailto", link: "mailto:support@example.org", open: true },
            { tag: "file", link: "file:///etc/passwd", open: false },
            { tag: "javascript", link: "javascript:alert(1)", open: false },
            { tag: "custom scheme", link: "x-apple.systempreferences:com.apple", open: false },
            { tag: "relative", link: "notes.html", open: false },
            { tag: "leading blank", link: " https://example.org", open: false }
        ]
    }
    function test_openableLinks(data) {
        compare(SettingsRules.isOpenableLink(data.link), data.open)
    }

    // A bar with a read-all, an import summary, a failure, a script button and the version:
    // 20 px between items, so 80 px of gaps.
    readonly property var fullBar: [
        { name: "stats", width: 300, elideTo: 120, compact: 20 },
        { name: "readAll", width: 250, elideTo: 150, compact: 110 },
        { name: "script", width: 110, compact: 30 },
        { name: "failure", width: 260, elideTo: 160, failure: true },
        { name: "version", width: 40 },
        { name: "hidden", width: 500, visible: false }
    ]

    function test_statusBarFit_data() {
        return [
            { tag: "room for all", room: 1040, widths: { stats: 300, readAll: 250, script: 110, failure: 260, version: 40 },
              modes: { stats: "full", readAll: "full", failure: "full" }, fits: true },
            { tag: "the first transient text elides", room: 940,
              widths: { stats: 200, readAll: 250, failure: 260 }, modes: { stats: "elided", readAll: "full" }, fits: true },
            { tag: "both transient texts elide", room: 820,
              widths: { stats: 120, readAll: 210, failure: 260 }, modes: { stats: "elided", readAll: "elided" }, fits: true },
            // Shrinking the summary to its icon frees more than needed: the read-all text takes some back.
            { tag: "then the first shrinks to its icon", room: 700,
              widths: { stats: 20, readAll: 190, script: 110, failure: 260 },
              modes: { stats: "compact", readAll: "elided", script: "full" }, fits: true },
            { tag: "then the next ones", room: 560,
              widths: { stats: 20, readAll: 110, script: 30, failure: 260, version: 40 },
              modes: { readAll: "compact", script: "compact", failure: "full" }, fits: true },
            { tag: "a failure elides last", room: 460,
              widths: { stats: 20, readAll: 110, script: 30, failure: 180, version: 40 },
              modes: { failure: "elided" }, fits: true },
            { tag: "never below its floor; the version keeps its width", room: 200,
              widths: { failure: 160, version: 40 }, modes: { failure: "elided" }, fits: false },
            // With narrower gaps allowed they close before the failure is cut: 4 gaps of 20 down to 8.
            { tag: "gaps narrow before a failure is cut", room: 500, minSpacing: 8, spacing: 10,
              widths: { stats: 20, readAll: 110, script: 30, failure: 260, version: 40 },
              modes: { failure: "full" }, fits: true },
            { tag: "then the failure is cut", room: 440, minSpacing: 8, spacing: 8,
              widths: { failure: 208 }, modes: { failure: "elided" }, fits: true }
        ]
    }

    function test_statusBarFit(data) {
        const fit = Rules.statusBarFit(data.room, 20, fullBar, data.minSpacing)
        compare(fit.spacing, data.spacing === undefined ? 20 : data.spacing, "spacing")
        for (const name in data.widths)
            compare(fit.widths[name], data.widths[name], name)
        for (const name in data.modes)
            compare(fit.modes[name], data.modes[name], name)
        compare(fit.fits, data.fits)
        verify(!("hidden" in fit.widths), "a hidden item takes no room")
        if (data.fits) {
            let used = fit.spacing * 4
            for (const name in fit.widths)
                used += fit.widths[name]
            verify(used <= data.room, "used " + used + " of " + data.room)
        }
    }
}
