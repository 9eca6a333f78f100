import QtQuick
import QtTest
import "qrc:/TalvixLink/TalvixLinkContent/components/Contrast.js" as Contrast
import "qrc:/TalvixLink/TalvixLinkContent/components/NoticeText.js" as NoticeText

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

    // A start of firmware the registry does not pair with this application asks
    // first: cancelling is the default (Escape), flashing the second answer. The
    // question is the manager's text, shown as plain text.
    function test_unlistedFirmwareAsks_data() {
        return [
            { tag: "cancel", button: "keepFirmwareButton", call: "declineUnlistedFirmware" },
            { tag: "flash anyway", button: "flashAnywayButton", call: "confirmUnlistedFirmware" },
            { tag: "escape", key: Qt.Key_Escape, call: "declineUnlistedFirmware" }
        ]
    }

    function test_unlistedFirmwareAsks(data) {
        const manager = AppHarness.service("UpdateModule").updateManager
        verify(manager)
        const question = part("unlistedFirmwareOverlay")
        verify(!question.visible)
        const text = "Firmware 5.0.0 is not listed as compatible with TalvixLink 1.2.0 (the compatibility "
                     + "registry lists <b>6.3.8</b> for it). The unit may not work with this application "
                     + "after the update. Flash it anyway?"
        manager.unlistedFirmwareQuestion = text
        verify(question.visible)
        compare(part("unlistedFirmwareTitle").text, "Firmware Not Listed as Compatible")
        compare(part("unlistedFirmwareBody").text, text)
        compare(part("unlistedFirmwareBody").textFormat, Text.PlainText)
        verify(part("keepFirmwareButton").visible)
        verify(part("flashAnywayButton").visible)
        if (data.key) {
            tryVerify(() => question.activeFocus)
            keyClick(data.key)
        } else {
            mouseClick(part(data.button))
        }
        compare(manager.callCount(data.call), 1)
        compare(manager.callCount(data.call === "confirmUnlistedFirmware" ? "declineUnlistedFirmware"
                                                                           : "confirmUnlistedFirmware"), 0)
        verify(!question.visible)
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
                             guard.confirmationOpen = true } },
            { tag: "unlisted firmware", overlay: "unlistedFirmwareOverlay", prefix: "unlistedFirmware",
              panel: "unlistedFirmwarePanel",
              raise: () => { AppHarness.service("UpdateModule").updateManager.unlistedFirmwareQuestion
                                 = "Firmware 5.0.0 is not listed as compatible with TalvixLink 1.2.0." } }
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
    // What a damaged settings file with long keys makes of the notice: keys
    // without blanks, named one after another, and the path the file is kept at.
    function damagedText(keys, keyLength) {
        const named = []
        for (let i = 0; i < keys; ++i)
            named.push("daw/logic/markers/" + String(i) + "x".repeat(keyLength))
        return "Part of TalvixLink's settings file could not be read:\n/home/ana/.config/Talvix Controllers/"
            + "TalvixLink.conf\n\nThese settings are back at their defaults: " + named.join(", ")
            + ". All other settings are kept. The file as it was is kept as:\n/home/ana/.config/"
            + "Talvix Controllers/TalvixLink.conf.damaged"
    }

    function sceneBox(item) {
        const at = item.mapToItem(null, 0, 0)
        return Qt.rect(at.x, at.y, item.width, item.height)
    }

    function inside(inner, outer) {
        return inner.x >= outer.x - 1 && inner.y >= outer.y - 1 && inner.x + inner.width <= outer.x + outer.width + 1
            && inner.y + inner.height <= outer.y + outer.height + 1
    }

    // The panel, its title and its button stay inside the window whatever the
    // body holds; the body scrolls inside the panel and no line of it runs out.
    function test_longNoticeFitsTheWindow_data() {
        return [
            { tag: "8 long keys, 1366x743", width: 1366, height: 743, body: damagedText(8, 400), scrolls: true },
            { tag: "5 keys of 10000 characters, 1000x646", width: 1000, height: 646, body: damagedText(5, 10000),
              scrolls: true },
            { tag: "200 short lines, 1024x600", width: 1024, height: 600,
              body: Array(200).fill("A line of the notice.").join("\n"), scrolls: true },
            { tag: "one long path, 1280x800", width: 1280, height: 800, body: "/" + "folder/".repeat(60),
              scrolls: false },
            { tag: "narrow window, 420x500", width: 420, height: 500, body: damagedText(3, 60), scrolls: true }
        ]
    }

    function test_longNoticeFitsTheWindow(data) {
        app.width = data.width
        app.height = data.height
        controller.noticeText = data.body
        controller.noticeTitle = "Settings File Damaged"
        const overlay = part("appNoticeOverlay")
        tryCompare(overlay, "width", data.width)
        tryCompare(overlay, "height", data.height)
        const panel = part("appNoticePanel")
        const body = part("appNoticeBody")
        const area = part("appNoticeBodyArea")
        waitForItemPolished(panel)
        const windowBox = Qt.rect(0, 0, data.width, data.height)
        verify(inside(sceneBox(panel), windowBox), "panel at " + sceneBox(panel) + " in " + windowBox)
        for (const name of ["appNoticeTitle", "appNoticeOkButton", "appNoticeBodyArea"])
            verify(inside(sceneBox(part(name)), sceneBox(panel)), name + " at " + sceneBox(part(name)))
        verify(body.contentWidth <= body.width + 1, "a line of " + body.contentWidth + " in " + body.width)
        compare(area.interactive, data.scrolls)
        compare(part("appNoticeBodyScrollBar").visible, data.scrolls)
        if (data.scrolls) {
            // The end of the text is there to scroll to.
            area.contentY = area.contentHeight - area.height
            verify(area.atYEnd)
        }
        mouseClick(part("appNoticeOkButton"))
        compare(controller.callCount("dismissNotice"), 1)
    }

    // A name from outside cannot fill the panel by itself; the rest of the text stays.
    function test_outsideTextIsBounded_data() {
        const emoji = "\u{1F3B8}"
        return [
            { tag: "short text unchanged", text: "Stage Left, Stage Right", expected: "Stage Left, Stage Right" },
            { tag: "a run at the bound unchanged", text: "k".repeat(NoticeText.kMaxRun),
              expected: "k".repeat(NoticeText.kMaxRun) },
            { tag: "a long run keeps its ends", text: "a " + "h".repeat(100) + "m".repeat(500) + "t".repeat(50) + " z",
              expected: "a " + "h".repeat(100) + "\u2026" + "t".repeat(50) + " z" },
            { tag: "no pair is split", text: emoji.repeat(400),
              check: s => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s) },
            { tag: "the whole text is cut", text: "word ".repeat(3000),
              check: s => s.length <= NoticeText.kMaxChars && s.endsWith("\u2026") }
        ]
    }

    function test_outsideTextIsBounded(data) {
        const shown = NoticeText.bounded(data.text)
        if (data.expected !== undefined)
            compare(shown, data.expected)
        else
            verify(data.check(shown), shown.slice(0, 80))
        verify(shown.length <= NoticeText.kMaxChars)
    }

    function activateApp() {
        app.requestActivate()
        tryVerify(() => app.active, 5000, "the window is not active")
    }

    // A one-answer notice closes from the keyboard: the mouse may be out of reach.
    function test_oneAnswerNoticeClosesByKey_data() {
        return [
            { tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter },
            { tag: "Escape", key: Qt.Key_Escape }, { tag: "Space", key: Qt.Key_Space }
        ]
    }

    function test_oneAnswerNoticeClosesByKey(data) {
        activateApp()
        controller.noticeText = damagedText(8, 400)
        controller.noticeTitle = "Settings File Damaged"
        tryVerify(() => part("appNoticeOverlay").activeFocus)
        keyClick(data.key)
        compare(controller.callCount("dismissNotice"), 1)
        verify(!part("appNoticeOverlay").visible)
    }

    // The question: Escape and Return keep running, the safe answer; Tab moves to "Quit Anyway".
    function test_questionAnswersByKey_data() {
        return [
            { tag: "Escape", keys: [Qt.Key_Escape], call: "cancelQuit" },
            { tag: "Return", keys: [Qt.Key_Return], call: "cancelQuit" },
            { tag: "Tab, Return", keys: [Qt.Key_Tab, Qt.Key_Return], call: "confirmQuit" },
            { tag: "Tab, Escape", keys: [Qt.Key_Tab, Qt.Key_Escape], call: "cancelQuit" },
            { tag: "Tab twice, Space", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space], call: "cancelQuit" }
        ]
    }

    function test_questionAnswersByKey(data) {
        activateApp()
        guard.confirmationText = "The firmware of Stage Left is being updated."
        guard.confirmationOpen = true
        tryVerify(() => part("quitDuringFlashOverlay").activeFocus)
        for (const key of data.keys)
            keyClick(key)
        compare(guard.callCount(data.call), 1)
        compare(guard.callCount(data.call === "cancelQuit" ? "confirmQuit" : "cancelQuit"), 0)
    }

    // Edits not sent: three answers, each the guard's to carry out; Tab reaches
    // "Send First" after "Quit Anyway", and round to "Keep Running" again.
    function test_quitWithEditsNotSentOffersToSendFirst_data() {
        return [
            { tag: "click Keep Running", button: "keepRunningButton", call: "cancelQuit" },
            { tag: "click Quit Anyway", button: "quitAnywayButton", call: "confirmQuit" },
            { tag: "click Send First", button: "sendFirstButton", call: "sendFirst" },
            { tag: "Tab twice, Return", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return], call: "sendFirst" },
            { tag: "Tab three times, Space", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space],
              call: "cancelQuit" }
        ]
    }

    function test_quitWithEditsNotSentOffersToSendFirst(data) {
        activateApp()
        guard.confirmationTitle = "Edits Not Sent"
        guard.confirmationText = "These edits are not on their units yet:\nStage Right: pads"
        guard.sendFirstText = "Send First"
        guard.confirmationOpen = true
        compare(part("quitDuringFlashTitle").text, "Edits Not Sent")
        compare(part("quitDuringFlashBody").text, "These edits are not on their units yet:\nStage Right: pads")
        verify(part("keepRunningButton").visible)
        verify(part("quitAnywayButton").visible)
        verify(part("sendFirstButton").visible)
        if (data.button) {
            mouseClick(part(data.button))
        } else {
            tryVerify(() => part("quitDuringFlashOverlay").activeFocus)
            for (const key of data.keys)
                keyClick(key)
        }
        compare(guard.callCount(data.call), 1)
        for (const other of ["cancelQuit", "confirmQuit", "sendFirst"]) {
            if (other !== data.call)
                compare(guard.callCount(other), 0)
        }
        compare(AppHarness.quitCount, 0)
    }

    // Waiting for a Send, the question keeps one answer: keep running.
    function test_waitingForASendOffersOnlyToKeepRunning() {
        guard.confirmationTitle = "Quitting After the Send"
        guard.quitAnswerText = ""
        guard.confirmationOpen = true
        verify(part("keepRunningButton").visible)
        verify(!part("quitAnywayButton").visible)
        verify(!part("sendFirstButton").visible)
    }

    // The keys go to the notice on top, then to the one it uncovers.
    function test_keysAnswerTheTopNoticeFirst() {
        activateApp()
        controller.crashMessage = "The last run ended unexpectedly."
        controller.previousCrashDetected = true
        controller.noticeTitle = "Settings Not Saved"
        tryVerify(() => part("appNoticeOverlay").activeFocus)
        keyClick(Qt.Key_Escape)
        compare(controller.callCount("dismissNotice"), 1)
        compare(controller.callCount("dismissCrashNotification"), 0)
        tryVerify(() => part("crashOverlay").activeFocus)
        keyClick(Qt.Key_Return)
        compare(controller.callCount("dismissCrashNotification"), 1)
    }
}
