import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/Bridge"

// The Logic page's clipboard import and saved lists, and the column mapping
// pop-up, against the stand-in bridge controller.
Item {
    id: stage
    width: 900
    height: 900

    Component { id: popupComponent; MarkerColumnMappingPopup {} }
    Component { id: panelComponent; BridgePropertiesPanel { width: 300; currentDAWIndex: 3 } }
    Component { id: spyComponent; SignalSpy {} }

    TestCase {
        name: "MarkerImport"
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

        // The page as its host feeds it.
        function createLogicPage() {
            const panel = createTemporaryObject(panelComponent, stage)
            verify(panel)
            return part(panel, "logicPage")
        }

        function openPopup(inputs) {
            const popup = createTemporaryObject(popupComponent, stage, inputs)
            verify(popup)
            popup.open()
            tryVerify(() => popup.opened)
            return popup
        }

        function headers(popup) {
            const repeater = part(popup.contentItem, "headerRepeater")
            const list = []
            for (let i = 0; i < repeater.count; ++i)
                list.push(repeater.itemAt(i))
            return list
        }

        readonly property var lockSmpteText: ({
            allRows: [["🔒", "01:00:00:00", "Intro"], ["", "01:00:10:00", "Verse"]],
            columnTypes: ["lock", "smpte", "text"], columnCount: 3, suggestedNameCol: 2, suggestedPosCol: 1 })

        function test_suggestedRolesAndImport() {
            const popup = openPopup(lockSmpteText)
            const shown = headers(popup)
            compare(shown.length, 2)
            compare(part(shown[0], "kindLabel").text, "SMPTE")
            compare(shown[0].currentRole, "Position")
            compare(part(shown[0], "roleDropdown").currentValue, "Position")
            compare(part(shown[1], "kindLabel").text, "Text")
            compare(shown[1].currentRole, "Marker name")
            verify(!part(popup.contentItem, "positionWarning").visible)
            compare(part(popup.contentItem, "rowCountLabel").text, "2 markers total")
            const spy = createTemporaryObject(spyComponent, stage, { target: popup, signalName: "importConfirmed" })
            mouseClick(part(popup.contentItem, "importButton"))
            compare(spy.count, 1)
            compare([spy.signalArguments[0][0], spy.signalArguments[0][1]], [2, 1])
            tryVerify(() => !popup.visible)
        }

        // From the keyboard the table answers through its two buttons only: Tab and
        // Shift+Tab reach them (Import only while it can act), Return or Space
        // presses the one reached and rings it first; Escape cancels.
        function test_answersFromTheKeyboard_data() {
            return [
                { tag: "Tab, Return cancels", keys: [Qt.Key_Tab, Qt.Key_Return], imported: false, closed: true },
                { tag: "Tab, Tab, Space imports", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space], imported: true,
                  closed: true },
                { tag: "Shift+Tab, Return imports", keys: [Qt.Key_Backtab, Qt.Key_Return], imported: true,
                  closed: true },
                { tag: "Return and Space alone answer nothing", keys: [Qt.Key_Return, Qt.Key_Space],
                  imported: false, closed: false },
                { tag: "no position chosen, Import is passed over", noPosition: true,
                  keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space], imported: false, closed: true },
                { tag: "Escape cancels", keys: [Qt.Key_Escape], imported: false, closed: true }
            ]
        }
        function test_answersFromTheKeyboard(data) {
            const popup = openPopup(lockSmpteText)
            if (data.noPosition)
                part(headers(popup)[0], "roleDropdown").activated(0, "—")
            const spy = createTemporaryObject(spyComponent, stage, { target: popup, signalName: "importConfirmed" })
            for (const key of data.keys) {
                const moves = key === Qt.Key_Tab || key === Qt.Key_Backtab
                keyClick(key, key === Qt.Key_Backtab ? Qt.ShiftModifier : Qt.NoModifier)
                if (moves) {
                    const rings = [part(part(popup.contentItem, "cancelButton"), "keyFocusRing"),
                                   part(part(popup.contentItem, "importButton"), "keyFocusRing")]
                    compare(rings.filter((ring) => ring.visible).length, 1, "one button rung")
                }
            }
            compare(spy.count, data.imported ? 1 : 0)
            if (data.imported)
                compare([spy.signalArguments[0][0], spy.signalArguments[0][1]], [2, 1])
            if (data.closed)
                tryVerify(() => !popup.visible)
            else
                verify(popup.opened)
        }

        function test_takingARoleClearsItElsewhereAndReopenRestores() {
            const popup = openPopup(lockSmpteText)
            const shown = headers(popup)
            part(shown[0], "roleDropdown").activated(1, "Marker name")
            compare(popup.columnAssignments, ["Marker name", "—"])
            compare(part(shown[1], "roleDropdown").currentValue, "—", "the other chooser shows its lost role")
            compare(part(shown[1], "roleDropdown").currentIndex, 0)
            verify(!popup.canImport)
            compare(part(popup.contentItem, "importButton").opacity, 0.5)
            popup.close()
            tryVerify(() => !popup.visible)
            popup.open()
            tryVerify(() => popup.opened)
            compare(popup.columnAssignments, ["Position", "Marker name"])
            verify(popup.canImport)
            part(shown[1], "roleDropdown").activated(0, "—")
            verify(!popup.canImport)
        }

        function test_beatBarColumnIsLocked() {
            const popup = openPopup({ allRows: [["1 1 1 1", "Intro"]], columnTypes: ["beatbar", "text"],
                                      columnCount: 2, suggestedNameCol: 1, suggestedPosCol: -1 })
            const shown = headers(popup)
            verify(part(shown[0], "beatBarBadge").visible)
            verify(!part(shown[0], "kindLabel").visible)
            const chooser = part(shown[0], "roleDropdown")
            verify(chooser.readOnly)
            compare(chooser.model, ["—"])
            chooser.activated(0, "Marker name")
            compare(popup.columnAssignments, ["—", "Marker name"])
            verify(part(popup.contentItem, "positionWarning").visible)
            verify(!popup.canImport)
        }

        function test_shortColumnTypesAndLockOnlyTables() {
            let popup = openPopup({ allRows: [["01:00:00:00", "x"]], columnTypes: ["smpte"], columnCount: 2,
                                    suggestedNameCol: -1, suggestedPosCol: 0 })
            let shown = headers(popup)
            compare(shown.length, 2)
            compare(part(shown[1], "kindLabel").text, "—")
            compare(shown[1].roleModel, ["—", "Marker name"])
            popup.close()
            popup = openPopup({ allRows: [["🔒"], ["🔓"]], columnTypes: ["lock"], columnCount: 1,
                                suggestedNameCol: -1, suggestedPosCol: -1 })
            compare(headers(popup).length, 0)
            compare(part(popup.contentItem, "rowCountLabel").text, "2 markers total")
        }

        function test_emptyInputsStillClose() {
            const popup = openPopup({})
            compare(headers(popup).length, 0)
            compare(part(popup.contentItem, "rowCountLabel").text, "")
            verify(!popup.canImport)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !popup.visible)
        }

        function test_fiveHundredRowsAllListed() {
            const rows = []
            for (let i = 0; i < 500; ++i)
                rows.push(["01:00:" + String(i % 60).padStart(2, "0") + ":00", "Marker " + i, "x", "y"])
            const popup = openPopup({ allRows: rows, columnTypes: ["smpte", "text", "text", "text"], columnCount: 4,
                                      suggestedNameCol: 1, suggestedPosCol: 0 })
            const list = part(popup.contentItem, "markerListView")
            compare(list.count, 500)
            compare(part(popup.contentItem, "rowCountLabel").text, "500 markers total")
            const bar = part(popup.contentItem, "markerScrollBar")
            verify(bar.visible)
            tryVerify(() => bar.size < 1.0)
            const row = findChild(list, "dataRow")
            fuzzyCompare(row.width, list.width - bar.width - 2, 0.5)
        }

        // Rows that fit leave no room for a bar: each cell stands under its column's header.
        function test_rowsAsWideAsTheHeaderRow() {
            const popup = openPopup(lockSmpteText)
            const list = part(popup.contentItem, "markerListView")
            tryCompare(list, "count", 2)
            waitForItemPolished(popup.contentItem)
            const header = part(popup.contentItem, "headerRow")
            let row = null
            tryVerify(() => (row = findChild(list, "dataRow")) !== null && row.width > 0)
            compare(part(popup.contentItem, "markerScrollBar").size, 1.0)
            fuzzyCompare(row.width, header.width, 0.5)
        }

        // Whether the rows fit or scroll, each column's cells start under its chooser and end with it.
        function test_cellsStandUnderTheirChoosers_data() {
            return [{ tag: "rows fit", rows: 2, scrolls: false }, { tag: "40 rows scroll", rows: 40, scrolls: true }]
        }
        function test_cellsStandUnderTheirChoosers(data) {
            const rows = []
            for (let i = 0; i < data.rows; ++i)
                rows.push(["01:00:" + String(i % 60).padStart(2, "0") + ":00", "Marker " + i])
            const popup = openPopup({ allRows: rows, columnTypes: ["smpte", "text"], columnCount: 2,
                                      suggestedNameCol: 1, suggestedPosCol: 0 })
            const list = part(popup.contentItem, "markerListView")
            tryCompare(list, "count", data.rows)
            const bar = part(popup.contentItem, "markerScrollBar")
            tryVerify(() => (bar.size < 1.0) === data.scrolls)
            waitForItemPolished(popup.contentItem)
            let row = null
            tryVerify(() => (row = findChild(list, "dataRow")) !== null && row.width > 0)
            const cells = row.children[0].children
            const shown = headers(popup)
            compare(shown.length, 2)
            for (let i = 0; i < shown.length; ++i) {
                const chooser = part(shown[i], "roleDropdown")
                const left = chooser.mapToItem(popup.contentItem, 0, 0).x
                const cellLeft = cells[i].mapToItem(popup.contentItem, 0, 0).x
                fuzzyCompare(cellLeft, left, 0.5, "column " + i + " starts at " + cellLeft + ", its chooser at " + left)
                fuzzyCompare(cells[i].width, chooser.width, 0.5)
            }
            if (data.scrolls) {
                const lastChooser = part(shown[1], "roleDropdown")
                const right = lastChooser.mapToItem(popup.contentItem, lastChooser.width, 0).x
                verify(right <= bar.mapToItem(popup.contentItem, 0, 0).x, "the header stops before the bar")
            }
        }

        function test_tableChangingWhileOpen() {
            const popup = openPopup(lockSmpteText)
            popup.columnTypes = ["smpte", "text", "text"]
            popup.allRows = [["01:00:00:00", "A", "B"]]
            compare(headers(popup).length, 3)
            compare(popup.columnAssignments, ["Position", "Marker name"], "roles stay per position")
            compare(popup.selectedPosCol, 0)
            compare(popup.selectedNameCol, 1)
        }

        function test_importButtonOpensThePopupOnlyWhileValid() {
            const page = createLogicPage()
            waitForItemPolished(page)
            const popup = part(page, "columnMappingPopup")
            mouseClick(part(page, "importMarkersButton"))
            verify(!popup.visible)
            daw.logicClipboardAllRows = lockSmpteText.allRows
            daw.logicColumnTypes = lockSmpteText.columnTypes
            daw.logicColumnCount = 3
            daw.logicSuggestedNameColumn = 2
            daw.logicSuggestedPositionColumn = 1
            daw.logicClipboardValid = true
            daw.logicClipboardStatus = "2 markers ready"
            compare(part(page, "clipboardStatusText").text, "2 markers ready")
            mouseClick(part(page, "importMarkersButton"))
            tryVerify(() => popup.opened)
            compare(popup.columnAssignments, ["Position", "Marker name"])
            popup.importConfirmed(2, 1)
            compare(daw.lastArguments("importLogicClipboardMarkers"), [2, 1])
        }

        function test_importedMarkerPanel() {
            const page = createLogicPage()
            const panel = part(page, "importedMarkerPanel")
            verify(!panel.visible)
            const markers = []
            for (let i = 1; i <= 200; ++i)
                markers.push({ index: i, position: "01:00:00:00.00", name: "<b>M" + i + "</b>" })
            daw.logicImportedMarkers = markers
            daw.logicImportedMarkerCount = 200
            verify(panel.visible)
            tryCompare(panel, "height", 160)
        }

        // The empty field's hint is drawn in the style's placeholder colour, readable on the dark field.
        function test_listNamePlaceholderIsReadable() {
            const field = part(createLogicPage(), "listNameInput")
            compare(field.placeholderText, "List Name")
            verify(Qt.colorEqual(field.placeholderTextColor, "#94a3b8"), "placeholder in " + field.placeholderTextColor)
        }

        function test_saveRules_data() {
            const ten = []
            for (let i = 0; i < 10; ++i)
                ten.push({ name: "List " + i })
            return [
                { tag: "duplicate", lists: [{ name: "Show" }], name: "Show", save: false, duplicate: true, full: false },
                { tag: "new", lists: [{ name: "Show" }], name: "Show ", save: true, duplicate: false, full: false },
                { tag: "empty name", lists: [], name: "", save: false, duplicate: false, full: false },
                { tag: "10/10", lists: ten, name: "", save: false, duplicate: false, full: true },
            ]
        }

        function test_saveRules(data) {
            const page = createLogicPage()
            daw.savedMarkerLists = data.lists
            part(page, "listNameInput").text = data.name
            compare(part(page, "saveButton").active, data.save)
            compare(part(page, "duplicateMessage").visible, data.duplicate)
            compare(part(page, "fullMessage").visible, data.full)
            compare(part(page, "listNameInput").enabled, !data.full)
        }

        function test_saveCallsAndEmptiesTheField() {
            const page = createLogicPage()
            waitForItemPolished(page)
            const field = part(page, "listNameInput")
            field.text = "Act 2"
            mouseClick(part(page, "saveButton"))
            compare(daw.lastArguments("saveMarkerList"), ["Act 2"])
            compare(field.text, "")
            bridge.dawBridgeController = null
            field.text = "Act 3"
            mouseClick(part(page, "saveButton"))
            compare(field.text, "Act 3", "without a controller the name stays")
        }

        function choosePreset(page, index) {
            const selector = part(page, "listSelector")
            selector.currentIndex = index
            selector.currentValue = selector.model[index]
            selector.activated(index, selector.model[index])
        }

        function test_twoLoadsWithinASecondLoadOnce() {
            daw.savedMarkerLists = [{ name: "Show" }, { name: "Encore" }]
            const page = createLogicPage()
            waitForItemPolished(page)
            choosePreset(page, 1)
            const load = part(page, "loadButton")
            tryVerify(() => load.width === 80 && load.visible)
            mouseClick(load)
            mouseClick(load)
            compare(daw.callCount("loadMarkerList"), 1)
            compare(daw.lastArguments("loadMarkerList"), [1])
            verify(!load.isLoadActive)
            compare(part(page, "loadDebounceTimer").interval, 1000)
            tryVerify(() => load.isLoadActive, 3000)
        }

        // Delete is as dim as Load while no preset is chosen: both do nothing then.
        function test_deleteDimmedLikeLoadWithoutAChoice() {
            daw.savedMarkerLists = [{ name: "Show" }, { name: "Encore" }]
            const page = createLogicPage()
            waitForItemPolished(page)
            const load = part(page, "loadButton")
            const button = part(page, "deleteButton")
            tryVerify(() => button.visible && button.width > 0)
            compare(part(page, "listSelector").currentIndex, -1)
            compare(load.opacity, 0.5)
            compare(button.opacity, load.opacity)
            choosePreset(page, 0)
            compare([load.opacity, button.opacity], [1.0, 1.0])
            mouseClick(button)
            mouseClick(button)
            compare(daw.lastArguments("deleteMarkerList"), [0])
            compare(part(page, "listSelector").currentIndex, -1)
            compare(button.opacity, 0.5)
        }

        function test_deleteAsksThenDeletes() {
            daw.savedMarkerLists = [{ name: "Show" }, { name: "Encore" }]
            const page = createLogicPage()
            waitForItemPolished(page)
            const button = part(page, "deleteButton")
            const timer = part(page, "deleteTimer")
            choosePreset(page, 0)
            tryVerify(() => button.visible && button.width > 0)
            mouseClick(button)
            verify(page.deleteConfirmMode)
            compare(part(page, "deleteLabel").text, "Confirm deletion?")
            verify(timer.running)
            compare(timer.interval, 5000)
            timer.triggered()
            verify(!page.deleteConfirmMode, "time-out drops the confirmation")
            mouseClick(button)
            verify(page.deleteConfirmMode)
            choosePreset(page, 1)
            verify(!page.deleteConfirmMode, "a new choice drops the confirmation")
            compare(daw.callCount("deleteMarkerList"), 0)
            mouseClick(button)
            mouseClick(button)
            compare(daw.lastArguments("deleteMarkerList"), [1])
            verify(!page.deleteConfirmMode)
            compare(part(page, "listSelector").currentIndex, -1)
            compare(part(page, "listSelector").currentValue, "")
            verify(!part(page, "loadButton").isLoadActive)
        }
    }
}
