import QtQuick
import QtTest

// The window runs in an engine of its own (AppHarness), so its Qt.quit() is counted.
TestCase {
    id: testCase
    name: "App"
    when: windowShown

    property var app: null
    property var controller: null
    property var kalderManager: null
    property var tray: null

    function init() {
        app = AppHarness.createApp()
        verify(app, AppHarness.warnings.join("\n"))
        controller = AppHarness.service("ApplicationController")
        kalderManager = AppHarness.service("KalderManager")
        tray = AppHarness.systemTray()
        waitForRendering(app.contentItem)
    }

    function cleanup() {
        AppHarness.destroyApp()
    }

    function part(name) {
        const found = findChild(app.contentItem, name)
        verify(found, name)
        return found
    }

    function popup() {
        const found = findChild(app, "deviceDataConflictPopup")
        verify(found)
        return found
    }

    function test_window() {
        compare(app.width, 1280)
        compare(app.height, 800)
        compare(app.title, "Talvix Link")
        verify(app.visible)
        compare(AppHarness.warnings, [])
    }

    function test_closeRequest_data() {
        return [
            { tag: "debug mode quits without asking", debug: true, answer: false, asked: 0, quits: 1 },
            { tag: "tray answers quit", debug: false, answer: true, asked: 1, quits: 1 },
            { tag: "run in background", debug: false, answer: false, asked: 1, quits: 0 }
        ]
    }

    function test_closeRequest(data) {
        controller.isDebugMode = data.debug
        tray.closeAnswer = data.answer
        app.close()
        compare(tray.callCount("handleCloseRequest"), data.asked)
        compare(AppHarness.quitCount, data.quits)
        // A refused close keeps the window alive for the tray to restore.
        if (data.quits === 0)
            verify(app.visible)
    }

    function test_noticesFollowTheController() {
        const crash = part("crashOverlay")
        const midi = part("midiErrorOverlay")
        verify(!crash.visible)
        verify(!midi.visible)
        controller.crashMessage = "line one\nline two"
        controller.previousCrashDetected = true
        verify(crash.visible)
        compare(part("crashBody").text, "line one\nline two")
        compare(part("crashTitle").text, "Unexpected Shutdown Detected")
        controller.midiInitFailed = true
        verify(midi.visible)
        compare(part("midiErrorTitle").text, "MIDI Resources Failed to Initialize")
        compare(part("midiErrorBody").text,
                "The application could not initialize MIDI resources after several attempts. "
                + "This is usually caused by a macOS MIDI server issue.\n\nPlease restart the application.")
        controller.midiInitFailed = false
        controller.previousCrashDetected = false
        verify(!crash.visible)
        verify(!midi.visible)
    }

    function test_logWriteNoticeShowsTheProblemUntilOk() {
        const notice = part("logWriteOverlay")
        verify(!notice.visible)
        controller.logWriteProblem = "cannot write /data/talvix_link.log (No space left on device)"
        verify(notice.visible)
        compare(part("logWriteTitle").text, "Log File Cannot Be Written")
        compare(part("logWriteBody").text, "cannot write /data/talvix_link.log (No space left on device)")
        mouseClick(part("logWriteOkButton"))
        compare(controller.callCount("dismissLogWriteProblem"), 1)
        verify(!notice.visible)
        compare(AppHarness.quitCount, 0)
    }

    function test_crashOkDismisses() {
        controller.crashMessage = "gone"
        controller.previousCrashDetected = true
        mouseClick(part("dismissButton"))
        compare(controller.callCount("dismissCrashNotification"), 1)
        verify(!part("crashOverlay").visible)
        compare(part("crashBody").text, "")
        compare(AppHarness.quitCount, 0)
    }

    function test_emptyCrashMessageLeavesAnEmptyBody() {
        controller.previousCrashDetected = true
        compare(part("crashBody").text, "")
        verify(part("dismissButton").visible)
    }

    function test_noticeBlocksClicksBeneath() {
        controller.previousCrashDetected = true
        const viewStack = part("viewStack")
        mouseClick(part("devicesNavItem"))
        compare(viewStack.currentIndex, 0)
        controller.previousCrashDetected = false
        mouseClick(part("devicesNavItem"))
        compare(viewStack.currentIndex, 3)
    }

    function test_midiNoticeLiesAboveCrashNoticeAndTakesTheClicks() {
        controller.previousCrashDetected = true
        controller.midiInitFailed = true
        // A click on the crash notice's OK lands on the MIDI notice's scrim.
        mouseClick(part("dismissButton"))
        compare(controller.callCount("dismissCrashNotification"), 0)
        compare(AppHarness.quitCount, 0)
        mouseClick(part("midiErrorOkButton"))
        compare(AppHarness.quitCount, 1)
        verify(part("crashOverlay").visible, "the crash notice was never dismissed")
    }

    function test_midiOkQuits() {
        controller.midiInitFailed = true
        mouseClick(part("midiErrorOkButton"))
        compare(AppHarness.quitCount, 1)
    }

    function test_conflictRouting_data() {
        return [
            { tag: "on the controller page", page: 2, opens: true },
            { tag: "on the bridge page", page: 0, opens: false },
            { tag: "on the devices page", page: 3, opens: false }
        ]
    }

    function test_conflictRouting(data) {
        part("mainLayout").selectPage(data.page)
        kalderManager.deviceDataConflictDetected(true, false, true)
        compare(popup().opened || popup().visible, data.opens)
        // Only the user answers: on another page the prompt waits for the controller page.
        if (!data.opens) {
            part("mainLayout").selectPage(3 - data.page)
            verify(!popup().visible)
            part("mainLayout").selectPage(2)
        }
        tryCompare(popup(), "opened", true)
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 0)
        compare(kalderManager.callCount("adoptDeviceData"), 0)
        compare(popup().hasPads, true)
        compare(popup().hasSetlists, false)
        compare(popup().hasConfig, true)
        compare(popup().adoptPads, true)
        compare(popup().adoptConfig, true)
        mouseClick(findChild(popup().contentItem, "keepButton"))
        tryCompare(popup(), "visible", false)
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 1)
        // Answered once: coming back to the page shows nothing.
        part("mainLayout").selectPage(0)
        part("mainLayout").selectPage(2)
        verify(!popup().visible)
    }

    function test_conflictWithdrawnIsNeverShown_data() {
        return [
            { tag: "waiting for its page", page: 0 },
            { tag: "open on the controller page", page: 2 }
        ]
    }

    function test_conflictWithdrawnIsNeverShown(data) {
        part("mainLayout").selectPage(data.page)
        kalderManager.deviceDataConflictDetected(true, true, true)
        kalderManager.deviceDataConflictWithdrawn()
        tryCompare(popup(), "visible", false)
        part("mainLayout").selectPage(2)
        verify(!popup().visible)
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 0)
        compare(kalderManager.callCount("adoptDeviceData"), 0)
    }

    function test_conflictKeep() {
        part("mainLayout").selectPage(2)
        kalderManager.deviceDataConflictDetected(true, true, false)
        tryCompare(popup(), "opened", true)
        mouseClick(findChild(popup().contentItem, "keepButton"))
        tryCompare(popup(), "visible", false)
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 1)
        compare(kalderManager.callCount("adoptDeviceData"), 0)
    }

    function test_conflictAdoptPassesTheTickedSections() {
        part("mainLayout").selectPage(2)
        kalderManager.deviceDataConflictDetected(true, true, true)
        tryCompare(popup(), "opened", true)
        const box = findChild(popup().contentItem, "adoptSetlistsCheckBox")
        // The pop-up lays its rows out on its first frame.
        tryVerify(() => box.y > 0)
        mouseClick(box)
        compare(popup().adoptSetlists, false)
        mouseClick(findChild(popup().contentItem, "adoptButton"))
        tryCompare(popup(), "visible", false)
        compare(kalderManager.callCount("adoptDeviceData"), 1)
        compare(kalderManager.lastArguments("adoptDeviceData"), [true, false, true])
    }

    function test_conflictOpensAboveANotice() {
        controller.previousCrashDetected = true
        part("mainLayout").selectPage(2)
        kalderManager.deviceDataConflictDetected(false, true, false)
        tryCompare(popup(), "opened", true)
        mouseClick(findChild(popup().contentItem, "keepButton"))
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 1)
        compare(controller.callCount("dismissCrashNotification"), 0)
    }

    function test_withoutKalderManagerNoConflictIsRouted() {
        const manager = kalderManager
        controller.kalderManager = null
        part("mainLayout").selectPage(2)
        manager.deviceDataConflictDetected(true, true, true)
        verify(!popup().visible)
        compare(manager.callCount("dismissDeviceDataConflict"), 0)
        compare(AppHarness.warnings, [])
    }

    Component {
        id: metricsComponent
        TextMetrics { text: "Kalder Devices" }
    }

    // Each weight the views use comes from its own face, not from a synthesised one.
    function test_outfitWeightsRenderApart() {
        const widths = []
        for (const weight of [Font.Normal, Font.Medium, Font.DemiBold, Font.Bold]) {
            const metrics = createTemporaryObject(metricsComponent, testCase,
                                                  { "font.family": "Outfit", "font.pixelSize": 40, "font.weight": weight })
            widths.push(metrics.advanceWidth)
        }
        verify(Qt.fontFamilies().indexOf("Outfit") >= 0)
        for (let i = 1; i < widths.length; ++i)
            verify(widths[i] > widths[i - 1], "widths " + widths)
    }
}
