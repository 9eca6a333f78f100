import QtQuick
import QtQuick.Layouts
import QtTest
import TalvixLink

// The status bar of the main layout against the stand-in services: the controller
// indicator, the round-trip bar, the read-all and statistics rows with their
// separators, and the remote-script items.
Item {
    id: stage
    width: 1280
    height: 800

    Component {
        id: layoutComponent
        MainLayout {}
    }

    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        id: testCase
        name: "StatusBar"
        when: windowShown

        property var layout: null
        property var manager: null
        property var rtt: null

        function init() {
            StandIns.resetAll()
            manager = ApplicationController.kalderManager
            rtt = BridgeModule.dawBridgeController
            layout = createTemporaryObject(layoutComponent, stage)
            verify(layout)
            waitForRendering(layout)
        }

        function item(name) {
            const found = findChild(layout, name)
            verify(found, name)
            return found
        }

        function test_indicatorFollowsTheController_data() {
            return [
                { tag: "nothing", set: {}, text: "Kalder Disconnected", dot: "#9E9E9E", textColor: "#94a3b8" },
                { tag: "two incompatible", set: { incompatibleKalderCount: 2, hasIncompatibleKalder: true },
                  text: "Kalder - Update Required (2)", dot: "#FF9800", textColor: "#FF9800" },
                { tag: "outdated", set: { hasOutdatedKalder: true }, text: "Kalder - Update Available",
                  dot: "#a855f7", textColor: "#d0a8fd" },
                { tag: "verifying", set: { verifyingDeviceCount: 1, isKalderConnected: true, connectedKalderCount: 1 },
                  text: "Kalder - Verifying\u2026", dot: "#64B5F6", textColor: "#64B5F6" },
                { tag: "two connected", set: { isKalderConnected: true, connectedKalderCount: 2 },
                  text: "Kalder Connected (2)", dot: "#4CAF50", textColor: "#4CAF50" }
            ]
        }
        function test_indicatorFollowsTheController(data) {
            for (const name in data.set)
                ApplicationController[name] = data.set[name]
            compare(item("connectionText").text, data.text)
            tryVerify(() => Qt.colorEqual(item("connectionDot").color, data.dot), 1000, "dot")
            tryVerify(() => Qt.colorEqual(item("connectionText").color, data.textColor), 1000, "text colour")
        }

        function showRtt(ms) {
            BridgeModule.currentDAW = 2
            ApplicationController.isKalderConnected = true
            rtt.protoolsRttMs = ms
        }

        function test_rttBarTakesRoomOnlyWhenShown() {
            const bar = item("rttStatusBar")
            const indicator = item("connectionIndicator")
            const separator = item("indicatorSeparator")
            BridgeModule.currentDAW = 2
            ApplicationController.isKalderConnected = true
            verify(!bar.visible, "no result yet")
            compare(bar.Layout.preferredWidth, 0)
            verify(separator.visible)
            tryVerify(() => separator.x === indicator.x + indicator.width + 20, 1000, "no room taken")
            rtt.protoolsRttMs = 2.5
            verify(bar.visible)
            compare(bar.Layout.preferredWidth, 90)
            tryCompare(bar, "width", 90)
            tryVerify(() => separator.x === bar.x + 90 + 20, 1000, "the bar's room")
            BridgeModule.currentDAW = 1
            verify(!bar.visible, "QLab has no round trip")
            verify(!item("rttHoverArea").enabled)
        }

        function test_rttFillAndCursor_data() {
            return [
                { tag: "1 ms", ms: 1, fill: 18.2, cursor: 17.2, colour: "#4CAF50" },
                { tag: "14.99 ms", ms: 14.99, fill: 72.84, cursor: 71.84, colour: "#FF9800" },
                { tag: "30 ms", ms: 30, fill: 80, cursor: 78, colour: "#F44336" }
            ]
        }
        function test_rttFillAndCursor(data) {
            showRtt(data.ms)
            const fill = item("rttFill")
            const cursor = item("rttCursor")
            tryVerify(() => Math.abs(fill.width - data.fill) < 0.05, 2000, "fill")
            tryVerify(() => Math.abs(cursor.x - data.cursor) < 0.05, 2000, "cursor")
            verify(Qt.colorEqual(cursor.color, data.colour))
            verify(Qt.colorEqual(fill.color, data.colour))
            verify(Qt.colorEqual(item("rttStatusBar").rttColor(data.ms), data.colour), "Current: line")
        }

        function test_popupLinesWithoutFigures() {
            showRtt(3)
            const bar = item("rttStatusBar")
            compare(bar.currentText, "3.00 ms")
            compare(bar.minText, "\u2014")
            compare(bar.maxText, "\u2014")
            compare(bar.jitterText, "\u2014")
            compare(bar.sigmaText, "\u2014")
            compare(bar.percentText, "0.0 %")
            verify(Qt.colorEqual(bar.percentColor, "white"))
            verify(!item("rttMinMark").visible, "no minimum since the reset")
            verify(!item("rttMaxMark").visible)
        }

        function test_popupLinesWithFigures() {
            showRtt(3)
            rtt.protoolsRttMinMs = 1.234
            rtt.protoolsRttMaxMs = 15
            rtt.protoolsRttJitterMs = 0.1234
            rtt.protoolsRttStdDevMs = 0.5
            rtt.protoolsRttPercentAbove5ms = 5.1
            const bar = item("rttStatusBar")
            compare(bar.minText, "1.23 ms")
            compare(bar.maxText, "15.00 ms")
            compare(bar.jitterText, "0.123 ms")
            compare(bar.sigmaText, "0.500 ms")
            compare(bar.percentText, "5.1 %")
            verify(Qt.colorEqual(bar.percentColor, "#FF9800"))
            verify(Qt.colorEqual(item("rttMaxMark").color, "#F44336"))
            verify(item("rttMinMark").visible)
        }

        function test_rttPopupOpensOnHover() {
            showRtt(3)
            const area = item("rttHoverArea")
            tryCompare(area, "width", 90)
            mouseMove(area, area.width / 2, area.height / 2)
            tryCompare(item("rttTooltip"), "opened", true)
            mouseMove(layout, 5, 5)
            tryCompare(item("rttTooltip"), "visible", false)
        }

        function startRead(total, remaining) {
            manager.readAllTotalCommandCount = total
            manager.readAllRemainingCommandCount = remaining
            manager.isReadAllInProgress = true
        }

        function test_readAllRowLingersAfterTheRead() {
            const row = item("readAllProgressRow")
            const timer = item("hideDelayTimer")
            verify(!row.visible)
            startRead(40, 30)
            verify(row.visible)
            compare(item("readAllCountText").text, "10 / 40")
            compare(item("readAllProgressBar").to, 40)
            compare(item("readAllProgressBar").value, 10)
            manager.readAllRemainingCommandCount = 0
            manager.isReadAllInProgress = false
            verify(row.visible, "lingers with the last figures")
            compare(item("readAllCountText").text, "40 / 40")
            verify(timer.running)
            compare(timer.interval, 5000)
            verify(!timer.repeat)
            timer.triggered()
            verify(!row.visible)
        }

        function test_readAllRestartWithinTheLingerHasNoGap() {
            const row = item("readAllProgressRow")
            const timer = item("hideDelayTimer")
            startRead(10, 5)
            manager.isReadAllInProgress = false
            verify(timer.running)
            startRead(20, 20)
            verify(row.visible)
            verify(!timer.running, "a new read stops the linger")
            compare(item("readAllCountText").text, "0 / 20")
        }

        function test_readAllResetLingersAtZero() {
            startRead(30, 12)
            // The selection changed: the manager resets its figures.
            manager.readAllTotalCommandCount = 0
            manager.readAllRemainingCommandCount = 0
            manager.isReadAllInProgress = false
            verify(item("readAllProgressRow").visible)
            compare(item("readAllCountText").text, "0 / 0")
            compare(item("readAllProgressBar").visualPosition, 0)
            verify(item("hideDelayTimer").running)
        }

        function test_readAllRunningAtCreationLingersWhenItEnds() {
            startRead(8, 4)
            const second = createTemporaryObject(layoutComponent, stage)
            const row = findChild(second, "readAllProgressRow")
            verify(row.visible, "shown at once")
            manager.isReadAllInProgress = false
            verify(row.visible)
            verify(findChild(second, "hideDelayTimer").running, "the end of the read starts the linger")
        }

        function test_importNoteGoesWithItsImportOnly() {
            const note = item("statsFileOnlyNote")
            manager.importNoteReady("4 pads at MENU, BACK and knob positions are kept in the file only")
            manager.importStatsReady(216, 0, 0)
            verify(note.visible, "the import that held such pads says so")
            compare(item("statsNoteTooltip").description,
                    "4 pads at MENU, BACK and knob positions are kept in the file only")
            verify(item("statsRow").summary.indexOf("kept in the file only") > 0)
            manager.exportStatsReady(216, 0, 0)
            verify(!note.visible, "an export carries no such note")
            manager.importStatsReady(216, 0, 0)
            verify(!note.visible, "nor does a later import that held none")
        }

        function test_statsRowShowsTheLatestResult() {
            const row = item("statsRow")
            const timer = item("statsTimer")
            verify(!row.visible)
            manager.importStatsReady(12, 3, 1)
            verify(row.visible)
            compare(item("statsActionLabel").text, "Imported: ")
            compare(findChild(item("statsButtons"), "label").text, "12 Buttons")
            compare(findChild(item("statsSetlists"), "label").text, "3 Setlists")
            compare(findChild(item("statsConfigs"), "label").text, "1 Config")
            verify(timer.running)
            compare(timer.interval, 5000)
            // An export 3 s later: its figures, and the 5 s start again.
            const restarts = createTemporaryObject(spyComponent, testCase, { target: timer, signalName: "runningChanged" })
            manager.exportStatsReady(7, 0, 1)
            compare(item("statsActionLabel").text, "Exported: ")
            compare(findChild(item("statsButtons"), "label").text, "7 Buttons")
            compare(findChild(item("statsSetlists"), "label").text, "0 Setlists")
            verify(timer.running)
            compare(restarts.count, 2, "restarted, not left running")
            // One of a kind reads in the singular.
            manager.exportStatsReady(1, 1, 2)
            compare(findChild(item("statsButtons"), "label").text, "1 Button")
            compare(findChild(item("statsSetlists"), "label").text, "1 Setlist")
            compare(findChild(item("statsConfigs"), "label").text, "2 Configs")
            timer.triggered()
            verify(!row.visible)
        }

        function test_separators_data() {
            return [
                { tag: "nothing", read: false, stats: false, order: ["connectionIndicator", "indicatorSeparator"] },
                { tag: "read-all only", read: true, stats: false,
                  order: ["connectionIndicator", "indicatorSeparator", "readAllProgressRow", "readAllSeparator"] },
                { tag: "stats only", read: false, stats: true,
                  order: ["connectionIndicator", "indicatorSeparator", "statsRow", "statsSeparator"] },
                { tag: "both", read: true, stats: true,
                  order: ["connectionIndicator", "indicatorSeparator", "readAllProgressRow", "readAllSeparator",
                          "statsRow", "statsSeparator"] }
            ]
        }
        function test_separators(data) {
            if (data.read)
                startRead(5, 5)
            if (data.stats)
                manager.exportStatsReady(1, 1, 1)
            const statusRow = item("connectionIndicator").parent
            waitForRendering(statusRow)
            // The left group: everything before the filler, in layout order.
            const shown = []
            for (let i = 0; i < statusRow.children.length; ++i) {
                const child = statusRow.children[i]
                if (child.objectName === "statusFiller")
                    break
                if (child.visible)
                    shown.push(child)
            }
            compare(shown.map(c => c.objectName), data.order)
            for (let i = 1; i < shown.length; ++i)
                verify(shown[i].x > shown[i - 1].x + shown[i - 1].width, "no two items overlap")
        }

        function test_scriptItems() {
            const ableton = item("scriptAbletonUpdateBtn")
            const reaper = item("scriptReaperUpdateBtn")
            const bitwig = item("scriptBitwigUpdateBtn")
            const separator = item("scriptSeparator")
            verify(!ableton.visible && !reaper.visible && !bitwig.visible && !separator.visible)
            ApplicationController.hasBitwigExtensionUpdateAvailable = true
            verify(bitwig.visible)
            verify(separator.visible, "the separator follows a lone button")
            ApplicationController.hasAbletonScriptUpdateAvailable = true
            ApplicationController.hasReaperScriptUpdateAvailable = true
            tryVerify(() => ableton.x < reaper.x && reaper.x < bitwig.x && bitwig.x < separator.x, 1000, "order")
            compare(findChild(reaper, "label").text, "Update Reaper")

            mouseClick(reaper)
            compare(ApplicationController.lastArguments("startScriptUpdate"), ["reaper"])
            ApplicationController.activeScriptUpdateType = "reaper"
            ApplicationController.scriptUpdateInProgress = true
            verify(!ableton.visible && !reaper.visible && !bitwig.visible, "all hidden while one runs")
            verify(item("scriptUpdateProgressRow").visible)
            verify(separator.visible)
            compare(item("scriptUpdateProgressText").text, "Installing Reaper scripts\u2026")
            ApplicationController.activeScriptUpdateType = ""
            compare(item("scriptUpdateProgressText").text, "Installing Ableton scripts\u2026")
            ApplicationController.scriptDownloadProgress = 1.0
            compare(findChild(item("scriptUpdateProgressBar"), "fill").width, 80)

            // A failure: the buttons are back beside the manager's message.
            ApplicationController.scriptUpdateInProgress = false
            ApplicationController.scriptUpdateErrorMessage = "<b>Download failed</b>"
            const error = item("scriptUpdateErrorText")
            verify(error.visible && reaper.visible)
            compare(error.text, "\u26A0 <b>Download failed</b>")
            compare(error.textFormat, Text.PlainText)
            verify(error.x < ableton.x)
        }

        function test_scriptTooltips() {
            ApplicationController.hasAbletonScriptUpdateAvailable = true
            const tooltip = findChild(item("scriptAbletonUpdateBtn"), "tooltip")
            compare(tooltip.description, "Download and install the compatible\nAbleton MIDI Remote Scripts.")
            ApplicationController.abletonScriptUpdateVersion = "<i>2.0</i>"
            compare(tooltip.description,
                    "Download and install the compatible\nAbleton MIDI Remote Scripts.\n\nTarget version: v<i>2.0</i>")
            compare(findChild(tooltip, "tooltipDescription").textFormat, Text.PlainText)
        }

        function test_registryWarningBringsNoSeparator() {
            ApplicationController.registryLoadFailed = true
            verify(item("registryLoadFailedText").visible)
            compare(item("registryLoadFailedText").text, "\u26A0 Compatibility data unavailable")
            verify(!item("scriptSeparator").visible)
        }

        // Everything the bar can show at once: a connected unit, a read-all, an import
        // summary, a failed write, the three script updates, the registry warning and
        // an application update.
        function fillTheBar() {
            ApplicationController.isKalderConnected = true
            ApplicationController.connectedKalderCount = 1
            startRead(300, 120)
            manager.importStatsReady(96, 8, 1)
            manager.transferFailures = ["Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122"]
            ApplicationController.hasAbletonScriptUpdateAvailable = true
            ApplicationController.hasReaperScriptUpdateAvailable = true
            ApplicationController.hasBitwigExtensionUpdateAvailable = true
            ApplicationController.registryLoadFailed = true
            AppUpdater.latestVersion = "1.3.0"
            AppUpdater.updateState = 2
        }

        function test_fullBarKeepsItsControlsInside_data() {
            return [
                { tag: "1920 wide", width: 1920, failureWhole: true },
                { tag: "1280 wide", width: 1280, failureWhole: true },
                { tag: "1000 wide (the minimum)", width: 1000, failureWhole: true },
                { tag: "800 wide (a small screen)", width: 800, failureWhole: false }
            ]
        }

        function test_fullBarKeepsItsControlsInside(data) {
            stage.width = data.width
            fillTheBar()
            const row = item("connectionIndicator").parent
            tryCompare(row, "width", data.width - 60)
            waitForItemPolished(row)
            const shown = []
            for (let i = 0; i < row.children.length; ++i) {
                const child = row.children[i]
                if (child.visible && child.width > 0)
                    shown.push(child)
            }
            for (let i = 0; i < shown.length; ++i) {
                const c = shown[i]
                verify(c.x >= 0 && c.x + c.width <= row.width + 0.5,
                       c.objectName + " lies inside the bar: " + c.x + " + " + c.width + " of " + row.width)
                if (i > 0)
                    verify(c.x >= shown[i - 1].x + shown[i - 1].width, c.objectName + " overlaps its neighbour")
            }
            // The application update and the version never give way.
            const update = item("updateAvailableBtn")
            compare(update.width, update.fullWidth, "Update stands whole")
            verify(findChild(update, "label").visible)
            const version = item("versionLabel")
            verify(version.width >= version.implicitWidth - 0.5 && !version.truncated, "the version stands whole")
            // A failure is cut only when nothing else can give way; its tooltip holds it whole.
            const failure = findChild(item("transferFailureItem"), "transferFailureText")
            compare(failure.truncated, !data.failureWhole)
            verify(item("transferFailureItem").width >= 160, "the failure keeps room to be read")
            compare(findChild(item("transferFailureItem"), "transferFailureTooltip").contentItem.text,
                    "Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122")
            // What gave way is still there as an icon whose tooltip names it.
            for (const name of ["scriptAbletonUpdateBtn", "scriptReaperUpdateBtn", "scriptBitwigUpdateBtn"]) {
                const button = item(name)
                verify(button.width >= button.compactWidth, name + " keeps its icon")
                verify(findChild(button, "tooltip").title !== "", name + " keeps its tooltip")
            }
            if (data.width <= 1280) {
                compare(item("statsRow").width, 16, "the summary shrinks to its icon")
                compare(item("statsTooltip").description, "Imported: 96 Buttons, 8 Setlists, 1 Config")
            }
        }
    }
}
