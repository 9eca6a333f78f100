import QtQuick
import QtQuick.Controls
import QtTest
import Qt.labs.settings
import TalvixLink

// The settings page against the stand-in controller: permissions, the logging
// options and what they store, the identifiers, and the licence pop-up.
Item {
    id: stage
    // Tall enough for the whole page: every item the test clicks is on screen.
    width: 1040
    height: 1400

    Component {
        id: pageComponent
        SettingsView { anchors.fill: parent }
    }

    Settings {
        id: loggingStore
        category: "logging"
    }

    TextEdit { id: clipboardReader }

    TestCase {
        id: testCase
        name: "SettingsView"
        when: windowShown

        property var page: null

        function init() {
            StandIns.resetAll()
            OpenedUrls.clear()
            page = createTemporaryObject(pageComponent, stage)
            verify(page)
            waitForRendering(page)
        }

        function item(name) {
            const found = findChild(page, name)
            verify(found, name)
            return found
        }

        function test_versionLineAndScrollAreas() {
            compare(item("versionLine").text, "Version 1.2.0")
            compare(ApplicationController.callCount("setFiltersChildMouseEvents"), 2)
            const flickable = item("settingsScrollView").contentItem
            compare(flickable.boundsBehavior, Flickable.StopAtBounds)
            compare(ApplicationController.lastArguments("setFiltersChildMouseEvents")[1], false)
            compare(item("licenceScrollView").contentItem.boundsBehavior, Flickable.StopAtBounds)
        }

        // A page lower than its content shows the bar beside the panels, not over their edges.
        function test_scrollBarStandsBesideTheContent() {
            const area = item("settingsScrollView")
            const bar = area.ScrollBar.vertical
            compare(bar.policy, ScrollBar.AlwaysOff)
            compare(item("settingsColumn").width, area.width)
            stage.height = 500
            try {
                tryCompare(bar, "policy", ScrollBar.AlwaysOn)
                waitForItemPolished(page)
                verify(bar.width > 0)
                const column = item("settingsColumn")
                const right = column.mapToItem(area, column.width, 0).x
                verify(right <= bar.x, "content ends at " + right + ", the bar starts at " + bar.x)
            } finally {
                stage.height = 1400
            }
        }

        function test_permissionRows_data() {
            return [
                { tag: "both granted", app: true, files: true },
                { tag: "app management missing", app: false, files: true },
                { tag: "files and folders missing", app: true, files: false }
            ]
        }
        function test_permissionRows(data) {
            PermissionStatusService.appManagementGranted = data.app
            PermissionStatusService.filesAndFoldersGranted = data.files
            const rows = [
                { row: "appManagementRow", button: "openAppMgmtBtn", granted: data.app, call: "openAppManagementSettings" },
                { row: "filesAndFoldersRow", button: "openFilesBtn", granted: data.files, call: "openFilesAndFoldersSettings" }
            ]
            for (const r of rows) {
                const dot = findChild(item(r.row), "statusDot")
                tryVerify(() => Qt.colorEqual(dot.color, r.granted ? "#22c55e" : "#ef4444"), 1000, r.row)
                const button = item(r.button)
                compare(button.visible, !r.granted, r.button)
                if (!r.granted) {
                    mouseClick(button)
                    compare(PermissionStatusService.callCount(r.call), 1)
                }
            }
        }

        function test_creatingThePageWritesNothing() {
            ApplicationController.debugLogsEnabled = true
            ApplicationController.clearCalls()
            const second = createTemporaryObject(pageComponent, stage)
            verify(findChild(second, "debugLogsCheckBox").checked)
            compare(ApplicationController.callCount("setMetricsEnabled"), 0)
            compare(ApplicationController.callCount("setDebugLogsEnabled"), 0)
        }

        function test_metricsOffTurnsBothOff() {
            ApplicationController.debugLogsEnabled = true
            ApplicationController.clearCalls()
            const metrics = item("metricsCheckBox")
            const debugLogs = item("debugLogsCheckBox")
            verify(metrics.checked && debugLogs.checked)
            mouseClick(metrics)
            compare(ApplicationController.callCount("setMetricsEnabled"), 1)
            compare(ApplicationController.lastArguments("setMetricsEnabled"), [false])
            compare(ApplicationController.callCount("setDebugLogsEnabled"), 0, "the controller's own change is not written back")
            verify(!metrics.checked)
            verify(!debugLogs.checked)
            compare(String(loggingStore.value("metricsEnabled")), "false")
            compare(String(loggingStore.value("debugLogsEnabled")), "false")

            // The box still follows the controller after the user's click.
            ApplicationController.metricsEnabled = true
            verify(metrics.checked)
        }

        function test_debugLogBoxCannotBeChanged() {
            const debugLogs = item("debugLogsCheckBox")
            verify(!debugLogs.enabled)
            tryCompare(debugLogs, "opacity", 0.4)
            mouseClick(debugLogs)
            verify(!debugLogs.checked)
            compare(ApplicationController.callCount("setDebugLogsEnabled"), 0)
            compare(ApplicationController.debugLogsEnabled, false)
        }

        function test_copyIdentifier_data() {
            return [
                { tag: "machine", field: "machineIdInput", area: "copyMachineArea", property: "machineId" },
                { tag: "session", field: "sessionIdInput", area: "copySessionArea", property: "sessionId" }
            ]
        }
        function test_copyIdentifier(data) {
            ApplicationController.machineId = "machine-<b>1</b>"
            const field = item(data.field)
            const area = item(data.area)
            compare(field.text, ApplicationController[data.property])
            const glyph = findChild(area.parent, "glyph")
            const icon = findChild(area.parent, "copyIcon")
            verify(String(icon.source).startsWith("image://tinted/94a3b8/"), icon.source)
            verify(String(icon.source).endsWith("/assets/icons/copy.svg"), icon.source)
            compare(icon.visible && !glyph.visible, true)
            tryCompare(icon, "status", Image.Ready)
            mousePress(area)
            compare(glyph.text, "\u2713")
            compare(glyph.visible && !icon.visible, true)
            mouseRelease(area)
            compare(icon.visible && !glyph.visible, true)
            compare(field.selectedText, "")
            clipboardReader.text = ""
            clipboardReader.paste()
            compare(clipboardReader.text, ApplicationController[data.property])
        }

        function test_websiteButtonsOpenTheMakersPages() {
            mouseClick(item("websiteButton"))
            mouseClick(item("userManualButton"))
            compare(OpenedUrls.opened.length, 2)
            verify(OpenedUrls.opened[0].startsWith("https://"))
            verify(OpenedUrls.opened[1].endsWith("/pages/support"))
            compare(OpenedUrls.opened[1], OpenedUrls.opened[0] + "pages/support")
        }

        function openLicence() {
            mouseClick(item("licenceButton"))
            tryCompare(item("licencePopup"), "opened", true)
        }

        function test_licenceIsReadOnceAndRewritten() {
            ApplicationController.licencePage =
                "<html><head><style>\nbody { color: red; }\n</style></head><body><p>Terms</p></body></html>"
            const popup = item("licencePopup")
            compare(popup.licenceText, "", "nothing is read before the first opening")
            compare(ApplicationController.callCount("licencePageText"), 0)
            openLicence()
            compare(ApplicationController.callCount("licencePageText"), 1)
            compare(popup.licenceText,
                    "<html><head><style>a { color: #a855f7; }</style></head><body><p>Terms</p></body></html>")
            compare(item("licenceTextArea").textFormat, TextEdit.RichText)
            verify(item("licenceTextArea").text.indexOf("Terms") >= 0)
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false)
            openLicence()
            compare(ApplicationController.callCount("licencePageText"), 1, "a later opening shows it at once")
            verify(popup.licenceText !== "")
            mouseClick(item("licenceCloseButton"))
            tryCompare(popup, "visible", false)
        }

        function test_unreadableLicenceIsTriedAgain() {
            const popup = item("licencePopup")
            openLicence()
            compare(popup.licenceText, "")
            mouseClick(page, 5, 5) // a press outside closes it
            tryCompare(popup, "visible", false)
            ApplicationController.licencePage = "<p>Now readable</p>"
            openLicence()
            compare(ApplicationController.callCount("licencePageText"), 2)
            compare(popup.licenceText, "<p>Now readable</p>")
        }

        function test_licenceLinksOpenOnlyWebAndMail_data() {
            return [
                { tag: "https", link: "https://www.qt.io/licensing/", opened: true },
                { tag: "mailto", link: "mailto:support@talvixcontrollers.example", opened: true },
                { tag: "file", link: "file:///etc/passwd", opened: false },
                { tag: "javascript", link: "javascript:void(0)", opened: false },
                { tag: "custom scheme", link: "x-custom:run", opened: false }
            ]
        }
        function test_licenceLinksOpenOnlyWebAndMail(data) {
            item("licenceTextArea").linkActivated(data.link)
            compare(OpenedUrls.opened, data.opened ? [data.link] : [])
        }
    }
}
