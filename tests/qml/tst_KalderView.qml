import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views"
import "qrc:/TalvixLink/TalvixLinkContent/views/Device/KalderLogic.js" as Logic

// The controller page against the stand-in manager, which holds real buttons
// and setlists: unit selection, send, the pad records, setlists and tracks,
// configuration, and import and export.
Item {
    id: stage
    width: 1100
    height: 900

    readonly property var unit255: ({ persistentId: "usb:255", serialNumber: "255",
                                      displayName: "Talvix Kalder [Master] (S/N: 255)" })
    readonly property var unitNoSerial: ({ persistentId: "midi:7", serialNumber: "",
                                           displayName: "Talvix Kalder [Spare]" })

    Component { id: viewComponent; KalderView { width: stage.width; height: stage.height } }
    Component { id: signalSpy; SignalSpy {} }

    TestCase {
        id: tc
        name: "KalderView"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var manager: StandIns.service("KalderManager")

        function init() {
            StandIns.resetAll()
            controller.midiPairs = [stage.unit255, stage.unitNoSerial]
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        // Accordion sections slide into place: act on an item once it stands still.
        function waitPlaced(item) {
            let last = null
            tryVerify(() => {
                const at = item.mapToItem(stage, 0, 0)
                const still = last !== null && at.x === last.x && at.y === last.y
                last = at
                return still && item.visible && item.height > 0
            })
        }

        function clickWhenPlaced(item) {
            waitPlaced(item)
            mouseClick(item)
        }

        // Hover needs a real entry: a pointer already resting where the item
        // lands gets no new hover event. Leave the item first, then come back.
        function hoverWhenPlaced(item, area) {
            waitPlaced(item)
            tryVerify(() => {
                mouseMove(stage, 1, 1)
                mouseMove(item)
                return area.containsMouse
            })
        }

        function createView() {
            const view = createTemporaryObject(viewComponent, stage)
            verify(view)
            const timer = part(view, "updatePadConfigsDebouncer")
            tryCompare(timer, "rebuildCount", 1)
            return view
        }

        function showTab(view, index) {
            view.kalderAccordion.currentIndex = index
            const loader = part(view, ["padsLoader", "setlistsLoader", "configLoader"][index])
            tryCompare(loader, "status", Loader.Ready)
            waitForItemPolished(loader.item)
            return loader.item
        }

        // A row once the list has laid it out.
        function row(list, index) {
            let found = null
            tryVerify(() => {
                found = findChild(list, "trackRow" + index)
                return found !== null && found.height > 0
            }, 5000, "trackRow" + index)
            waitForItemPolished(list)
            return found
        }

        // Tracks first, then the setlist: the page sees one change, not one per
        // track (each rebuilds the track list: 120 tracks took 17 s).
        function addSetlist(db, name, type, lengths) {
            const setlist = db.createSetlist(name, type)
            for (let i = 0; i < lengths.length; ++i) {
                verify(setlist.addDefaultTrack())
                setlist.tracks[i].length = lengths[i]
            }
            verify(db.addSetlist(setlist))
            return setlist
        }

        // ---- Unit names and serials ----

        function test_deviceNames_data() {
            return [
                { tag: "serial 255, no nickname", id: "usb:255", nick: {}, name: "Kalder² (000000FF)",
                  serial: "000000FF" },
                { tag: "nickname wins", id: "usb:255", nick: { "255": "Stage Left" }, name: "Stage Left",
                  serial: "000000FF" },
                { tag: "no serial: display name without profile", id: "midi:7", nick: {}, name: "Talvix Kalder",
                  serial: "" },
                { tag: "unlisted", id: "usb:gone", nick: {}, name: "Unknown Device", serial: "???" },
                { tag: "none", id: "", nick: {}, name: "No Device Selected", serial: "" }
            ]
        }

        function test_deviceNames(data) {
            controller.nicknames = data.nick
            const view = createView()
            compare(view.getDeviceName(data.id), data.name)
            compare(view.getDeviceSerial(data.id), data.serial)
        }

        // The page shows a serial as the Devices page does: whole.
        function test_serialsAreNeverCut_data() {
            return [
                { tag: "42", serial: "42", shown: "0000002A" },
                { tag: "leading zeros", serial: "00123", shown: "0000007B" },
                { tag: "past 8 hex digits", serial: "4294967296", shown: "100000000" },
                { tag: "not decimal", serial: "AB-12", shown: "AB-12" }
            ]
        }

        function test_serialsAreNeverCut(data) {
            const devices = [{ persistentId: "x", serialNumber: data.serial, displayName: "" }]
            compare(Logic.getDeviceSerial("x", devices), data.shown)
            compare(Logic.getDeviceName("x", devices, () => ""), "Kalder² (" + data.shown + ")")
        }

        // Three units of one serial: each shows its own nickname, or none.
        function test_unitsOfOneSerialAreNamedApart() {
            const unit = (id, key) => ({ persistentId: id, serialNumber: "KLD-100", nicknameSerial: key, displayName: "" })
            const devices = [unit("usb:KLD-100", "KLD-100"), unit("usb:KLD-100@14200000", "KLD-100@14200000"),
                             unit("usb:KLD-100@14300000", "KLD-100@14300000")]
            const names = { "KLD-100": "Left Rig", "KLD-100@14200000": "Right Rig" }
            const nicknameOf = key => names[key] || ""
            compare(Logic.getDeviceName("usb:KLD-100", devices, nicknameOf), "Left Rig")
            compare(Logic.getDeviceName("usb:KLD-100@14200000", devices, nicknameOf), "Right Rig")
            compare(Logic.getDeviceName("usb:KLD-100@14300000", devices, nicknameOf), "Kalder² (KLD-100)")
        }

        function test_displayNameStartingWithSuffixIsKalder() {
            const devices = [{ persistentId: "x", serialNumber: "", displayName: " [Spare]" }]
            compare(Logic.getDeviceName("x", devices, () => ""), "Kalder²")
        }

        function test_nicknameChangeRenamesCard() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            const name = part(view, "deviceNameText")
            compare(name.text, "Kalder² (000000FF)")
            controller.setNicknameForSerial("255", "FOH")
            compare(name.text, "FOH")
            compare(part(view, "deviceSerialText").text, "S/N: 000000FF")
        }

        // ---- Selection, both ways ----

        function test_startWithUnlistedPersistedUnit() {
            manager.configSelectedDeviceId = "usb:gone"
            manager.showDeviceData = true
            manager.clearCalls()
            const view = createView()
            compare(view.selectedKalderId, "")
            compare(manager.configSelectedDeviceId, "usb:gone", "the controller's selection is left alone")
            compare(manager.showDeviceData, false)
            compare(part(view, "deviceNameText").text, "No Device Selected")
            compare(part(view, "deviceSerialText").text, "Select a Kalder to configure")
            verify(!part(view, "dataSourceSwitch").visible)
        }

        function test_startWithListedUnitKeepsDataSource() {
            manager.configSelectedDeviceId = "usb:255"
            manager.showDeviceData = true
            manager.clearCalls()
            const view = createView()
            compare(view.selectedKalderId, "usb:255")
            compare(manager.showDeviceData, true)
            compare(manager.callCount("setConfigSelectedDeviceId"), 0)
        }

        // The unit pictures are black artwork: drawn in the primary text colour on the dark header.
        function test_headerIconsAreTinted() {
            manager.configSelectedDeviceId = "usb:255"
            const view = createView()
            view.kalderAccordion.currentIndex = 1
            addSetlist(manager.cachedSetlists, "A", 0, [])
            const icons = [part(view, "selectorIcon"), part(view, "dataSourceIcon0"), part(view, "dataSourceIcon1")]
            tryVerify(() => findChild(view, "setlistTypeIcon") !== null)
            icons.push(findChild(view, "setlistTypeIcon"))
            for (const icon of icons) {
                verify(String(icon.source).startsWith("image://tinted/f8fafc/qrc:/"), icon.source)
                tryCompare(icon, "status", Image.Ready)
            }
        }

        function test_selectionFollowsBothWays() {
            const view = createView()
            const overlay = part(view, "deviceOverlay")
            mouseClick(part(view, "selectorCardArea"))
            verify(overlay.visible)
            overlay.deviceSelected("usb:255")
            compare(manager.configSelectedDeviceId, "usb:255")
            compare(controller.configSelectedDeviceId, "usb:255")
            verify(!overlay.visible)

            manager.showDeviceData = true
            manager.configSelectedDeviceId = "midi:7"
            compare(view.selectedKalderId, "midi:7")
            compare(manager.showDeviceData, true, "selecting a unit keeps the data source")

            manager.configSelectedDeviceId = ""
            compare(view.selectedKalderId, "")
            compare(manager.showDeviceData, false, "clearing forces the edited copy")
            compare(part(view, "deviceNameText").text, "No Device Selected")
        }

        function test_pickingNoneClearsAndForcesCache() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            view.toggleDataSource()
            compare(manager.showDeviceData, true)
            part(view, "deviceOverlay").deviceSelected("")
            compare(manager.configSelectedDeviceId, "")
            compare(manager.showDeviceData, false)
        }

        // ---- Send ----

        function test_sendWritesModifiedPartsInOrder_data() {
            return [
                { tag: "setlists only", pads: false, setlists: true, config: false, calls: ["writeSetlist"] },
                { tag: "all three", pads: true, setlists: true, config: true,
                  calls: ["writePads", "writeSetlist", "writeConfiguration"] },
                { tag: "configuration only", pads: false, setlists: false, config: true,
                  calls: ["writeConfiguration"] }
            ]
        }

        function test_sendWritesModifiedPartsInOrder(data) {
            const view = createView()
            view.selectedKalderId = "usb:255"
            const edited = manager.editedModel()
            if (data.pads)
                edited.buttons.getButton(40).name = "Edit"
            if (data.setlists)
                addSetlist(edited.setlists, "Show", 4, [])
            if (data.config)
                manager.brightness = 30
            manager.clearCalls()
            mouseClick(part(view, "sendToKalderButton"))
            const writes = manager.calls.map(c => c.name).filter(n => n.indexOf("write") === 0)
            compare(writes, data.calls)
        }

        function test_sendIsInertWithNothingModified() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            const send = part(view, "sendToKalderButton")
            compare(send.opacity, 0.5)
            manager.clearCalls()
            mouseClick(send)
            compare(manager.calls.length, 0)
            mouseClick(part(view, "copyFromKalderButton"))
            compare(manager.callCount("copyDeviceToCache"), 1)
        }

        function test_sendWaitsForTheUnitsContent_data() {
            return [
                { tag: "read, something edited", canSend: true, modified: true, enabled: true },
                { tag: "not read yet or being read", canSend: false, modified: true, enabled: false },
                { tag: "read, nothing edited", canSend: true, modified: false, enabled: false }
            ]
        }

        function test_sendWaitsForTheUnitsContent(data) {
            const view = createView()
            view.selectedKalderId = "usb:255"
            manager.canSendToUnit = data.canSend
            if (data.modified)
                manager.brightness = 30
            compare(Logic.canSendToKalder(manager, "usb:255"), data.enabled)
            compare(Logic.canSendToKalder(manager, ""), false)
            compare(Logic.canSendToKalder(null, "usb:255"), false)
            const send = part(view, "sendToKalderButton")
            compare(send.opacity, data.enabled ? 1.0 : 0.5)
            manager.clearCalls()
            mouseClick(send)
            compare(manager.callCount("writeConfiguration"), data.enabled ? 1 : 0)
            // A read that starts later disables it again.
            manager.canSendToUnit = false
            compare(send.opacity, 0.5)
        }

        // Quick presses while the unit has not answered: one write, and the
        // button says it runs; once it ends Send is offered again.
        function test_sendOnceWhileItsWriteRuns() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            manager.editedModel().buttons.getButton(40).name = "Edit"
            manager.clearCalls()
            const send = part(view, "sendToKalderButton")
            for (let i = 0; i < 3; ++i)
                mouseClick(send)
            compare(manager.callCount("writePads"), 1)
            compare(send.text, "Sending…")
            compare(send.opacity, 0.5)
            // A press that reaches the page by another road writes nothing either.
            compare(view.sendToKalder(), [])
            manager.writeRunning = false
            compare(send.text, "Send to Kalder")
            compare(send.opacity, 1.0)
            mouseClick(send)
            compare(manager.callCount("writePads"), 2)
        }

        // ---- Pad records ----

        function test_modeNameToModeIndex_data() {
            return [
                { tag: "Ableton", mode: "Ableton", index: 0 }, { tag: "Pro Tools", mode: "Pro Tools", index: 1 },
                { tag: "Logic Pro", mode: "Logic Pro", index: 2 }, { tag: "Reaper", mode: "Reaper", index: 3 },
                { tag: "MIDI", mode: "MIDI", index: 4 }, { tag: "QLab", mode: "QLab", index: 5 },
                { tag: "Bitwig uses Ableton", mode: "Bitwig", index: 0 },
                { tag: "Cubase uses Logic Pro", mode: "Cubase", index: 2 },
                { tag: "case matters", mode: "ableton", index: 0 }, { tag: "unknown", mode: "Live", index: 0 }
            ]
        }

        function test_modeNameToModeIndex(data) {
            compare(Logic.modeNameToModeIndex(data.mode), data.index)
        }

        function test_padSelectedLine() {
            compare(Logic.padSelectedLine(3, "Pro Tools", 2),
                    "Button 3 selected (index 48 in button table: mode=1 [Pro Tools], bank=1)")
            compare(Logic.padSelectedLine(2, "Cubase", 1),
                    "Button 2 selected (index 74 in button table: mode=2 [Cubase], bank=0)")
        }

        function test_tableFallbacks_data() {
            return [
                { tag: "function 35", value: Logic.buttonEventToString(35), expected: "None" },
                { tag: "function 48", value: Logic.buttonEventToString(48), expected: "None" },
                { tag: "function 63", value: Logic.buttonEventToString(63), expected: "None" },
                { tag: "function 77", value: Logic.buttonEventToString(77), expected: "None" },
                { tag: "function 75", value: Logic.buttonEventToString(75), expected: "LOOP CREATE" },
                { tag: "colour 9", value: Logic.colorEnumToHex(9), expected: "#6b7280" },
                { tag: "colour 10", value: Logic.colorEnumToHex(10), expected: "#f5f5f5" },
                { tag: "colour name 10", value: Logic.colorEnumToName(10), expected: "White" },
                { tag: "colour name text", value: Logic.colorNameToEnum("Purple"), expected: 7 },
                { tag: "message kind 10", value: Logic.midiCCTypeToString(10), expected: "Note On" },
                { tag: "message kind 13", value: Logic.midiCCTypeToString(13), expected: "Channel Pressure" },
                { tag: "message name", value: Logic.midiTypeStringToEnum("Aftertouch"), expected: 9 }
            ]
        }

        function test_tableFallbacks(data) {
            compare(data.value, data.expected)
        }

        function test_noManagerGivesFallbackRecords() {
            const r = Logic.fallbackPadRecord(4)
            compare(r.name, "Button 4")
            compare(r.colorName, "Green")
            compare(r.midiNote, 64)
            compare(r.longPressMidiNote, 62)
            compare(Logic.loadConfigArguments(r).length, 31)
        }

        function test_burstOfRequestsGivesOneRebuild() {
            const view = createView()
            const timer = part(view, "updatePadConfigsDebouncer")
            view.selectPad(3)
            const loads = []
            // An edit the panel holds but has not saved.
            const keep = () => {
                view.padConfigPanel.isLoadingConfig = true
                view.padConfigPanel.padName = "Keep"
                view.padConfigPanel.isLoadingConfig = false
            }
            keep()
            view.updatePadConfigs(false)
            view.updatePadConfigs(true)
            view.updatePadConfigs()
            tryCompare(timer, "rebuildCount", 2)
            wait(0)
            compare(timer.rebuildCount, 2)
            compare(view.padConfigPanel.padName, view.padConfigs[1].name, "a reload asked by any caller wins")
            verify(view.padConfigs[1].name !== "Keep")

            keep()
            view.updatePadConfigs(false)
            tryCompare(timer, "rebuildCount", 3)
            compare(view.padConfigPanel.padName, "Keep", "without a reload the panel keeps its edit")
        }

        function test_bitwigEditsAbletonButtons() {
            const view = createView()
            view.activeProfile = "Bitwig"
            view.activeBank = 2
            view.selectPad(4)
            view.padConfigPanel.padName = "BW"
            view.savePadConfig(4)
            compare(manager.cachedButtons.getButton(0 * 36 + 1 * 9 + 4).name, "BW")
            verify(manager.padsModified)
            view.activeProfile = "Ableton"
            tryCompare(view.padConfigPanel, "padName", "BW")
            compare(view.selectedPadIndex, 4, "the selection is a position")
        }

        function test_anyValueAndMidiPressFunction() {
            const view = createView()
            const kb = manager.cachedButtons.getButton(2)
            kb.midiTrigger.value = 128
            kb.midiNotes[0].value = 128
            view.updatePadConfigs()
            tryVerify(() => view.padConfigs[0].midiValueAny)
            compare(view.padConfigs[0].midiValue, 127)
            compare(view.padConfigs[0].shortPressMidiValue, 127)

            view.selectPad(2)
            const panel = view.padConfigPanel
            compare(panel.midiValueAny, true)
            panel.shortPressFunctionEnum = 5
            panel.shortPressMidiEnabled = true
            view.savePadConfig(2)
            compare(kb.midiTrigger.value, 128, "any is stored as 128")
            compare(kb.midiNotes[0].value, 127, "a press message keeps the value shown")
            compare(kb.btnEvent.shortPress, 63, "a press that sends MIDI is stored as 63")
            compare(view.padConfigs[0].shortPress, panel.shortPressFunction)

            panel.midiValueAny = false
            panel.midiValue = 90
            view.savePadConfig(2)
            compare(kb.midiTrigger.value, 90)
            view.updatePadConfigs()
            tryVerify(() => view.padConfigs[0].shortPress === "None")
        }

        function test_lengthIsSharedByEveryModeAndBank() {
            const view = createView()
            view.selectPad(5)
            view.padConfigPanel.loopCreateDouble = 16
            view.savePadConfig(5)
            compare(manager.loopCreate[3], [4, 16, 4])
            verify(manager.configModified)
            verify(!manager.padsModified, "the lengths belong to the configuration")
            view.activeProfile = "QLab"
            view.activeBank = 4
            tryCompare(view.padConfigPanel, "loopCreateDouble", 16)
        }

        function test_deviceViewSavesNothing() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            view.selectPad(2)
            view.toggleDataSource()
            tryVerify(() => view.isDeviceView)
            view.padConfigPanel.padName = "X"
            view.selectPad(3)
            view.selectPad(-1)
            compare(manager.cachedButtons.getButton(2).name, manager.buttons.getButton(2).name)
            verify(!manager.padsModified)
            verify(part(view, "padPrompt").visible)
        }

        // ---- Setlist panel and editor ----

        function test_limitOfEightSetlists() {
            const view = createView()
            showTab(view, 1)
            const db = manager.cachedSetlists
            for (let i = 0; i < 7; ++i)
                addSetlist(db, "S" + i, 0, [])
            const add = part(view, "addSetlistPanelBtn")
            verify(add.available)
            view.setlistDialog.openAdd()
            view.setlistDialog.nameInput.text = "Eighth"
            mouseClick(part(view, "setlistDialogActionBtn"))
            compare(db.count, 8)
            compare(view.setlistSelectedIndex, 7)
            verify(!add.available)
            // The full list's add button neither lights nor offers the hand.
            const addArea = part(view, "addSetlistPanelArea")
            hoverWhenPlaced(add, addArea)
            compare(Qt.colorEqual(add.color, "transparent"), true, "lit: " + add.color)
            compare(addArea.cursorShape, Qt.ArrowCursor)
        }

        function test_deleteTakesTwoClicksWithinTheirWindows() {
            const view = createView()
            view.kalderAccordion.currentIndex = 1
            const db = manager.cachedSetlists
            addSetlist(db, "A", 0, [])
            addSetlist(db, "B", 0, [])
            view.setlistSelectedIndex = 1
            const confirm = part(view, "deleteConfirmationTimer")
            const debounce = part(view, "deleteDebounceTimer")
            compare(confirm.interval, 5000)
            compare(debounce.interval, 1000)
            const remove = part(view, "removeSetlistPanelBtn")
            waitForItemPolished(view)
            tryVerify(() => remove.available && remove.height > 0)

            clickWhenPlaced(remove)
            compare(view.pendingDeleteSetlistIndex, 1)
            compare(part(view, "removeSetlistLabel").text, "Confirm")
            // The widened button stays inside the panel: the title gives it room.
            const panel = part(view, "setlistPanel")
            tryCompare(remove, "width", 70)
            waitForItemPolished(view)
            const right = remove.mapToItem(panel, remove.width, 0).x
            verify(right <= panel.width + 0.5, "Confirm ends at " + right + " of " + panel.width)
            mouseClick(remove)
            compare(db.count, 2, "a click within 1000 ms is ignored")
            debounce.stop()
            debounce.triggered()
            mouseClick(remove)
            compare(db.count, 1)
            compare(view.setlistSelectedIndex, 0, "the selection moves to the new last setlist")
            compare(view.pendingDeleteSetlistIndex, -1)
            verify(debounce.running, "a deletion is followed by a pause")
            verify(!confirm.running)

            debounce.stop()
            mouseClick(remove)
            compare(view.pendingDeleteSetlistIndex, 0)
            confirm.stop()
            confirm.triggered()
            compare(view.pendingDeleteSetlistIndex, -1, "5000 ms without a click returns to -")
            compare(part(view, "removeSetlistLabel").text, "-")
            compare(db.count, 1)
        }

        // Return or Enter runs the button's check: a blank name neither adds nor clears.
        function test_blankNameIsNeverSaved_data() {
            return [ { tag: "spaces", text: "   " }, { tag: "empty", text: "" } ]
        }

        function test_blankNameIsNeverSaved(data) {
            const view = createView()
            const db = manager.cachedSetlists
            const held = addSetlist(db, "Keep", 0, [])
            const dialog = view.setlistDialog
            dialog.openAdd()
            dialog.nameInput.text = data.text
            keyClick(Qt.Key_Return)
            compare(db.count, 1)
            verify(dialog.opened)
            compare(part(view, "setlistDialogActionBtn").opacity, 0.5)
            dialog.close()

            dialog.openEdit(0, held)
            dialog.nameInput.text = data.text
            keyClick(Qt.Key_Enter)
            compare(held.name, "Keep")
            dialog.close()
        }

        function test_returnSavesTrimmedName() {
            const view = createView()
            const dialog = view.setlistDialog
            dialog.openAdd()
            dialog.nameInput.text = "  Encore "
            keyClick(Qt.Key_Return)
            compare(manager.cachedSetlists.count, 1)
            compare(manager.cachedSetlists.setlists[0].name, "Encore")
            verify(!dialog.opened)
        }

        // A 12-character name (an import may hold one) survives an edit of the type alone.
        function test_typeOnlyEditKeepsTwelveCharacterName() {
            const view = createView()
            const held = addSetlist(manager.cachedSetlists, "TwelveChars!", 0, [])
            compare(held.name.length, 12)
            const dialog = view.setlistDialog
            dialog.openEdit(0, held)
            compare(dialog.nameInput.text, "TwelveChars!")
            dialog.typeDropdown.currentIndex = 4
            mouseClick(part(view, "setlistDialogActionBtn"))
            compare(held.type, 4)
            compare(held.name, "TwelveChars!")

            dialog.openEdit(0, held)
            dialog.nameInput.text = "Renamed"
            keyClick(Qt.Key_Return)
            compare(held.name, "Renamed")
        }

        function test_setlistTexts_data() {
            return [
                { tag: "empty", count: 0, duration: "0:00", text: "0 tracks (0:00)" },
                { tag: "one", count: 1, duration: "3:05", text: "1 track (3:05)" },
                { tag: "hours", count: 14, duration: "1:02:07", text: "14 tracks (1:02:07)" }
            ]
        }

        function test_setlistTexts(data) {
            compare(Logic.trackSummary(data.count, data.duration), data.text)
        }

        function test_setlistTypeMaps() {
            for (let t = 0; t < 8; ++t) {
                compare(Logic.getDisplayIndexFromType(t), t)
                compare(Logic.getTypeIndexFromDisplayIndex(t), t)
            }
            compare(Logic.getDisplayIndexFromType(8), 0)
            compare(Logic.getDisplayIndexFromType(-1), 0)
            compare(Logic.getSetlistIcon(4), "qrc:/TalvixLink/TalvixLinkContent/assets/icons/norvel.svg")
            compare(Logic.getSetlistIcon(9), "qrc:/TalvixLink/TalvixLinkContent/assets/icons/daw.svg")
        }

        // ---- Setlists tab and track list ----

        function test_countAndDurations() {
            const view = createView()
            const tab = showTab(view, 1)
            compare(part(tab, "titleNote").text, "0 setlists")
            verify(part(tab, "noSetlistsText").visible)
            const setlist = addSetlist(manager.cachedSetlists, "Long", 0, [0, 65535, 3600])
            setlist.tracks[0].bpm = 0
            setlist.tracks[1].bpm = 120
            compare(part(tab, "titleNote").text, "1 setlist")
            tryCompare(part(tab, "trackListView"), "count", 3)
            const rows = [row(part(tab, "trackListView"), 0), row(part(tab, "trackListView"), 1)]
            compare(findChild(rows[0], "lengthCell").text, "0:00")
            compare(findChild(rows[1], "lengthCell").text, "1092:15")
            compare(findChild(rows[0], "bpmCell").text, "-")
            compare(findChild(rows[1], "bpmCell").text, "120")
            compare(part(tab, "trackSummary").text, "3 tracks (" + setlist.formattedTotalDuration + ")")
            verify(setlist.formattedTotalDuration.split(":").length === 3, "hours shown")
        }

        function test_markersAreNamedByCountAndStopAt120() {
            const view = createView()
            const tab = showTab(view, 1)
            const setlist = addSetlist(manager.cachedSetlists, "Midi", 4, [])
            const add = part(tab, "addTrackButton")
            tryVerify(() => add.visible)
            verify(!part(tab, "keyHeading").visible, "a MIDI setlist shows number and name only")
            mouseClick(add)
            mouseClick(add)
            mouseClick(add)
            compare(setlist.tracks.map(t => t.name), ["Marker1", "Marker2", "Marker3"])
            const list = part(tab, "trackListView")
            list.selectedIndex = 0
            mouseClick(part(tab, "removeTrackButton"))
            compare(list.selectedIndex, -1)
            // With no track selected, remove neither lights nor offers the hand.
            const remove = part(tab, "removeTrackButton")
            hoverWhenPlaced(remove, part(tab, "removeTrackArea"))
            verify(Qt.colorEqual(remove.color, "transparent"), "lit: " + remove.color)
            compare(part(tab, "removeTrackArea").cursorShape, Qt.ArrowCursor)
            mouseClick(add)
            compare(setlist.tracks[2].name, "Marker3")
            while (setlist.trackCount < 120)
                verify(setlist.addDefaultTrack())
            mouseClick(add)
            compare(setlist.trackCount, 120)
        }

        // Slots are in content coordinates: the scroll offset counts.
        function test_dragTarget_data() {
            return [
                { tag: "top: centre of slot 5", y: 5 * 42 + 20, contentY: 0, count: 30, slot: 5 },
                { tag: "top: 5 px off lines up", y: 5 * 42 + 25, contentY: 0, count: 30, slot: 5 },
                { tag: "top: 6 px off does not", y: 5 * 42 + 26, contentY: 0, count: 30, slot: -1 },
                { tag: "scrolled 400: same screen spot", y: 5 * 42 + 20, contentY: 400, count: 30, slot: -1 },
                { tag: "scrolled 420: row under the pointer", y: 5 * 42 + 20, contentY: 420, count: 30,
                  slot: 15 },
                { tag: "scrolled 400: start slot 2 stays", y: 2 * 42 + 20 - 400, contentY: 400, count: 30,
                  slot: 2 },
                { tag: "below the last row", y: 5000, contentY: 0, count: 30, slot: -1 },
                { tag: "last row", y: 29 * 42 + 20, contentY: 0, count: 30, slot: 29 },
                { tag: "past the top clamps to 0", y: 20, contentY: 0, count: 3, slot: 0 },
                { tag: "empty setlist", y: 20, contentY: 0, count: 0, slot: -1 }
            ]
        }

        function test_dragTarget(data) {
            compare(Logic.dragTarget(data.y, data.contentY, data.count), data.slot)
        }

        function test_rowsStepAside() {
            compare([1, 2, 3, 4, 5, 6].map(i => Logic.rowDisplacement(i, 2, 5, true)), [0, 0, -42, -42, -42, 0])
            compare([0, 1, 2, 3].map(i => Logic.rowDisplacement(i, 3, 1, true)), [0, 42, 42, 0])
            compare(Logic.rowDisplacement(3, 2, 5, false), 0)
        }

        // Rows are 40 px tall and 2 px apart: a press in the gap between two rows
        // still drags one of them instead of scrolling the list.
        function test_dragInScrolledListLandsWhereReleased_data() {
            return [
                { tag: "centre of the row", pressY: 20 },
                { tag: "gap pixel just above the row", pressY: -1 },
                { tag: "gap pixel just below the row", pressY: 40 }
            ]
        }

        // A drag in a scrolled list moves the track to the row it is released on.
        function test_dragInScrolledListLandsWhereReleased(data) {
            const view = createView()
            const tab = showTab(view, 1)
            const lengths = []
            for (let i = 0; i < 120; ++i)
                lengths.push(60)
            const setlist = addSetlist(manager.cachedSetlists, "Big", 0, lengths)
            const list = part(tab, "trackListView")
            tryCompare(list, "count", 120)
            list.contentY = 420
            waitForItemPolished(list)
            const moved = setlist.tracks[12]
            const pressed = row(list, 12)
            const start = pressed.mapToItem(list, pressed.width / 2, data.pressY)
            mousePress(list, start.x, start.y)
            // Down until the dragged row lines up with the row three below it.
            let dy = 0
            while (list.targetIndex !== 15 && dy < 200) {
                dy += 2
                mouseMove(list, start.x, start.y + dy, -1, Qt.LeftButton)
            }
            compare(list.targetIndex, 15)
            verify(dy < 150, "the row lines up about three rows down")
            mouseRelease(list, start.x, start.y + dy)
            compare(setlist.tracks.indexOf(moved), 15)
            compare(list.contentY, 420, "the list keeps its place, the dropped track in view")
            tryCompare(list, "draggingActive", false)
            verify(manager.setlistsModified)
            // The moved track stays selected, highlighted where it landed, and "–" removes it.
            compare(list.selectedIndex, 15)
            verify(row(list, 15).selected)
            verify(!row(list, 12).selected)
            mouseClick(part(tab, "removeTrackButton"))
            compare(setlist.trackCount, 119)
            verify(setlist.tracks.indexOf(moved) < 0, "the moved track is the one removed")
        }

        function test_renameInPlace() {
            const view = createView()
            const tab = showTab(view, 1)
            const setlist = addSetlist(manager.cachedSetlists, "Midi", 4, [0])
            const list = part(tab, "trackListView")
            tryCompare(list, "count", 1)
            const first = row(list, 0)
            mouseDoubleClickSequence(first)
            tryVerify(() => first.isEditingName)
            const field = findChild(first, "nameEditField")
            tryVerify(() => field.activeFocus)
            field.text = "Intro"
            keyClick(Qt.Key_Escape)
            compare(setlist.tracks[0].name, "Marker1")
            mouseDoubleClickSequence(first)
            tryVerify(() => field.activeFocus)
            field.text = "Intro"
            keyClick(Qt.Key_Return)
            compare(setlist.tracks[0].name, "Intro")
        }

        // ---- Names the unit holds ----

        // Each editor counts what the unit will hold, as the unit counts it, and
        // shows it whenever the unit would change the text.
        function test_nameEditorsShowWhatTheUnitHolds_data() {
            return [
                { tag: "setlist ASCII", editor: "setlist", text: "Encore", count: "6/12", held: "" },
                { tag: "setlist Greek", editor: "setlist", text: "Καλη Αθήνα", count: "1/12",
                  held: "On the unit: \u201C \u201D" },
                { tag: "track CJK", editor: "track", text: "東京 night", count: "6/20",
                  held: "On the unit: \u201C night\u201D" },
                { tag: "track at its length", editor: "track", text: "12345678901234567890", count: "20/20",
                  held: "" },
            ]
        }

        function test_nameEditorsShowWhatTheUnitHolds(data) {
            const view = createView()
            let field = null
            let hint = null
            let count = null
            if (data.editor === "setlist") {
                const dialog = view.setlistDialog
                dialog.openAdd()
                field = dialog.nameInput
                hint = part(dialog.contentItem, "setlistNameHint")
                count = part(dialog.contentItem, "setlistNameCount")
                compare(field.maximumLength, 12)
            } else {
                const tab = showTab(view, 1)
                addSetlist(manager.cachedSetlists, "Midi", 4, [0])
                const list = part(tab, "trackListView")
                tryCompare(list, "count", 1)
                const first = row(list, 0)
                mouseDoubleClickSequence(first)
                tryVerify(() => first.isEditingName)
                field = part(first, "nameEditField")
                hint = part(first, "trackNameHint")
                count = part(hint, "unitNameCount")
                compare(field.maximumLength, 20)
            }
            field.text = data.text
            compare(count.text, data.count)
            const held = part(hint, "unitNameHeld")
            compare(held.visible, data.held !== "")
            if (data.held !== "")
                compare(held.text, data.held)
            compare(held.textFormat, Text.PlainText)
            // Back to a text the unit holds: the mark goes.
            field.text = "Intro"
            verify(!held.visible)
            compare(count.text, data.editor === "setlist" ? "5/12" : "5/20")
        }

        function test_namesNoticeShowsUntilClosed() {
            const view = createView()
            const notice = part(view, "unitNamesNotice")
            verify(!notice.visible)
            manager.unitNamesNotice = "1 pad names changed on their way to the unit: Pad PLAY (ABLETON, Bank 1): \"Πάμε\" as \"\"."
            tryVerify(() => notice.visible && notice.height > 0)
            const text = part(notice, "unitNamesNoticeText")
            compare(text.text, manager.unitNamesNotice)
            compare(text.textFormat, Text.PlainText)
            // The tabs move down below it rather than under it.
            const stack = part(view, "tabStack")
            verify(stack.mapToItem(view, 0, 0).y >= notice.mapToItem(view, 0, notice.height).y)
            clickWhenPlaced(part(notice, "unitNamesNoticeCloseArea"))
            compare(manager.unitNamesNotice, "")
            tryVerify(() => !notice.visible)
        }

        function test_deviceViewIsReadOnly() {
            const view = createView()
            const tab = showTab(view, 1)
            addSetlist(manager.unitModel().setlists, "Unit", 4, [30])
            manager.unitDataArrived()
            view.selectedKalderId = "usb:255"
            view.toggleDataSource()
            tryCompare(part(tab, "trackListView"), "count", 1)
            verify(part(tab, "readOnlyLabel").visible)
            verify(!part(tab, "addTrackButton").visible)
            verify(!part(tab, "removeTrackButton").visible)
            verify(!part(view, "addSetlistPanelBtn").visible)
            verify(!findChild(row(part(tab, "trackListView"), 0), "trackMouseArea").enabled)
        }

        // The unit's records reach the page to be shown only: a write from QML
        // fails and leaves them as the unit reported them.
        function test_unitDataCannotBeWritten_data() {
            return [
                { tag: "setlist name", write: m => { m.setlists.getSetlist(0).name = "Hacked" } },
                { tag: "track name", write: m => { m.setlists.setlists[0].tracks[0].name = "Hacked" } },
                { tag: "track length", write: m => { m.setlists.getSetlist(0).getTrack(0).length = 9 } },
                { tag: "setlist removed", write: m => { m.setlists.removeSetlist(0) } },
                { tag: "track added", write: m => { m.setlists.getSetlist(0).addDefaultTrack() } },
                { tag: "pad name", write: m => { m.buttons.getButton(40).name = "Hacked" } },
                { tag: "pad press", write: m => { m.buttons.getButton(40).btnEvent.shortPress = 3 } },
                { tag: "pad note", write: m => { m.buttons.getButton(40).midiNotes[0].note = 3 } }
            ]
        }

        function test_unitDataCannotBeWritten(data) {
            addSetlist(manager.unitModel().setlists, "Unit", 4, [30])
            manager.unitDataArrived()
            const unitBefore = manager.unitModel().toJsonString()
            const copyBefore = manager.editedModel().toJsonString()
            let refused = false
            try {
                data.write(manager)
            } catch (error) {
                refused = error instanceof TypeError
            }
            verify(refused, "the write raised no TypeError")
            compare(manager.unitModel().toJsonString(), unitBefore)
            compare(manager.editedModel().toJsonString(), copyBefore)
        }

        // ---- Configuration ----

        function test_kalModeNames_data() {
            return [
                { tag: "1", value: 1, name: "Ableton" }, { tag: "negative", value: -3, name: "Ableton" },
                { tag: "3", value: 3, name: "Pro Tools" }, { tag: "5", value: 5, name: "Logic Pro" },
                { tag: "7", value: 7, name: "Reaper" }, { tag: "9", value: 9, name: "MIDI mode" },
                { tag: "10", value: 10, name: "Qlab" }, { tag: "12", value: 12, name: "Bitwig" },
                { tag: "14", value: 14, name: "Cubase" }, { tag: "above 14", value: 20, name: "Cubase" },
                { tag: "undefined", value: undefined, name: "Ableton" }
            ]
        }

        function test_kalModeNames(data) {
            compare(Logic.getKalModeDisplayName(data.value), data.name)
        }

        function test_kalModeWrites() {
            compare([0, 1, 2, 3, 4, 5, 6, 7, 8].map(Logic.kalModeForDisplayIndex), [0, 2, 4, 6, 8, 10, 11, 13, 0])
            compare(Logic.screenName(4), "Time")
            compare(Logic.screenName(7), "Advanced")
        }

        function test_bankClamp_data() {
            return [
                { tag: "inside", bank: 1, lock: 3, shown: 1, write: -1 },
                { tag: "above: edited copy", bank: 3, lock: 1, shown: 1, write: 1 },
                { tag: "above: unit's data", bank: 3, lock: 1, shown: 1, write: -1, deviceView: true },
                { tag: "lock 0", bank: 2, lock: 0, shown: 0, write: 0 }
            ]
        }

        function test_bankClamp(data) {
            compare(Logic.clampBank(data.bank, data.lock), data.shown)
            compare(Logic.bankClampWrite(!!data.deviceView, data.bank, data.lock), data.write)
        }

        function test_loweringLockNumberClampsTheEditedBank() {
            const view = createView()
            const tab = showTab(view, 2)
            manager.bankIndex = 3
            const spin = part(tab, "bankLockNumberSpinBox")
            compare(spin.value, 4)
            spin.value = 2
            compare(manager.bankLockNumber, 1)
            compare(manager.bankIndex, 1)
            compare(part(tab, "bankIndexDropdown").currentValue, "Bank 2")
            compare(part(tab, "bankIndexDropdown").model, ["Bank 1", "Bank 2"])
        }

        // Showing the unit's data never writes the edited copy.
        function test_deviceViewClampWritesNothing() {
            const view = createView()
            const tab = showTab(view, 2)
            const unitConfig = manager.unitModel().config
            unitConfig.bankIndex = 3
            unitConfig.bankLockNumber = 1
            manager.bankIndex = 2
            view.selectedKalderId = "usb:255"
            manager.clearCalls()
            view.toggleDataSource()
            compare(part(tab, "bankIndexDropdown").currentValue, "Bank 2")
            compare(manager.callCount("setBankIndex"), 0)
            compare(manager.callCount("setBankLockNumber"), 0)
            compare(manager.editedModel().config.bankIndex, 2)
        }

        function test_brightnessSnaps_data() {
            return [ { tag: "37", value: 37, snapped: 40 }, { tag: "34", value: 34, snapped: 30 },
                     { tag: "95", value: 95, snapped: 100 }, { tag: "4", value: 4, snapped: 0 } ]
        }

        function test_brightnessSnaps(data) {
            compare(Logic.snapBrightness(data.value), data.snapped)
            const view = createView()
            const tab = showTab(view, 2)
            const slider = part(tab, "brightnessSlider")
            slider.value = data.value
            tab.snapBrightness()
            compare(manager.brightness, data.snapped)
            compare(part(tab, "brightnessValue").text, data.snapped + "%")
        }

        function test_configControlsFollowTheManager() {
            const view = createView()
            const tab = showTab(view, 2)
            manager.kalMode = 12
            compare(part(tab, "kalModeDropdown").currentValue, "Bitwig")
            manager.altDisplay = 2
            compare(part(tab, "screenDropdown").currentValue, "Pad names")
            manager.theme = 1
            compare(part(tab, "themeToggle").checked, true)
            verify(part(tab, "tabModifiedDot").modified)
            verify(!part(tab, "displayOtpBlock").visible)
        }

        // ---- Import and export ----

        // The page sits right of the sidebar: its pop-ups centre on it, not on the window.
        function test_popupsCentredOnTheView_data() {
            return [ { tag: "setlist editor", popup: "setlistDialog" },
                     { tag: "import selection", popup: "importSelectionPopup" } ]
        }
        function test_popupsCentredOnTheView(data) {
            const view = createView()
            view.x = 240
            view.width = stage.width - 240
            const popup = view[data.popup]
            if (data.popup === "setlistDialog")
                popup.openAdd()
            else
                view.openImportDialog()
            tryVerify(() => popup.opened)
            waitForItemPolished(popup.contentItem)
            const centre = popup.background.mapToItem(view, popup.background.width / 2, popup.background.height / 2)
            fuzzyCompare(centre.x, view.width / 2, 1)
            fuzzyCompare(centre.y, view.height / 2, 1)
            popup.close()
            tryVerify(() => !popup.visible)
        }

        function test_importPopupTicksAllOnEveryOpening() {
            const view = createView()
            const popup = view.importSelectionPopup
            view.openImportDialog()
            tryVerify(() => popup.opened)
            mouseClick(part(popup.contentItem, "importPadsRow"))
            mouseClick(part(popup.contentItem, "importSetlistsRow"))
            mouseClick(part(popup.contentItem, "importConfigRow"))
            verify(!popup.canImport)
            compare(part(popup.contentItem, "importConfirmButton").opacity, 0.4)
            popup.close()
            tryVerify(() => !popup.visible)
            compare(popup.importPads, false, "the ticks stay until the next opening")
            view.openImportDialog()
            tryVerify(() => popup.opened)
            verify(popup.importPads && popup.importSetlists && popup.importConfig)
            popup.close()
        }

        // Each prompt of the page answers from the keyboard through its buttons only:
        // Tab and Shift+Tab reach them in turn (none at first; one that cannot act is
        // passed over), Return or Space presses the one reached, Escape cancels.
        function test_promptsAnswerFromTheKeyboard_data() {
            const untickAll = (popup) => {
                popup.importPads = false
                popup.importSetlists = false
                popup.importConfig = false
            }
            return [
                { tag: "import: Tab, Return cancels", prompt: "import", keys: [Qt.Key_Tab, Qt.Key_Return],
                  answer: "cancel" },
                { tag: "import: Tab, Tab, Space imports", prompt: "import",
                  keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space], answer: "act" },
                { tag: "import: Shift+Tab, Enter imports", prompt: "import", keys: [Qt.Key_Backtab, Qt.Key_Enter],
                  answer: "act" },
                { tag: "import: Return and Space alone answer nothing", prompt: "import",
                  keys: [Qt.Key_Return, Qt.Key_Space, Qt.Key_A], answer: "none" },
                { tag: "import: nothing ticked, Import is passed over", prompt: "import", before: untickAll,
                  keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return], answer: "cancel" },
                { tag: "import: Escape cancels", prompt: "import", keys: [Qt.Key_Escape], answer: "cancel" },
                { tag: "setlist: Tab, Tab, Return adds", prompt: "setlist", name: "Encore",
                  keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Return], answer: "act" },
                { tag: "setlist: Tab, Space cancels and types nothing", prompt: "setlist", name: "Encore",
                  keys: [Qt.Key_Tab, Qt.Key_Space], answer: "cancel" },
                { tag: "setlist: blank name, Add is passed over", prompt: "setlist", name: "",
                  keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space], answer: "cancel" },
                { tag: "setlist: Escape cancels", prompt: "setlist", name: "Encore", keys: [Qt.Key_Escape],
                  answer: "cancel" }
            ]
        }
        function test_promptsAnswerFromTheKeyboard(data) {
            const view = createView()
            const setlists = manager.cachedSetlists
            const popup = data.prompt === "import" ? view.importSelectionPopup : view.setlistDialog
            const acted = signalSpy.createObject(stage, { target: view.importSelectionPopup,
                                                           signalName: "importRequested" })
            if (data.prompt === "import")
                view.openImportDialog()
            else
                popup.openAdd()
            tryVerify(() => popup.opened)
            if (data.name !== undefined)
                popup.nameInput.text = data.name
            if (data.before)
                data.before(popup)
            const buttons = data.prompt === "import" ? ["importCancelButton", "importConfirmButton"]
                                                     : ["setlistDialogCancelBtn", "setlistDialogActionBtn"]
            for (const key of data.keys) {
                keyClick(key, key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
                if (key === Qt.Key_Tab || key === Qt.Key_Backtab) {
                    const rung = buttons.filter((name) => part(part(popup.contentItem, name), "keyFocusRing").visible)
                    compare(rung.length, 1, "one button rung")
                }
            }
            const added = setlists.count === 1
            if (data.prompt === "import") {
                compare(acted.count, data.answer === "act" ? 1 : 0, "import asked")
                if (view.importFileDialog.visible)
                    view.importFileDialog.close()
            } else {
                compare(added, data.answer === "act", "a setlist added")
                if (added)
                    compare(setlists.setlists[0].name, data.name, "Space typed nothing into the name")
            }
            compare(popup.opened, data.answer === "none", "the prompt is answered")
            if (popup.opened)
                popup.close()
        }

        // Paths come from the URL as a file name: "my pads.dmf" keeps its space.
        function test_exportAndImportByRealFileName() {
            const view = createView()
            view.selectedKalderId = "usb:255"
            const dir = AppHarness.scratchDir()
            const path = dir + "/my pads.dmf"
            const url = "file://" + encodeURI(path)
            manager.cachedButtons.getButton(2).name = "Mine"
            verify(view.exportToUrl(url))
            compare(manager.lastArguments("exportDataModelToFile"), [path])
            verify(AppHarness.fileExists(path))

            manager.copyDeviceToCache()
            compare(manager.cachedButtons.getButton(2).name, manager.buttons.getButton(2).name)
            view.importSelectionPopup.importSetlists = false
            verify(view.importFromUrl(url))
            compare(manager.lastArguments("importSelectiveFromFile"), [path, true, false, true])
            compare(manager.cachedButtons.getButton(2).name, "Mine")
        }

        function test_nonLocalUrlIsRefused_data() {
            return [ { tag: "http", url: "http://example.com/pads.dmf" }, { tag: "empty", url: "" } ]
        }

        function test_nonLocalUrlIsRefused(data) {
            const view = createView()
            verify(!view.exportToUrl(data.url))
            verify(!view.importFromUrl(data.url))
            compare(manager.callCount("exportDataModelToFile"), 0)
            compare(manager.callCount("importSelectiveFromFile"), 0)
        }

        function test_importExportNeedAUnit() {
            const view = createView()
            const tab = showTab(view, 0)
            const importButton = part(tab, "importButton")
            compare(importButton.opacity, 0.5)
            mouseClick(importButton)
            verify(!view.importSelectionPopup.opened)
            view.selectedKalderId = "usb:255"
            compare(importButton.opacity, 1.0)
        }
    }
}
