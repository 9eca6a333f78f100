import QtQuick
import QtTest
import "qrc:/TalvixLink/TalvixLinkContent/components/Contrast.js" as Contrast

// The window's notices that the shell raises: an application notice (a
// settings file that cannot be written) and the question a quit asks while a
// unit's firmware is written. The window runs in AppHarness's engine.
TestCase {
    id: testCase
    name: "AppNotices"
    when: windowShown

    property var app: null
    property var controller: null
    property var guard: null

    function init() {
        app = AppHarness.createApp()
        verify(app, AppHarness.warnings.join("\n"))
        controller = AppHarness.service("ApplicationController")
        guard = AppHarness.systemTray().quitGuard
        verify(guard)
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

    function test_applicationNoticeShowsUntilDismissed() {
        const notice = part("appNoticeOverlay")
        verify(!notice.visible)
        controller.noticeTitle = "Settings Not Saved"
        controller.noticeText = "TalvixLink cannot write its settings file:\n/x/<b>TalvixLink</b>.conf"
        verify(notice.visible)
        compare(part("appNoticeTitle").text, "Settings Not Saved")
        compare(part("appNoticeBody").text, "TalvixLink cannot write its settings file:\n/x/<b>TalvixLink</b>.conf")
        compare(part("appNoticeBody").textFormat, Text.PlainText)
        mouseClick(part("appNoticeOkButton"))
        compare(controller.callCount("dismissNotice"), 1)
        verify(!notice.visible)
        compare(AppHarness.quitCount, 0)
    }

    function test_quitDuringAFlashAsks_data() {
        return [
            { tag: "keep running", button: "keepRunningButton", call: "cancelQuit" },
            { tag: "quit anyway", button: "quitAnywayButton", call: "confirmQuit" }
        ]
    }

    function test_quitDuringAFlashAsks(data) {
        const question = part("quitDuringFlashOverlay")
        verify(!question.visible)
        guard.confirmationText = "The firmware of Stage Left is being updated."
        guard.confirmationOpen = true
        verify(question.visible)
        compare(part("quitDuringFlashTitle").text, "Firmware Update in Progress")
        compare(part("quitDuringFlashBody").text, "The firmware of Stage Left is being updated.")
        verify(part("keepRunningButton").visible)
        verify(part("quitAnywayButton").visible)
        mouseClick(part(data.button))
        compare(guard.callCount(data.call), 1)
        verify(!question.visible)
        // The quit itself is the guard's to make, not the window's.
        compare(AppHarness.quitCount, 0)
    }

    // The question lies above every other notice and takes the clicks.
    function test_theQuestionLiesAboveTheOtherNotices() {
        controller.midiInitFailed = true
        controller.noticeTitle = "Settings Not Saved"
        guard.confirmationOpen = true
        mouseClick(part("keepRunningButton"))
        compare(guard.callCount("cancelQuit"), 1)
        compare(controller.callCount("dismissNotice"), 0)
        compare(AppHarness.quitCount, 0)
    }

    // Cards behind the scrim must not show through a notice: whatever lies under it,
    // here the lightest (white), its title and body keep their contrast.
    function test_noticePanelsHideWhatLiesBehind_data() {
        return [
            { tag: "crash", overlay: "crashOverlay", prefix: "crash", panel: "crashPanel",
              raise: () => { controller.crashMessage = "The last run ended unexpectedly."
                             controller.previousCrashDetected = true } },
            { tag: "MIDI failure", overlay: "midiErrorOverlay", prefix: "midiError", panel: "midiErrorPanel",
              raise: () => { controller.midiInitFailed = true } },
            { tag: "log file", overlay: "logWriteOverlay", prefix: "logWrite", panel: "logWritePanel",
              raise: () => { controller.logWriteProblem = "/x/TalvixLink.log: permission denied" } },
            { tag: "settings not saved", overlay: "appNoticeOverlay", prefix: "appNotice", panel: "appNoticePanel",
              raise: () => { controller.noticeText = "TalvixLink cannot write its settings file."
                             controller.noticeTitle = "Settings Not Saved" } },
            { tag: "quit during a flash", overlay: "quitDuringFlashOverlay", prefix: "quitDuringFlash",
              panel: "quitDuringFlashPanel",
              raise: () => { guard.confirmationText = "The firmware of Stage Left is being updated."
                             guard.confirmationOpen = true } }
        ]
    }

    function test_noticePanelsHideWhatLiesBehind(data) {
        data.raise()
        const overlay = part(data.overlay)
        verify(overlay.visible)
        const panel = part(data.panel)
        const over = (top, below) => Qt.rgba(top.r * top.a + below.r * (1 - top.a),
                                              top.g * top.a + below.g * (1 - top.a),
                                              top.b * top.a + below.b * (1 - top.a), 1)
        const behind = over(panel.color, over(overlay.color, Qt.rgba(1, 1, 1, 1)))
        for (const name of [data.prefix + "Title", data.prefix + "Body"]) {
            const text = part(name)
            const ratio = Contrast.ratio(text.color, behind)
            verify(ratio >= 4.5, name + ": " + ratio.toFixed(2) + ":1 over a white card")
        }
    }

    // The other notices keep their single OK button.
    function test_singleAnswerNoticesHaveNoSecondButton() {
        controller.previousCrashDetected = true
        verify(part("dismissButton").visible)
        const buttons = part("crashPanelColumn").children[2].children
        let shown = 0
        for (let i = 0; i < buttons.length; ++i)
            shown += buttons[i].visible ? 1 : 0
        compare(shown, 1)
    }
}
