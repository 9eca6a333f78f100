import QtQuick
import QtTest
import TalvixLink

Item {
    id: stage
    width: 320
    height: 640

    Component {
        id: hostComponent
        PadPanelHost {}
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "configChanged" }
    }

    Component {
        id: spinComponent
        StyledSpinBox {}
    }

    function testFlickable(panel) {
        return findScrollArea(panel).contentItem
    }

    function findScrollArea(item) {
        if (item.objectName === "scrollArea")
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findScrollArea(item.children[i])
            if (found)
                return found
        }
        return null
    }

    // Scrolls the panel until the item shows, so a click reaches it.
    function reveal(panel, item) {
        // Layouts settle on the next frame after rows appear.
        panelCase.waitForRendering(panel)
        const flickable = testFlickable(panel)
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        flickable.contentY = Math.max(0, Math.min(top - 20, flickable.contentHeight - flickable.height))
        return item
    }

    // Opens the dropdown and clicks the entry of that text.
    function pickEntry(testCase, combo, entry) {
        testCase.mouseClick(combo)
        const popup = testCase.findChild(combo, "dropdownPopup")
        testCase.tryCompare(popup, "opened", true)
        testCase.waitForItemPolished(popup.contentItem)
        const index = Array.from(combo.model).indexOf(entry)
        testCase.verify(index >= 0, entry)
        popup.contentItem.positionViewAtIndex(index, ListView.Contain)
        testCase.mouseClick(popup.contentItem.itemAtIndex(index))
        testCase.tryCompare(popup, "visible", false)
    }

    // Loading, the header and the colour pop-up.
    TestCase {
        id: panelCase
        name: "PadConfigPanel"
        when: windowShown

        property var host: null
        property var panel: null

        function init() {
            failOnWarning(/.*/)
            StandIns.resetAll()
            host = createTemporaryObject(hostComponent, stage)
            verify(host)
            panel = host.panel
        }

        function control(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function test_loadConfig_data() {
            return [
                { tag: "no arguments", args: [],
                  expect: { padName: "", padColorName: "Red", shortPressFunction: "None", doublePressFunction: "None",
                            longPressFunction: "None", shortPressFunctionEnum: 0, doublePressFunctionEnum: 0,
                            longPressFunctionEnum: 0, midiTriggerEnabled: false, midiType: "Note On", midiChannel: 1,
                            midiNote: 60, midiValue: 127, midiValueAny: false, shortPressMidiEnabled: false,
                            shortPressMidiType: "Note On", shortPressMidiChannel: 1, shortPressMidiNote: 60,
                            shortPressMidiValue: 127, doublePressMidiEnabled: false, doublePressMidiChannel: 1,
                            doublePressMidiNote: 61, doublePressMidiValue: 127, longPressMidiEnabled: false,
                            longPressMidiChannel: 1, longPressMidiNote: 62, longPressMidiValue: 127, isModified: false },
                  colour: "#ef4444", shown: { midiChannelCombo: "1", shortPressMidiChannelCombo: "1" } },
                { tag: "stored channels 0 and 15",
                  args: { midiChan: 0, spMidiChan: 15, dpMidiChan: 0, lpMidiChan: 15 },
                  expect: { midiChannel: 1, shortPressMidiChannel: 16, doublePressMidiChannel: 1, longPressMidiChannel: 16 },
                  shown: { midiChannelCombo: "1", shortPressMidiChannelCombo: "16", doublePressMidiChannelCombo: "1",
                           longPressMidiChannelCombo: "16" } },
                { tag: "raw values win over None",
                  args: { shortPress: "None", doublePress: "None", longPress: "None", shortPressEnumVal: 7,
                          doublePressEnumVal: 8, longPressEnumVal: 9 },
                  expect: { shortPressFunction: "None", shortPressFunctionEnum: 7, doublePressFunctionEnum: 8,
                            longPressFunctionEnum: 9 } },
                { tag: "absent values come from the names",
                  args: { shortPress: "PAUSE", longPress: "FAST-FORWARD" },
                  expect: { shortPressFunctionEnum: 6, doublePressFunctionEnum: 0, longPressFunctionEnum: 15 } },
                { tag: "everything given",
                  args: { name: "PLAY", color: "#22c55e", colorName: "Green", midiEnabled: true,
                          midiTrigType: "Control Change", midiChan: 4, midiNoteVal: 10, midiValVal: 0, midiValAny: true,
                          spMidiEnabled: true, spMidiType: "Program Change", spMidiChan: 9, spMidiNote: 5, spMidiVal: 1,
                          modified: true },
                  expect: { padName: "PLAY", _loadedPadName: "PLAY", padColorName: "Green", midiTriggerEnabled: true,
                            midiType: "Control Change", midiChannel: 5, midiNote: 10, midiValue: 0, midiValueAny: true,
                            shortPressMidiEnabled: true, shortPressMidiType: "Program Change",
                            shortPressMidiChannel: 10, shortPressMidiNote: 5, shortPressMidiValue: 1, isModified: true },
                  colour: "#22c55e", shown: { midiChannelCombo: "5", midiTypeCombo: "Control Change" } }
            ]
        }

        // The 31 arguments in their order, from named values (the rest absent).
        function loadWith(args) {
            const order = ["name", "color", "colorName", "shortPress", "doublePress", "longPress", "shortPressEnumVal",
                           "doublePressEnumVal", "longPressEnumVal", "midiEnabled", "midiTrigType", "midiChan",
                           "midiNoteVal", "midiValVal", "midiValAny", "spMidiEnabled", "spMidiType", "spMidiChan",
                           "spMidiNote", "spMidiVal", "dpMidiEnabled", "dpMidiType", "dpMidiChan", "dpMidiNote",
                           "dpMidiVal", "lpMidiEnabled", "lpMidiType", "lpMidiChan", "lpMidiNote", "lpMidiVal",
                           "modified"]
            const list = Array.isArray(args) ? args : order.map(key => args[key])
            panel.isLoadingConfig = true
            panel.loadConfig.apply(panel, list)
            panel.isLoadingConfig = false
        }

        function test_loadConfig(data) {
            host.selectedPadIndex = 2
            loadWith(data.args)
            for (const key in data.expect)
                compare(panel[key], data.expect[key], key)
            if (data.colour)
                verify(Qt.colorEqual(panel.padColor, data.colour), String(panel.padColor))
            for (const name in (data.shown || {}))
                compare(control(name).currentValue, data.shown[name], name)
        }

        function test_badHostValuesNeitherThrowNorWarn() {
            host.selectedPadIndex = 3
            loadWith([null, "no colour", {}, 5, [], null, "x", NaN, undefined, "yes", 12, "nine", "lots", {}, 0,
                      1, "Note Off", 99, -5, 200, null, "Channel Pressure", -3, 300, -1, undefined, undefined,
                      undefined, undefined, undefined, "true"])
            compare(panel.padName, "")
            verify(Qt.colorEqual(panel.padColor, "#ef4444"), "an unknown colour shows the default")
            compare(panel.shortPressFunction, "5")
            compare(panel.shortPressFunctionEnum, 0, "no value and an unknown name give 0")
            compare(panel.midiType, "12")
            compare(panel.shortPressMidiType, "Note Off")
            compare(control("shortPressMidiTypeCombo").currentValue, "Note Off")
            compare(panel.shortPressMidiChannel, 100, "kept until the user picks one")
            compare(control("shortPressMidiChannelCombo").currentValue, "1")
            compare(panel.doublePressMidiChannel, -2)
            compare(control("doublePressMidiChannelCombo").currentValue, "1")
            compare([panel.shortPressMidiNote, panel.shortPressMidiValue], [0, 127])
            compare([panel.doublePressMidiNote, panel.doublePressMidiValue], [127, 0])
            compare(panel.midiChannel, 1)
            compare(host.saveCount, 0, "a load saves nothing")
        }

        function test_channelOutsideRangeIsKeptUntilPicked() {
            host.selectedPadIndex = 2
            loadWith({ spMidiEnabled: true, spMidiChan: 20 })
            const combo = control("shortPressMidiChannelCombo")
            compare(combo.currentValue, "1")
            compare(panel.shortPressMidiChannel, 21)
            stage.pickEntry(panelCase, combo, "3")
            compare(panel.shortPressMidiChannel, 3)
            compare(host.padConfigs[2].shortPressMidiChannel, 2, "the view stores the channel less one")
        }

        function test_nameFieldRefusesASeventhCharacter() {
            host.selectPad(2)
            const field = control("nameInput")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const ch of "ABCDEFG")
                keyClick(ch)
            compare(field.text, "ABCDEF")
            compare(panel.padName, "ABCDEF")
            compare(host.padConfigs[2].name, "ABCDEF", "every keystroke is saved")
        }

        // While typing, the panel counts what the unit will hold and shows it when the unit changes the name.
        function test_nameShowsWhatTheUnitHolds_data() {
            return [
                { tag: "ASCII", keys: "KICK", count: "4/6", held: "" },
                { tag: "Greek", text: "Πάμε", count: "0/6", held: "On the unit: \u201C\u201D" },
                { tag: "mixed", text: "Ré 1", count: "3/6", held: "On the unit: \u201CR 1\u201D" },
            ]
        }

        function test_nameShowsWhatTheUnitHolds(data) {
            host.selectPad(2)
            const field = control("nameInput")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            if (data.keys) {
                for (const ch of data.keys)
                    keyClick(ch)
            } else {
                field.insert(0, data.text)
            }
            const hint = control("padNameHint")
            compare(findChild(hint, "unitNameCount").text, data.count)
            const held = findChild(hint, "unitNameHeld")
            compare(held.visible, data.held !== "")
            if (data.held !== "")
                compare(held.text, data.held)
            // The editor keeps what was typed: the unit's form is shown, not forced on the pad.
            compare(panel.padName, data.keys ? data.keys : data.text)
        }

        function test_escapeRestoresTheLoadedName() {
            host.padConfigs = { 2: { name: "KICK" } }
            host.selectPad(2)
            const field = control("nameInput")
            mouseClick(field)
            field.cursorPosition = field.text.length
            keyClick("1")
            keyClick(Qt.Key_Return)
            verify(!field.activeFocus)
            compare(panel.padName, "KICK1")
            mouseClick(field)
            field.cursorPosition = field.text.length
            keyClick("2")
            compare(panel.padName, "KICK12")
            keyClick(Qt.Key_Escape)
            compare(field.text, "KICK")
            compare(panel.padName, "KICK")
            compare(host.padConfigs[2].name, "KICK", "the restored name is saved")
            verify(!field.activeFocus)
        }

        function test_nameIsShownAsPlainText() {
            host.padConfigs = { 2: { name: "<b>x</b>" } }
            host.selectPad(2)
            const field = control("nameInput")
            compare(field.text, "<b>x</", "tags are characters, cut at six")
            compare(panel.padName, "<b>x</b>", "the load itself keeps what the host gave")
        }

        function test_padSwitchTakesFocusAndSavesNothingOfTheNext() {
            host.padConfigs = { 2: { name: "A" }, 3: { name: "B" } }
            host.selectPad(2)
            const field = control("nameInput")
            mouseClick(field)
            keyClick("Z")
            host.selectPad(3)
            verify(!field.activeFocus)
            compare(host.padConfigs[2].name, "AZ")
            compare(host.padConfigs[3].name, "B")
            compare(field.text, "B")
        }

        function test_colourPopup() {
            host.selectPad(2)
            const popup = control("colorPopup")
            mouseClick(control("colorIndicatorArea"))
            verify(popup.opened)
            compare([popup.width, popup.x, popup.y], [240, 20, 60])
            // As high as the three rows of swatches (6 px gaps: rows 46 px apart) and its 16 px margins.
            waitForItemPolished(popup.contentItem)
            const first = findChild(popup.contentItem, "swatch_Blue")
            const below = findChild(popup.contentItem, "swatch_Cyan")
            compare(below.mapToItem(first, 0, 0).y, 46)
            const last = findChild(popup.contentItem, "swatch_Grey")
            compare(popup.height, last.mapToItem(popup.background, 0, last.height).y + 16)
            const saves = host.saveCount
            mouseClick(findChild(popup.contentItem, "swatch_Cyan"))
            tryCompare(popup, "visible", false)
            compare(panel.padColorName, "Cyan")
            verify(Qt.colorEqual(panel.padColor, "#06b6d4"))
            compare(host.saveCount, saves + 1)
            compare(host.padConfigs[2].colorName, "Cyan")
        }

        // Nothing of the editor beneath reads through the pop-up: its margin is one flat colour.
        function test_colourPopupHidesWhatIsBeneath() {
            host.selectPad(2)
            const popup = control("colorPopup")
            mouseClick(control("colorIndicatorArea"))
            tryCompare(popup, "opened", true)
            waitForRendering(stage)
            const image = grabImage(stage)
            const corner = popup.background.mapToItem(stage, 0, 0)
            const x = Math.round(corner.x + 8)
            const fill = Qt.rgba(0.1, 0.08, 0.15, 1)
            for (let y = Math.round(corner.y + 20); y < corner.y + popup.height - 20; y += 4) {
                const pixel = image.pixel(x, y)
                verify(Math.abs(pixel.r - fill.r) < 2 / 255 && Math.abs(pixel.g - fill.g) < 2 / 255
                       && Math.abs(pixel.b - fill.b) < 2 / 255, "at " + x + "," + y + ": " + pixel)
            }
        }

        function test_colourPopupClosedOtherwiseChangesNothing_data() {
            return [{ tag: "Escape", escape: true }, { tag: "press outside", escape: false }]
        }

        function test_colourPopupClosedOtherwiseChangesNothing(data) {
            host.selectPad(2)
            const popup = control("colorPopup")
            popup.open()
            tryCompare(popup, "opened", true)
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(stage, 5, 630)
            tryCompare(popup, "visible", false)
            compare(panel.padColorName, "Red")
            compare(host.saveCount, 0)
        }

        function test_readOnlyPanel() {
            host.isDeviceView = true
            host.padConfigs = { 2: { name: "PLAY", shortPress: "PAUSE", shortPressMidiEnabled: false,
                                     doublePressMidiEnabled: true } }
            host.selectPad(2)
            mouseClick(control("colorIndicatorArea"))
            verify(!control("colorPopup").visible)
            verify(!control("nameInput").enabled)
            verify(!control("autoRenameButton").visible, "never offered while read-only")
            verify(!control("functionsColumn").enabled)
            const closeSpy = createTemporaryObject(spyComponent, panelCase,
                                                   { target: panel, signalName: "closeRequested" })
            mouseClick(control("closeArea"))
            compare(closeSpy.count, 1)
            compare(host.selectedPadIndex, -1)
            verify(!panel.visible)
            compare(host.saveCount, 0, "nothing is saved from the unit's data")
        }

        function test_visibleForAnyPadIndex() {
            verify(!panel.visible)
            host.selectedPadIndex = 0
            verify(panel.visible)
            compare([panel.width, panel.height], [280, 560])
        }

        function test_scrollAreaLeavesClicksToTheControls() {
            const flickable = control("scrollArea").contentItem
            const calls = StandIns.service("ApplicationController").calls
            verify(calls.some(call => call.name === "setFiltersChildMouseEvents" && call.args[0] === flickable
                                      && call.args[1] === false))
            compare(flickable.boundsBehavior, Flickable.StopAtBounds)
        }
    }

    // The automatic short name and the rename button.
    TestCase {
        id: namingCase
        name: "PadAutoNaming"
        when: windowShown

        property var host: null
        property var panel: null
        property var spy: null
        // padName at each save, so the order of the renames shows.
        property var savedNames: []

        function init() {
            failOnWarning(/.*/)
            host = createTemporaryObject(hostComponent, stage)
            panel = host.panel
            spy = createTemporaryObject(spyComponent, namingCase, { target: panel })
            savedNames = []
            panel.configChanged.connect(() => { if (!panel.isLoadingConfig) savedNames.push(panel.padName) })
        }

        function load(record) {
            host.padConfigs = { 2: record }
            host.selectPad(2)
            spy.clear()
            savedNames = []
        }

        function test_firstFunctionNamesAnUnnamedPad() {
            load({ name: "-" })
            panel.chooseFunction("long", "PLAY (TRANSPORT)")
            compare(panel.padName, "PLAY")
            compare(findChild(panel, "nameInput").text, "PLAY")
            verify(!findChild(panel, "autoRenameButton").visible)
            compare(spy.count, 2, "the rename, then the choice")
            compare(savedNames, ["PLAY", "PLAY"])
            compare(host.padConfigs[2].longPressEnum, 5, "the last save has the value too")
            // Named now: further changes leave the name alone.
            panel.chooseFunction("short", "PAUSE")
            compare(panel.padName, "PLAY")
            verify(findChild(panel, "autoRenameButton").visible)
        }

        function test_midiSwitchNamesAnUnnamedPad() {
            load({ name: "-" })
            mouseClick(findChild(panel, "doublePressMidiCheckbox"))
            compare(panel.padName, "MIDI")
            compare(spy.count, 2)
        }

        function test_namedPadKeepsItsNameAndOffersTheSuggestion() {
            load({ name: "PLAY", shortPress: "PLAY (TRANSPORT)" })
            const button = findChild(panel, "autoRenameButton")
            verify(!button.visible)
            panel.chooseFunction("short", "PAUSE")
            compare(panel.padName, "PLAY")
            compare(spy.count, 1)
            verify(button.visible)
            compare(findChild(panel, "renameTooltipText").text, "Rename to \"PAUSE\"")
            mouseClick(findChild(panel, "renameArea"))
            compare(panel.padName, "PAUSE")
            compare(spy.count, 2)
            verify(!button.visible)
        }

        function test_renameButtonNamesAPadWithoutFunctionDash() {
            load({ name: "Pad 3" })
            const button = findChild(panel, "autoRenameButton")
            verify(button.visible)
            mouseClick(findChild(panel, "renameArea"))
            compare(panel.padName, "-")
            compare(host.padConfigs[2].name, "-")
            compare(spy.count, 1)
            // Unnamed again: the next function names it.
            panel.chooseFunction("short", "STOP")
            compare(panel.padName, "STOP")
        }

        function test_suggestion_data() {
            return [
                { tag: "short function", presses: { shortPressFunction: "STOP", doublePressMidiEnabled: true }, name: "STOP" },
                { tag: "MIDI before a later function", presses: { doublePressMidiEnabled: true, longPressFunction: "PAUSE" }, name: "MIDI" },
                { tag: "MIDI wins over its own function", presses: { shortPressFunction: "STOP", shortPressMidiEnabled: true }, name: "MIDI" },
                { tag: "no short name passes the turn", presses: { shortPressFunction: "FAST-REWIND STOP", doublePressFunction: "LOOP CREATE" }, name: "LP CRT" },
                { tag: "long press last", presses: { longPressFunction: "NEXT CUE LIST" }, name: "NXT CL" },
                { tag: "nothing", presses: {}, name: "-" }
            ]
        }

        function test_suggestion(data) {
            for (const key in data.presses)
                panel[key] = data.presses[key]
            compare(panel.computeAutoSuggestedName(), data.name)
            compare(panel.autoSuggestedName, data.name)
        }

        function test_shortNamesFitTheField() {
            for (const mode of ["Ableton", "Pro Tools", "Logic Pro", "Reaper", "MIDI", "QLab", "Bitwig", "Cubase"]) {
                panel.selectedMode = mode
                for (const name of panel.longPressFunctions.slice(1)) {
                    const abbreviation = panel.getAutoName(name)
                    verify(abbreviation.length > 0 && abbreviation.length <= 6, mode + " " + name)
                }
            }
            compare(panel.getAutoName("None"), "")
            compare(panel.getAutoName("FAST-FORWARD STOP"), "")
        }

        function test_noForcedRenameDuringALoad() {
            load({ name: "-" })
            panel.isLoadingConfig = true
            panel.shortPressFunction = "PAUSE"
            panel.isLoadingConfig = false
            compare(panel.padName, "-")
            // A load of an unnamed pad with a function leaves it to the button.
            load({ name: "-", shortPress: "PAUSE" })
            compare(panel.padName, "-")
            compare(panel._previousAutoName, "PAUSE")
            verify(findChild(panel, "autoRenameButton").visible)
        }

        function test_noRenameButtonWhileReadOnly() {
            host.isDeviceView = true
            load({ name: "Pad 3", shortPress: "PAUSE" })
            verify(!findChild(panel, "autoRenameButton").visible)
        }
    }

    // The three press sections.
    TestCase {
        id: pressCase
        name: "PadPressSections"
        when: windowShown

        property var host: null
        property var panel: null
        property var spy: null

        function init() {
            failOnWarning(/.*/)
            host = createTemporaryObject(hostComponent, stage)
            panel = host.panel
            spy = createTemporaryObject(spyComponent, pressCase, { target: panel })
        }

        function control(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        function load(record, loops) {
            host.padConfigs = { 2: record }
            if (loops)
                host.loopCreate = loops
            host.selectPad(2)
            spy.clear()
        }

        function pick(comboName, entry) {
            stage.pickEntry(pressCase, control(comboName), entry)
        }

        function test_midiSwitchHidesAndRestoresTheFunction() {
            load({ shortPress: "LOOP CREATE" }, [[9, 4, 4], [4, 4, 4], [4, 4, 4], [4, 4, 4]])
            const combo = control("shortPressCombo")
            const length = control("shortPressLengthBlock")
            const block = control("shortPressMidiBlock")
            verify(combo.visible && length.visible && !block.visible)
            compare(control("shortLoopCreateSpin").value, 9)
            mouseClick(control("shortPressMidiCheckbox"))
            verify(!combo.visible && !length.visible && block.visible)
            tryCompare(block, "opacity", 1)
            compare(host.stored[2].events[0], 63)
            mouseClick(control("shortPressMidiCheckbox"))
            verify(combo.visible && length.visible && !block.visible)
            compare(combo.currentValue, "LOOP CREATE")
            compare(control("shortLoopCreateSpin").value, 9)
            compare(host.stored[2].events[0], 75)
            compare(spy.count, 2)
        }

        function test_lengthBelongsToItsPress() {
            load({ doublePress: "LOOP CREATE", longPress: "LOOP CREATE" }, [[4, 7, 11], [4, 4, 4], [4, 4, 4], [4, 4, 4]])
            verify(!control("shortPressLengthBlock").visible)
            compare(control("doubleLoopCreateSpin").value, 7)
            compare(control("longLoopCreateSpin").value, 11)
            mouseClick(findChild(control("doubleLoopCreateSpin"), "incrementButton"))
            compare(panel.loopCreateDouble, 8)
            compare(host.loopCreate[0], [4, 8, 11])
            compare(spy.count, 1)
        }

        function test_choosingAFunction() {
            load({ name: "X" })
            pick("shortPressCombo", "PAUSE")
            compare([panel.shortPressFunction, panel.shortPressFunctionEnum], ["PAUSE", 6])
            compare(host.padConfigs[2].shortPressEnum, 6)
            compare(spy.count, 1)
            host.activeProfile = "Bitwig"
            pick("longPressCombo", "NEXT BITWIG MARKER")
            compare(panel.longPressFunctionEnum, 14)
        }

        function test_midiNoteEventTakesTheShownFunctionWhenSwitchedOff() {
            load({ shortPress: "None", shortPressEnum: 63, shortPressMidiEnabled: true,
                   doublePress: "PAUSE", doublePressEnum: 63, doublePressMidiEnabled: true })
            mouseClick(control("shortPressMidiCheckbox"))
            mouseClick(control("doublePressMidiCheckbox"))
            compare(panel.shortPressFunctionEnum, 0)
            compare(panel.doublePressFunctionEnum, 6)
            compare(host.stored[2].events, [0, 6, 0])
            compare(host.stored[2].pressActive, [false, false, false])
        }

        function test_typeRows_data() {
            return [
                { tag: "Note On", type: "Note On", label: "Note", value: true },
                { tag: "Control Change", type: "Control Change", label: "CC Number", value: true },
                { tag: "Program Change", type: "Program Change", label: "Program", value: false },
                { tag: "Note Off from the host", type: "Note Off", label: "Note", value: true }
            ]
        }

        function test_typeRows(data) {
            load({ longPressMidiEnabled: true, longPressMidiType: data.type, longPressMidiValue: 33 })
            compare(control("longPressMidiTypeCombo").currentValue, data.type)
            compare(panel.numberRowLabel(data.type), data.label)
            compare(control("longPressMidiNumberRow").label, data.label)
            compare(control("longPressMidiValueRow").visible, data.value)
            compare(panel.valueRowVisible(data.type), data.value)
            compare(panel.longPressMidiValue, 33, "a hidden value is kept")
        }

        function test_programChangeKeepsTheValue() {
            load({ shortPressMidiEnabled: true, shortPressMidiValue: 90 })
            pick("shortPressMidiTypeCombo", "Program Change")
            verify(!control("shortPressMidiValueRow").visible)
            compare(host.padConfigs[2].shortPressMidiType, "Program Change")
            compare(host.padConfigs[2].shortPressMidiValue, 90)
            pick("shortPressMidiTypeCombo", "Note On")
            compare(control("shortPressMidiValueSpinBox").value, 90)
        }

        function test_loadClampsNotesAndValues() {
            load({ shortPressMidiEnabled: true, shortPressMidiNote: 200, shortPressMidiValue: -5,
                   longPressMidiNote: -5, longPressMidiValue: 200 })
            compare(host.saveCount, 0, "nothing is saved during the load")
            compare([panel.shortPressMidiNote, panel.shortPressMidiValue], [127, 0])
            compare([panel.longPressMidiNote, panel.longPressMidiValue], [0, 127])
            compare(control("shortPressMidiNoteSpinBox").value, 127)
            compare(control("longPressMidiValueSpinBox").value, 127)
            mouseClick(control("shortPressMidiCheckbox"))
            compare(host.padConfigs[2].shortPressMidiNote, 127, "the next save carries the clamped number")
            compare(host.padConfigs[2].longPressMidiValue, 127)
        }

        function test_loopLengthOutsideRangeIsShownUnchanged() {
            load({ shortPress: "LOOP CREATE" }, [[0, 200, 4], [4, 4, 4], [4, 4, 4], [4, 4, 4]])
            compare(control("shortLoopCreateSpin").value, 0)
            compare(panel.loopCreateShort, 0)
            compare(panel.loopCreateDouble, 200)
            compare(host.saveCount, 0)
        }

        function test_clampAndStore_data() {
            return [
                { tag: "in range", value: 64, lo: 0, stored: 64, boxSet: false },
                { tag: "above", value: 200, lo: 0, stored: 127, boxSet: true },
                { tag: "below the loop minimum", value: 0, lo: 1, stored: 1, boxSet: true },
                { tag: "negative", value: -5, lo: 0, stored: 0, boxSet: true }
            ]
        }

        function test_clampAndStore(data) {
            // Off the panel's own boxes: the loop boxes stay quiet while loading.
            panel.isLoadingConfig = true
            const box = createTemporaryObject(spinComponent, stage, { value: data.value })
            const handler = () => panel.clampAndStore(box, data.lo, "loopCreateShort")
            box.valueChanged.connect(handler)
            panel.clampAndStore(box, data.lo, "loopCreateShort")
            compare(panel.loopCreateShort, data.stored)
            compare(box.value, data.stored)
            compare(spy.count, data.boxSet ? 2 : 1, "a box set back reports once more")
            panel.loopCreateShort = 5
            compare(box.value, data.boxSet ? 5 : data.value, "a box set back follows its property again")
            box.valueChanged.disconnect(handler)
        }

        function test_stepsPastTheBoundsChangeNothing_data() {
            return [
                { tag: "press note up from 127", box: "shortPressMidiNoteSpinBox", key: "shortPressMidiNote", at: 127, button: "incrementButton" },
                { tag: "press value down from 0", box: "shortPressMidiValueSpinBox", key: "shortPressMidiValue", at: 0, button: "decrementButton" },
                { tag: "trigger note up from 127", box: "midiNoteSpinBox", key: "midiNote", at: 127, button: "incrementButton" },
                { tag: "trigger note down from 0", box: "midiNoteSpinBox", key: "midiNote", at: 0, button: "decrementButton" }
            ]
        }

        function test_stepsPastTheBoundsChangeNothing(data) {
            const record = { shortPressMidiEnabled: true, midiEnabled: true }
            record[data.key] = data.at
            load(record)
            const box = stage.reveal(panel, control(data.box))
            mouseClick(findChild(box, data.button))
            compare(box.value, data.at)
            compare(panel[data.key], data.at)
            compare(spy.count, 0)
        }

        function test_channelEntry_data() {
            return [
                { tag: "1", channel: 1, entry: "1" }, { tag: "16", channel: 16, entry: "16" },
                { tag: "0", channel: 0, entry: "1" }, { tag: "17", channel: 17, entry: "1" }
            ]
        }

        function test_channelEntry(data) {
            compare(panel.channelEntry(data.channel), data.entry)
        }

        function test_readOnlyShowsOnlyTickedMidiBoxes() {
            host.isDeviceView = true
            load({ shortPress: "PAUSE", doublePressMidiEnabled: true, doublePressMidiType: "Control Change" })
            verify(!control("shortPressMidiCheckbox").visible)
            verify(control("doublePressMidiCheckbox").visible)
            verify(!control("longPressMidiCheckbox").visible)
            verify(control("shortPressCombo").visible)
            verify(control("shortPressCombo").readOnly)
            verify(control("doublePressMidiBlock").visible)
            verify(!findChild(control("doublePressMidiNoteSpinBox"), "incrementButton").visible)
            mouseClick(control("doublePressMidiCheckbox"))
            verify(panel.doublePressMidiEnabled)
            compare(spy.count, 0)
        }
    }

    // The incoming MIDI trigger.
    TestCase {
        id: triggerCase
        name: "PadMidiTrigger"
        when: windowShown

        property var host: null
        property var panel: null

        function init() {
            failOnWarning(/.*/)
            host = createTemporaryObject(hostComponent, stage)
            panel = host.panel
        }

        function control(name) {
            const found = findChild(panel, name)
            verify(found, name)
            return found
        }

        // The record the view builds from a stored trigger (value 128 means any).
        function storedTrigger(fields) {
            return { midiEnabled: fields.active, midiType: fields.type, midiChannel: fields.channel,
                     midiNote: fields.note, midiValue: fields.value === 128 ? 127 : fields.value,
                     midiValueAny: fields.value === 128 }
        }

        function test_noteName_data() {
            return [
                { tag: "60", note: 60, name: "C4" }, { tag: "0", note: 0, name: "C-1" },
                { tag: "61", note: 61, name: "C#4" }, { tag: "69", note: 69, name: "A4" },
                { tag: "127", note: 127, name: "G9" }, { tag: "11", note: 11, name: "B-1" }
            ]
        }

        function test_noteName(data) {
            compare(panel.noteName(data.note), data.name)
        }

        function test_defaultTriggerTurnedOn() {
            host.padConfigs = { 2: storedTrigger({ active: false, type: "Note On", channel: 15, note: 0, value: 0 }) }
            host.selectPad(2)
            verify(!control("midiTriggerRows").visible)
            mouseClick(findChild(stage.reveal(panel, control("midiTriggerToggle")), "onArea"))
            verify(control("midiTriggerRows").visible)
            tryCompare(control("midiTriggerRows"), "opacity", 1)
            compare(control("midiTypeCombo").currentValue, "Note On")
            compare(control("midiChannelCombo").currentValue, "16")
            compare(control("midiNoteSpinBox").value, 0)
            compare(control("midiNoteName").text, "C-1")
            compare(control("midiValueSpinBox").value, 0)
            compare(host.padConfigs[2].midiEnabled, true)
            compare(host.padConfigs[2].midiChannel, 15)
        }

        function test_anyValue() {
            host.padConfigs = { 2: storedTrigger({ active: true, type: "Note On", channel: 0, note: 60, value: 128 }) }
            host.selectPad(2)
            const any = stage.reveal(panel, control("midiValueAnyCheckbox"))
            verify(any.checked)
            verify(!control("midiValueSpinBox").visible)
            compare(host.saveCount, 0)
            mouseClick(any)
            verify(control("midiValueSpinBox").visible)
            compare(control("midiValueSpinBox").value, 127)
            compare(host.stored[2].triggerValue, 127)
            mouseClick(any)
            compare(host.stored[2].triggerValue, 128)
        }

        function test_rowsPerType_data() {
            return [
                { tag: "Note On", type: "Note On", note: true, number: false, value: true, label: "" },
                { tag: "Control Change", type: "Control Change", note: false, number: true, value: true, label: "CC Number" },
                { tag: "Program Change", type: "Program Change", note: false, number: true, value: false, label: "Program" },
                { tag: "Note Off", type: "Note Off", note: false, number: false, value: true, label: "" }
            ]
        }

        function test_rowsPerType(data) {
            host.padConfigs = { 2: storedTrigger({ active: true, type: data.type, channel: 3, note: 20, value: 5 }) }
            host.selectPad(2)
            compare(control("midiTypeCombo").currentValue, data.type)
            compare(control("midiNoteRow").visible, data.note)
            compare(control("midiNumberRow").visible, data.number)
            compare(control("midiValueRow").visible, data.value)
            if (data.label !== "")
                compare(control("midiNumberRow").label, data.label)
            compare(panel.midiType, data.type, "kept as it came")
        }

        function test_ccNumberFollowsEachPad() {
            host.padConfigs = {
                2: storedTrigger({ active: true, type: "Control Change", channel: 0, note: 10, value: 1 }),
                3: storedTrigger({ active: true, type: "Control Change", channel: 0, note: 20, value: 1 })
            }
            host.selectPad(2)
            const number = stage.reveal(panel, control("midiNumberSpinBox"))
            const field = findChild(number, "field")
            mouseClick(field)
            field.selectAll()
            keyClick(Qt.Key_Delete)
            keyClick("4")
            keyClick("2")
            keyClick(Qt.Key_Return)
            compare(panel.midiNote, 42)
            host.selectPad(3)
            compare(number.value, 20)
            host.selectPad(2)
            compare(number.value, 42)
            compare(host.padConfigs[2].midiNote, 42)
        }

        function test_loadClampsTheTrigger() {
            host.padConfigs = { 2: storedTrigger({ active: true, type: "Note On", channel: 0, note: 200, value: -5 }) }
            host.selectPad(2)
            compare([panel.midiNote, panel.midiValue], [127, 0])
            compare(control("midiNoteName").text, "G9")
            compare(host.saveCount, 0)
        }

        function test_readOnlyTriggerOff() {
            host.isDeviceView = true
            host.padConfigs = { 2: storedTrigger({ active: false, type: "Note On", channel: 0, note: 60, value: 0 }) }
            host.selectPad(2)
            const toggle = control("midiTriggerToggle")
            verify(findChild(toggle, "readOnlyText").visible)
            compare(findChild(toggle, "readOnlyText").text, "OFF")
            verify(!findChild(toggle, "highlight").visible)
            verify(!control("midiTriggerRows").visible)
        }

        function test_readOnlyAnyShownOnlyWhenTicked_data() {
            return [{ tag: "ticked", value: 128, shown: true }, { tag: "unticked", value: 5, shown: false }]
        }

        function test_readOnlyAnyShownOnlyWhenTicked(data) {
            host.isDeviceView = true
            host.padConfigs = { 2: storedTrigger({ active: true, type: "Note On", channel: 0, note: 60, value: data.value }) }
            host.selectPad(2)
            compare(control("midiValueAnyCheckbox").visible, data.shown)
        }
    }
}
