import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"

// The properties panel over the stand-in bridge controller: which page shows,
// the feeds and write-backs of the QLab and Pro Tools pages, and the Cubase page.
Item {
    id: stage
    width: 400
    height: 900

    Component { id: panelComponent; BridgePropertiesPanel { width: 300 } }

    TestCase {
        name: "BridgeSettings"
        when: windowShown

        property var bridge: StandIns.service("BridgeModule")
        property var daw: bridge.dawBridgeController

        function init() {
            StandIns.resetAll()
            daw = bridge.dawBridgeController
            failOnWarning(/.*/)
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function createPanel(index) {
            const panel = createTemporaryObject(panelComponent, stage, { currentDAWIndex: index })
            verify(panel)
            waitForItemPolished(panel)
            return panel
        }

        function test_pageByDawType_data() {
            return [
                { tag: "0", index: 0, page: "noDawPage", text: "Select a DAW to view settings" },
                { tag: "1", index: 1, page: "qlabPage" },
                { tag: "2", index: 2, page: "protoolsPage" },
                { tag: "3", index: 3, page: "logicPage" },
                { tag: "4", index: 4, page: "abletonPage", text: "Ableton Live monitoring — no settings required" },
                { tag: "5", index: 5, page: "reaperPage", text: "Reaper monitoring — no settings required" },
                { tag: "6", index: 6, page: "cubasePage" },
                { tag: "OSC 7", index: 7, page: "noDawPage" },
                { tag: "8", index: 8, page: "noDawPage" },
                { tag: "-1", index: -1, page: "noDawPage" },
            ]
        }

        function test_pageByDawType(data) {
            const panel = createPanel(data.index)
            const page = part(panel, data.page)
            verify(page.visible)
            if (data.text)
                compare(page.text, data.text)
            for (const other of ["noDawPage", "qlabPage", "protoolsPage", "logicPage", "cubasePage"]) {
                if (other !== data.page)
                    verify(!part(panel, other).visible, other)
            }
        }

        function test_feedReachesAHiddenPage() {
            const panel = createPanel(1)
            const page = part(panel, "protoolsPage")
            daw.protoolsMtcTrafficDetected = true
            daw.protoolsMtcTrafficStatus = "MTC traffic confirmed, marker tracker features activated"
            verify(!page.visible)
            verify(page.protoolsMtcTrafficDetected)
            panel.currentDAWIndex = 2
            compare(part(page, "mtcStatusText").text, "MTC traffic confirmed, marker tracker features activated")
            compare(part(page, "mtcDot").color, "#4caf50")
        }

        function test_sortModeEchoIsWrittenOnceWithoutLoop() {
            const panel = createPanel(2)
            daw.clearCalls()
            daw.protoolsMarkerSortMode = "time"
            // The test's own write, then the page's single echo.
            compare(daw.callCount("setProtoolsMarkerSortMode"), 2)
            compare(daw.lastArguments("setProtoolsMarkerSortMode"), ["time"])
            verify(part(panel, "sortByTime").checked)
            verify(!part(panel, "sortByNumber").checked)
        }

        function test_builtWithTimeEmitsOnce() {
            daw.protoolsMarkerSortMode = "time"
            daw.clearCalls()
            createPanel(2)
            compare(daw.callCount("setProtoolsMarkerSortMode"), 1)
            compare(daw.lastArguments("setProtoolsMarkerSortMode"), ["time"])
        }

        function test_unknownSortModeChecksNothing() {
            daw.protoolsMarkerSortMode = "Time"
            daw.clearCalls()
            const panel = createPanel(2)
            verify(!part(panel, "sortByTime").checked)
            verify(!part(panel, "sortByNumber").checked)
            compare(daw.callCount("setProtoolsMarkerSortMode"), 0)
        }

        function test_sortButtonsFollowTheControllerAfterAClick() {
            const panel = createPanel(2)
            daw.clearCalls()
            mouseClick(part(panel, "sortByTime"))
            compare(daw.callCount("setProtoolsMarkerSortMode"), 1)
            compare(daw.protoolsMarkerSortMode, "time")
            daw.protoolsMarkerSortMode = "number"
            verify(part(panel, "sortByNumber").checked, "a click must not cut the button off the controller")
            verify(!part(panel, "sortByTime").checked)
        }

        function test_qlabRowsShownForStoredValues_data() {
            return [
                { tag: "defaults", current: "running", duration: "longestRunning", mode: 0, landing: 0,
                  rows: ["Longest Running", "Longest Running", "Top Level Cue", "First Cue"] },
                { tag: "none, playhead, 2", current: "none", duration: "playhead", mode: 2, landing: 2,
                  rows: ["Latest Fired", "Latest Fired", "Top Level Cue", "First Cue"] },
                { tag: "lastFired, 1", current: "lastFired", duration: "lastFired", mode: 1, landing: 1,
                  rows: ["Latest Fired", "Latest Fired", "Cue List", "Last Cue"] },
            ]
        }

        function test_qlabRowsShownForStoredValues(data) {
            const panel = createPanel(1)
            daw.qlabCurrentFieldSource = data.current
            daw.qlabDurationFieldSource = data.duration
            daw.qlabTopLevelHierarchyMode = data.mode
            daw.qlabPrevCueListLanding = data.landing
            const shown = ["currentCueCombo", "durationCombo", "topLevelModeDropdown", "prevLandingDropdown"]
                .map((name) => part(panel, name).currentValue)
            compare(shown, data.rows)
        }

        function test_qlabPicksWriteStoredWords() {
            const panel = createPanel(1)
            daw.clearCalls()
            part(panel, "currentCueCombo").activated(0, "Longest Running")
            compare(daw.lastArguments("setQlabCurrentFieldSource"), ["running"], "also when already shown")
            part(panel, "durationCombo").activated(1, "Latest Fired")
            compare(daw.qlabDurationFieldSource, "lastFired")
            part(panel, "topLevelModeDropdown").activated(1, "Cue List")
            compare(daw.qlabTopLevelHierarchyMode, 1)
            part(panel, "prevLandingDropdown").activated(1, "Last Cue")
            compare(daw.qlabPrevCueListLanding, 1)
        }

        function test_qlabCheckBoxesAndGroups() {
            const panel = createPanel(1)
            const section = part(panel, "topLevelModeSection")
            const landing = part(panel, "landingGroup")
            verify(!section.visible)
            verify(!landing.visible)
            mouseClick(part(panel, "currentCueTopLevel"))
            verify(daw.qlabUseTopLevelForCurrent)
            verify(section.visible)
            mouseClick(part(panel, "handleCueListsCheck"))
            verify(daw.qlabHandleCueLists)
            verify(landing.visible)
            // The controller changes its mind after the clicks: the boxes follow.
            daw.qlabUseTopLevelForCurrent = false
            daw.qlabHandleCueLists = false
            verify(!part(panel, "currentCueTopLevel").checked)
            verify(!section.visible)
            verify(!landing.visible)
            compare(daw.qlabPrevCueListLanding, 0, "hiding keeps the stored landing")
            mouseClick(part(panel, "sendCueColorCheck"))
            verify(!daw.qlabSendCueColor)
        }

        function test_roleSwitchesWriteTheirDaw_data() {
            return [
                { tag: "QLab", index: 1, slider: "qlabRoleSlider", property: "qlabIsMaster" },
                { tag: "Pro Tools", index: 2, slider: "protoolsRoleSlider", property: "protoolsIsMaster" },
                { tag: "Logic", index: 3, slider: "logicRoleSlider", property: "logicIsMaster" },
                { tag: "Cubase", index: 6, slider: "cubaseRoleSlider", property: "cubaseIsMaster" },
            ]
        }

        function test_roleSwitchesWriteTheirDaw(data) {
            const panel = createPanel(data.index)
            const slider = part(panel, data.slider)
            verify(slider.isMaster)
            slider.toggled(false)
            compare(daw[data.property], false)
            verify(!slider.isMaster, "the switch follows the controller")
            bridge.dawBridgeController = null
            verify(slider.isMaster, "without a controller the switch shows MASTER")
            slider.toggled(false)
        }

        function test_withoutControllerPagesShowDefaultsAndStoreNothing() {
            bridge.dawBridgeController = null
            const panel = createPanel(2)
            const page = part(panel, "protoolsPage")
            compare(page.protoolsMtcTrafficStatus, "Waiting for MTC...")
            compare(part(page, "mtcDot").color, "#ff9800")
            mouseClick(part(panel, "sortByTime"))
            verify(part(panel, "sortByTime").checked)
            panel.currentDAWIndex = 1
            part(panel, "currentCueCombo").activated(1, "Latest Fired")
            mouseClick(part(panel, "currentCueTopLevel"))
            compare(daw.calls.length, 0)
            compare(part(panel, "qlabPage").qlabSendCueColor, true)
            compare(part(panel, "logicPage").logicClipboardStatus, "No markers in clipboard")
            compare(part(panel, "cubasePage").cubaseIsMaster, true)
        }

        function test_cubaseStatus() {
            const panel = createPanel(6)
            const page = part(panel, "cubasePage")
            compare(part(page, "statusText").text, "No file loaded")
            compare(part(page, "loadBtnLabel").text, "Load Marker File")
            verify(!part(page, "clearBtn").visible)
            verify(!part(page, "markerListRect").visible)
            daw.cubaseFilePath = "/Users/someone/show.mid"
            daw.cubaseImportedMarkers = [{ index: 1, name: "<i>Intro</i>", position: "01:00:00:00" }]
            daw.cubaseMarkerCount = 1
            daw.cubaseFileLoaded = true
            compare(part(page, "statusText").text, "show.mid  (1 marker)")
            compare(part(page, "statusDot").color, "#4caf50")
            compare(part(page, "loadBtnLabel").text, "Replace File")
            verify(part(page, "clearBtn").visible)
            verify(part(page, "markerListRect").visible)
            const clear = part(page, "clearBtn")
            tryVerify(() => clear.width === 70 && clear.x > 0, 1000, "laid out")
            mouseClick(clear)
            compare(daw.callCount("clearCubaseMarkers"), 1)
        }

        function test_cubaseFileUrlBecomesItsLocalPath() {
            const panel = createPanel(6)
            const page = part(panel, "cubasePage")
            page._takeMarkerFile("file:///tmp/markers/a%20b/%231%20%C3%BC.mid")
            compare(daw.lastArguments("importCubaseMarkerFile"), ["/tmp/markers/a b/#1 ü.mid"])
            ignoreWarning(/Not a local file/)
            page._takeMarkerFile("https://example.com/show.mid")
            compare(daw.callCount("importCubaseMarkerFile"), 1, "a remote URL is refused")
        }
    }
}
