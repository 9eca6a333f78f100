import QtQuick
import QtTest

// Notices, prompts and pop-ups of the window form one stack: the one drawn on
// top is the one that takes the clicks and the keys, and one that closes takes
// nothing more. The window runs in AppHarness's engine.
TestCase {
    id: testCase
    name: "ModalStack"
    when: windowShown

    property var app: null
    property var controller: null
    property var kalderManager: null
    property var guard: null

    function init() {
        app = AppHarness.createApp()
        verify(app, AppHarness.warnings.join("\n"))
        controller = AppHarness.service("ApplicationController")
        kalderManager = AppHarness.service("KalderManager")
        guard = AppHarness.systemTray().quitGuard
        waitForRendering(app.contentItem)
        app.requestActivate()
        tryVerify(() => app.active, 5000, "the window is not active")
    }

    function cleanup() {
        AppHarness.destroyApp()
    }

    function part(name) {
        const found = findChild(app, name)
        verify(found, name)
        return found
    }

    // The item drawn last at a point of the window: children above their parent,
    // higher z above lower, later siblings above earlier ones at one z.
    function drawnAt(item, x, y) {
        if (!item || !item.visible || item.opacity === 0)
            return null
        const kids = []
        for (let i = 0; i < item.children.length; ++i)
            kids.push({ item: item.children[i], index: i })
        kids.sort((a, b) => (b.item.z - a.item.z) || (b.index - a.index))
        for (const kid of kids) {
            const found = drawnAt(kid.item, x, y)
            if (found)
                return found
        }
        const at = item.mapFromItem(null, x, y)
        const inside = at.x >= 0 && at.y >= 0 && at.x < item.width && at.y < item.height
        const paints = (item.color !== undefined && item.color.a > 0) || typeof item.text === "string"
        return inside && paints ? item : null
    }

    function belongsTo(item, layer) {
        for (let p = item; p; p = p.parent) {
            if (p === layer || p === layer.contentItem || p === layer.background)
                return true
        }
        return false
    }

    function centreOf(item) {
        return item.mapToItem(null, item.width / 2, item.height / 2)
    }

    function raiseConflict() {
        part("mainLayout").selectPage(2)
        kalderManager.deviceDataConflictDetected(true, true, false)
        tryCompare(part("deviceDataConflictPopup"), "opened", true)
    }

    function raiseQuitQuestion() {
        guard.confirmationText = "The firmware of Stage Left is being updated."
        guard.confirmationOpen = true
        tryVerify(() => part("quitDuringFlashOverlay").visible)
    }

    function raiseSettingsNotice(title) {
        controller.noticeText = "Part of TalvixLink's settings file could not be read."
        controller.noticeTitle = title
        tryVerify(() => part("appNoticeOverlay").visible)
    }

    function openLicence() {
        part("mainLayout").selectPage(9)
        part("licencePopup").open()
        tryCompare(part("licencePopup"), "opened", true)
    }

    function openModeList() {
        part("mainLayout").selectPage(2)
        const list = part("modeDropdown")
        tryVerify(() => list.visible && list.width > 0)
        findChild(list, "dropdownPopup").open()
        tryVerify(() => list.popupOpen)
        return list
    }

    // Whatever opened first and whatever opened above it: the top one is drawn over
    // its own button, takes the click there and the keys, and nothing beneath answers.
    function test_theTopOneIsDrawnAndTakesInput_data() {
        return [
            { tag: "quit question over the data-conflict prompt", first: raiseConflict,
              then: raiseQuitQuestion, top: "quitDuringFlashOverlay", button: "quitAnywayButton",
              keys: [Qt.Key_Tab, Qt.Key_Return], answer: () => guard.callCount("confirmQuit") === 1,
              untouched: () => kalderManager.callCount("dismissDeviceDataConflict")
                               + kalderManager.callCount("adoptDeviceData") === 0 },
            { tag: "data-conflict prompt over the crash notice",
              first: () => { controller.previousCrashDetected = true }, then: raiseConflict,
              top: "deviceDataConflictPopup", button: "keepButton", keys: [Qt.Key_Tab, Qt.Key_Return],
              answer: () => kalderManager.callCount("dismissDeviceDataConflict") === 1,
              untouched: () => controller.callCount("dismissCrashNotification") === 0 },
            { tag: "settings notice over the licence pop-up", first: openLicence,
              then: () => raiseSettingsNotice("Settings File Damaged"), top: "appNoticeOverlay",
              button: "appNoticeOkButton", keys: [Qt.Key_Escape],
              answer: () => controller.callCount("dismissNotice") === 1,
              untouched: () => part("licencePopup").opened },
            { tag: "settings notice over an open drop-down list", first: openModeList,
              then: () => raiseSettingsNotice("Settings Not Saved"), top: "appNoticeOverlay",
              button: "appNoticeTitle", keys: [Qt.Key_Space],
              answer: () => controller.callCount("dismissNotice") === 1,
              untouched: () => part("kalderView").activeProfile === "Ableton" },
            // A lower one opening after a higher one takes the focus for a moment:
            // the keys go back to the one on top.
            { tag: "data-conflict prompt opening beneath the quit question", first: raiseQuitQuestion,
              then: raiseConflict, top: "quitDuringFlashOverlay", button: "quitAnywayButton",
              keys: [Qt.Key_Tab, Qt.Key_Return], answer: () => guard.callCount("confirmQuit") === 1,
              untouched: () => kalderManager.callCount("dismissDeviceDataConflict")
                               + kalderManager.callCount("adoptDeviceData") === 0
                               && part("deviceDataConflictPopup").opened },
            { tag: "crash notice opening beneath the data-conflict prompt", first: raiseConflict,
              then: () => { controller.previousCrashDetected = true }, top: "deviceDataConflictPopup",
              button: "adoptButton", keys: [Qt.Key_Backtab, Qt.Key_Space],
              answer: () => kalderManager.callCount("adoptDeviceData") === 1,
              untouched: () => controller.callCount("dismissCrashNotification") === 0
                               && part("crashOverlay").visible }
        ]
    }

    function test_theTopOneIsDrawnAndTakesInput(data) {
        data.first()
        data.then()
        const top = part(data.top)
        const button = part(data.button)
        waitForRendering(app.contentItem)
        const at = centreOf(button)
        const drawn = drawnAt(app.contentItem, at.x, at.y)
        verify(belongsTo(drawn, top), data.button + " is covered by " + (drawn ? drawn.objectName || drawn : "nothing"))
        tryVerify(() => top.activeFocus, 5000, data.top + " has not the keys")
        for (const key of data.keys)
            keyClick(key)
        verify(data.answer(), "the top one answered")
        verify(data.untouched(), "nothing beneath answered")
    }

    // A press on what lies beneath the top one reaches nothing there: a row of the
    // open list under the notice stays unpicked.
    function test_nothingBeneathTakesAClick() {
        const list = openModeList()
        raiseSettingsNotice("Settings Not Saved")
        const rows = findChild(list, "dropdownPopup").contentItem
        const row = rows.itemAtIndex ? rows.itemAtIndex(2) : null
        verify(row, "a row of the list")
        const at = centreOf(row)
        mouseClick(app.contentItem, at.x, at.y)
        compare(part("kalderView").activeProfile, "Ableton")
        compare(controller.callCount("dismissNotice"), 0)
    }

    // Once answered, a notice takes no further key: the ones that follow reach
    // what it uncovered, and the page beneath gets the keys back.
    function test_aClosedNoticeTakesNoKeys() {
        raiseQuitQuestion()
        const question = part("quitDuringFlashOverlay")
        tryVerify(() => question.activeFocus)
        keyClick(Qt.Key_Escape)
        compare(guard.callCount("cancelQuit"), 1)
        tryCompare(question, "visible", false)
        for (const key of [Qt.Key_Escape, Qt.Key_Return, Qt.Key_Space, Qt.Key_Tab, Qt.Key_Return])
            keyClick(key)
        compare(guard.callCount("cancelQuit"), 1)
        compare(guard.callCount("confirmQuit"), 0)
        verify(!belongsTo(app.activeFocusItem, question), "the closed question holds the focus")
    }

    // The uncovered one takes the keys back when the top one is answered.
    function test_theUncoveredOneTakesTheKeysBack() {
        raiseConflict()
        raiseQuitQuestion()
        keyClick(Qt.Key_Return)
        compare(guard.callCount("cancelQuit"), 1)
        const prompt = part("deviceDataConflictPopup")
        tryVerify(() => prompt.activeFocus, 5000, "the prompt has not the keys back")
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        compare(kalderManager.callCount("dismissDeviceDataConflict"), 1)
    }

    // A notice answered over the setlist editor hands the keys back to the editor,
    // also while a list inside it is open (that list takes no keys itself).
    function test_aPagePromptTakesTheKeysBack_data() {
        return [
            { tag: "list open: Tab, Tab, Return adds", list: true, keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return],
              answer: "add" },
            { tag: "list open: Tab, Return cancels", list: true, keys: [Qt.Key_Tab, Qt.Key_Return],
              answer: "cancel" },
            { tag: "list open: Return saves from the name field", list: true, keys: [Qt.Key_Return],
              answer: "add" },
            { tag: "list open: Escape closes the list, then the editor", list: true,
              keys: [Qt.Key_Escape, Qt.Key_Escape], answer: "cancel" },
            { tag: "list closed: Tab, Tab, Space adds", list: false, keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space],
              answer: "add" }
        ]
    }

    function test_aPagePromptTakesTheKeysBack(data) {
        part("mainLayout").selectPage(2)
        const editor = part("setlistDialog")
        const setlists = kalderManager.cachedSetlists
        const before = setlists.count
        editor.openAdd()
        tryCompare(editor, "opened", true)
        editor.nameInput.text = "Encore"
        const list = findChild(editor.typeDropdown, "dropdownPopup")
        if (data.list) {
            list.open()
            tryCompare(list, "opened", true)
        }
        raiseSettingsNotice("Settings Not Saved")
        const notice = part("appNoticeOverlay")
        tryVerify(() => notice.activeFocus, 5000, "the notice has not the keys")
        keyClick(Qt.Key_Return)
        compare(controller.callCount("dismissNotice"), 1)
        tryCompare(notice, "visible", false)
        tryVerify(() => editor.activeFocus, 5000, "the editor has not the keys back")
        for (const key of data.keys)
            keyClick(key)
        compare(setlists.count - before, data.answer === "add" ? 1 : 0, "a setlist added")
        if (data.answer === "add")
            compare(setlists.setlists[setlists.count - 1].name, "Encore", "no key typed into the name")
        compare(editor.opened, false, "the editor is answered")
        compare(controller.callCount("dismissNotice"), 1, "the closed notice took no key")
    }

    // The data-conflict prompt answers from the keyboard only through its buttons:
    // Tab and Shift+Tab give a button the focus, Return, Enter or Space press it.
    function test_conflictPromptAnswersOnlyThroughItsButtons_data() {
        return [
            { tag: "Escape", keys: [Qt.Key_Escape], answer: "none" },
            { tag: "Return", keys: [Qt.Key_Return], answer: "none" },
            { tag: "Space", keys: [Qt.Key_Space], answer: "none" },
            { tag: "a letter, Return", keys: [Qt.Key_K, Qt.Key_Return], answer: "none" },
            { tag: "Tab, Space", keys: [Qt.Key_Tab, Qt.Key_Space], answer: "keep" },
            { tag: "Tab, Return", keys: [Qt.Key_Tab, Qt.Key_Return], answer: "keep" },
            { tag: "Tab, Escape", keys: [Qt.Key_Tab, Qt.Key_Escape], answer: "none" },
            { tag: "Tab twice, Enter", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Enter], answer: "adopt" },
            { tag: "Shift+Tab, Space", keys: [Qt.Key_Backtab], answer: "adopt", then: [Qt.Key_Space] },
            { tag: "Tab three times wraps, Return", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return],
              answer: "keep" },
            { tag: "nothing ticked: Tab twice stays on keep", untick: true,
              keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return], answer: "keep" }
        ]
    }

    function test_conflictPromptAnswersOnlyThroughItsButtons(data) {
        raiseConflict()
        const prompt = part("deviceDataConflictPopup")
        tryVerify(() => prompt.activeFocus)
        if (data.untick)
            prompt.adoptPads = prompt.adoptSetlists = false
        for (const key of data.keys.concat(data.then || []))
            keyClick(key)
        const kept = kalderManager.callCount("dismissDeviceDataConflict")
        const adopted = kalderManager.callCount("adoptDeviceData")
        compare(kept, data.answer === "keep" ? 1 : 0, "kept")
        compare(adopted, data.answer === "adopt" ? 1 : 0, "adopted")
        if (data.answer === "adopt")
            compare(kalderManager.lastArguments("adoptDeviceData"), [true, true, false])
        compare(prompt.visible, data.answer === "none")
    }
}
