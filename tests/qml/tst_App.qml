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
        compare(app.title, "Talvix Link")
        verify(app.visible)
        compare(AppHarness.warnings, [])
    }

    // The offscreen screen (800 x 800) is narrower than the first size: the
    // first size gives way to it. A screen lower than the layout's minimum (the
    // start-up code tells the window its room) lowers the minimum too, and the
    // status bar and the last sidebar entry can still be reached.
    function test_windowFitsTheScreen() {
        const screen = Qt.application.screens[0]
        const screenWidth = Math.min(screen.width, screen.desktopAvailableWidth)
        const screenHeight = Math.min(screen.height, screen.desktopAvailableHeight)
        verify(screenWidth < 1280, "the test screen is narrower than the first size")
        compare(app.width, Math.min(1280, screenWidth))
        compare(app.height, Math.min(800, screenHeight))
        verify(app.minimumWidth <= screenWidth, "minimum width " + app.minimumWidth)
        const layout = part("mainLayout")
        app.screenRoomHeight = layout.minimumHeight - 60
        compare(app.minimumHeight, app.screenRoomHeight, "the minimum no taller than the room")
        app.width = app.minimumWidth
        app.height = app.minimumHeight
        tryCompare(layout, "height", app.minimumHeight)
        waitForRendering(app.contentItem)
        const bar = part("statusBar")
        const barTop = bar.mapToItem(null, 0, 0).y
        compare(barTop + bar.height, app.height, "the status bar ends at the window's bottom")
        const version = part("versionLabel")
        verify(version.mapToItem(null, 0, 0).x + version.width <= app.width, "the version inside the window")
        // The sidebar scrolls to its last entry, which then stands above the status bar.
        const flick = part("sidebarFlick")
        verify(flick.interactive, "the sidebar scrolls")
        flick.contentY = flick.contentHeight - flick.height
        const settings = part("settingsNavItem")
        tryVerify(() => settings.mapToItem(null, 0, 0).y + settings.height <= barTop, 2000,
                  "Settings above the status bar once scrolled")
    }

    // The first size is taken once; later the user's size stands, even when the room changes.
    function test_roomChangeKeepsTheUsersSize() {
        app.width = 700
        app.height = 500
        app.screenRoomWidth = app.screenRoomWidth - 10
        compare(app.width, 700)
        compare(app.height, 500)
        app.screenRoomHeight = 400
        compare(app.minimumHeight, 400, "the minimum follows the room")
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
