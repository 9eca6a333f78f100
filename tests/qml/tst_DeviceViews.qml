import QtQuick
import QtTest
import TalvixLink
import "qrc:/TalvixLink/TalvixLinkContent/views/Device"
import "qrc:/TalvixLink/TalvixLinkContent/components"
import "qrc:/TalvixLink/TalvixLinkContent/components/NoticeText.js" as NoticeText

// The devices page, its card, update section, picker and conflict pop-up
// against the stand-in services.
Item {
    id: stage
    width: 1100
    height: 800

    readonly property var unitB: ({
        persistentId: "usb:B", displayName: "Kalder", subtitle: "Port B · USB", serialNumber: "305419896",
        firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb",
        inputPort: "Kalder MIDI", outputPort: "Kalder MIDI", role: 1, connectedPort: "USB-B",
        manufacturer: "Talvix", isCompatible: true, isFirmwareOutdated: true })
    readonly property var unitA: ({
        persistentId: "usb:A", displayName: "Kalder", subtitle: "Port A · USB", serialNumber: "255",
        firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb",
        inputPort: "Kalder A", outputPort: "Kalder A", role: 0, connectedPort: "USB-A",
        manufacturer: "Talvix", isCompatible: true, isFirmwareOutdated: false })
    readonly property var pairIac: ({
        persistentId: "", displayName: "IAC Bus 1", subtitle: "IAC Bus · IN/OUT", serialNumber: "",
        firmwareVersion: "", status: 0, iconKind: 1, source: "available", transportType: "iac",
        inputPort: "IAC Bus 1", outputPort: "IAC Bus 1", inputUniqueId: 11, outputUniqueId: 12, role: 0,
        manufacturer: "", deviceGroupName: "IAC Driver" })

    Component { id: viewComponent; DevicesView { width: stage.width; height: stage.height } }
    Component { id: cardComponent; DeviceCard { width: 300 } }
    Component { id: pickerComponent; DevicePickerOverlay {} }
    Component { id: popupComponent; DeviceDataConflictPopup {} }

    TestCase {
        name: "DeviceViews"
        when: windowShown

        property var controller: StandIns.service("ApplicationController")
        property var updateModule: StandIns.service("UpdateModule")

        function init() {
            StandIns.resetAll()
        }

        function part(root, name) {
            const found = findChild(root, name)
            verify(found, name)
            return found
        }

        function createView() {
            const view = createTemporaryObject(viewComponent, stage)
            verify(view)
            waitForItemPolished(view)
            return view
        }

        function cards(view, repeaterName) {
            const repeater = part(view, repeaterName)
            const list = []
            for (let i = 0; i < repeater.count; ++i)
                list.push(repeater.itemAt(i))
            return list
        }

        // The panel's sections slide into place: click once the item stands still.
        function clickWhenPlaced(item) {
            let last = null
            tryVerify(() => {
                const at = item.mapToItem(stage, 0, 0)
                const still = last !== null && at.x === last.x && at.y === last.y
                last = at
                return still && item.visible && item.height > 0
            })
            mouseClick(item)
        }

        function select(view, row) {
            view.selectedPersistentId = row.persistentId
            view.selectedDevice = row
        }

        function test_cardsFromTheListsAndTheirNicknames() {
            controller.trackedRows = [unitB, unitA]
            controller.midiPairs = [pairIac]
            controller.nicknames = { "305419896": "Stage Left" }
            const view = createView()
            const known = cards(view, "knownRepeater")
            compare(known.length, 2)
            compare(part(known[0], "nicknameText").text, "Stage Left")
            compare(part(known[0], "serialChipText").text, "S/N 12345678")
            compare(part(known[1], "serialChipText").text, "S/N 000000FF")
            verify(!part(known[1], "nicknameText").visible)
            // A nickname stored elsewhere reaches the card on the change signal.
            controller.nicknames = { "305419896": "Stage Left", "255": "Spare" }
            controller.deviceNicknameChanged("Spare")
            compare(part(cards(view, "knownRepeater")[1], "nicknameText").text, "Spare")
            const groupLabel = part(view, "groupLabel")
            compare(groupLabel.text, "IAC DRIVER (1)")
        }

        function test_cardClicksAndActionButton() {
            const card = createTemporaryObject(cardComponent, stage, { actionLabel: "Assign", serialNumber: "12" })
            waitForItemPolished(card)
            const cardSpy = signalSpy.createObject(card, { target: card, signalName: "cardClicked" })
            const actionSpy = signalSpy.createObject(card, { target: card, signalName: "actionClicked" })
            mouseClick(part(card, "actionButton"))
            compare(actionSpy.count, 1)
            compare(cardSpy.count, 0)
            mouseClick(part(card, "serialChipText"))
            compare(cardSpy.count, 1)
            compare(actionSpy.count, 1)
        }

        function test_selectionFollowsListChanges() {
            controller.trackedRows = [unitB]
            controller.midiPairs = [pairIac]
            const view = createView()
            select(view, unitB)
            view.updateFilePath = "/tmp/fw.kfw"
            controller.availableDevicesChanged()
            compare(view.selectedPersistentId, "usb:B")
            compare(view.updateFilePath, "/tmp/fw.kfw")
            // The unit leaves: its selection and the chosen file go.
            controller.trackedRows = []
            controller.availableDevicesChanged()
            compare(view.selectedPersistentId, "")
            compare(view.selectedDevice, null)
            // A pair stays selected by name after it was assigned.
            select(view, pairIac)
            view._assign()
            compare(controller.lastArguments("addManualEndpoint"), ["IAC Bus 1", "IAC Bus 1", "IAC Bus 1", 11, 12, "iac"])
            controller.midiPairs = []
            controller.trackedRows = [{ persistentId: "manual:1", displayName: "IAC Bus 1", source: "manual", status: 0 }]
            controller.availableDevicesChanged()
            verify(view.selectedDevice !== null)
            controller.trackedRows = []
            controller.availableDevicesChanged()
            compare(view.selectedDevice, null)
        }

        function test_collapsedGroupOpensAgainOnAListChange() {
            controller.midiPairs = [pairIac]
            const view = createView()
            mouseClick(part(view, "groupHeaderArea"))
            verify(!part(view, "pairGrid").visible)
            controller.availableDevicesChanged()
            // The groups are built anew; the old blocks go with the next deletion pass.
            tryVerify(() => findChild(view, "pairGrid") && findChild(view, "pairGrid").visible)
        }

        function test_dfuFollowOpensTheUpdateSection() {
            controller.trackedRows = [unitB]
            const view = createView()
            select(view, unitB)
            updateModule.dfuDeviceListModel.rows = [{ persistentId: "dfu:sn:X", displayName: "DFU (S/N: X)", serialNumber: "X" }]
            controller.matchedSerials = { "dfu:sn:X": "305419896" }
            updateModule.dfuMatchVersionChanged()
            compare(view.knownDevices.map(row => row.persistentId), ["dfu:sn:X"])
            updateModule.dfuDeviceAutoSelected("dfu:sn:X")
            compare(view.selectedPersistentId, "dfu:sn:X")
            compare(view.selectedDevice.source, "dfu")
            const panel = part(view, "devicePropertiesPanel")
            compare(panel.deviceId, "")
            tryCompare(part(panel, "propertiesAccordion"), "currentIndex", 1)
            compare(part(panel, "deviceUpdateSection").selectedDeviceId, "dfu:sn:X")
            // Any update error ends the selection.
            updateModule.errorOccurred("Flash failed")
            compare(view.selectedDevice, null)
        }

        // A unit that never reaches DFU mode leaves every list: its panel stays and
        // the update status says why, in red, instead of "Select a device to inspect.".
        function test_failedDfuEntryShowsItsFailure() {
            controller.trackedRows = [unitB]
            controller.availableIds = ["kalder:usb:B"]
            updateModule.firmwareAutoMode = false
            const view = createView()
            select(view, unitB)
            view.updateFilePath = "/fw/fw 1.kfw"
            view.updateFileName = "fw 1.kfw"
            const panel = part(view, "devicePropertiesPanel")
            const section = part(view, "deviceUpdateSection")
            const manager = updateModule.updateManager
            manager.activeUpdateDeviceId = "kalder:usb:B"
            updateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            // The unit reboots into its bootloader and is gone from the lists.
            controller.trackedRows = []
            controller.availableIds = []
            controller.availableDevicesChanged()
            compare(view.selectedPersistentId, "usb:B")
            const message = "Device failed to enter DFU mode (timeout)"
            manager.updateError(message)
            updateModule.errorOccurred(message)
            updateModule.isDfuUpdating = false
            manager.isUpdatingChanged(false)
            compare(view.selectedPersistentId, "usb:B")
            verify(!part(panel, "placeholderText").visible)
            verify(panel.showUpdateSection)
            const status = part(section, "updateStatusText")
            compare(status.text, message)
            verify(Qt.colorEqual(status.color, AppStyle.errorText))
            // The next start clears it.
            updateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            updateModule.dfuStatusMessage = "⟳ Booting to DFU mode..."
            compare(status.text, "⟳ Booting to DFU mode...")
        }

        // What dfu-util or the download reports comes from outside: a run without
        // blanks breaks inside the panel and a long one is cut, as in the notices.
        function test_outsideErrorsStayInsideThePanel_data() {
            const run = "/tmp/TalvixLink-dfu-Xq2/" + "firmware_image_partition_0x08000000_".repeat(3)
            return [
                { tag: "dfu-util error in the status", item: "updateStatusText", auto: false,
                  message: "dfu-util: Cannot open DFU device " + run },
                { tag: "download error row", item: "errorRow", auto: true,
                  message: "Download failed: " + run + " could not be written" },
                { tag: "a run of 2000 characters", item: "updateStatusText", auto: false,
                  message: "dfu-util: " + "x".repeat(2000) }
            ]
        }
        function test_outsideErrorsStayInsideThePanel(data) {
            controller.trackedRows = [unitB]
            controller.availableIds = ["kalder:usb:B"]
            updateModule.firmwareAutoMode = data.auto
            const view = createView()
            select(view, unitB)
            view.updateFilePath = "/fw/fw.kfw"
            view.updateFileName = "fw.kfw"
            const panel = part(view, "devicePropertiesPanel")
            const manager = updateModule.updateManager
            if (data.auto) {
                updateModule.firmwareDownloadManager.errorMessage = data.message
                updateModule.firmwareDownloadManager.state = 8
            } else {
                manager.activeUpdateDeviceId = "kalder:usb:B"
                manager.updateError(data.message)
            }
            part(panel, "propertiesAccordion").openSection(1)
            const text = part(view, data.item)
            tryVerify(() => text.visible)
            waitForItemPolished(text.parent)
            tryVerify(() => text.width > 0)
            // The rows lay out once the error shows: wait for the box to settle inside the panel.
            const box = () => { const left = text.mapToItem(panel, 0, 0).x; return [left, left + text.width] }
            tryVerify(() => box()[0] >= 0 && box()[1] <= panel.width + 1, 5000,
                      "the text box at " + box() + " in " + panel.width)
            verify(text.contentWidth <= text.width + 1, "a line of " + text.contentWidth + " in " + text.width)
            compare(text.text, NoticeText.bounded(data.message))
        }

        // The header pill and the status below it tell the same story after a failed update.
        function test_failedUpdateTurnsThePillRed() {
            const current = Object.assign({}, unitB, { isFirmwareOutdated: false })
            controller.trackedRows = [current]
            controller.availableIds = ["kalder:usb:B"]
            updateModule.firmwareAutoMode = false
            const view = createView()
            select(view, current)
            view.updateFilePath = "/fw/fw.kfw"
            view.updateFileName = "fw.kfw"
            const header = part(view, "updateSection")
            compare(header.badgeText, "Up to date")
            const manager = updateModule.updateManager
            // Another unit's update leaves this one's pill alone.
            manager.activeUpdateDeviceId = "kalder:usb:A"
            updateModule.isDfuUpdating = true
            compare(header.badgeText, "Up to date")
            updateModule.isDfuUpdating = false
            manager.activeUpdateDeviceId = "kalder:usb:B"
            updateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            // While the flash runs the pill says so, as the button below does.
            compare(header.badgeText, "Updating")
            compare(part(view, "startButtonText").text, "Updating...")
            const message = "Device failed to enter DFU mode (timeout)"
            manager.updateError(message)
            updateModule.isDfuUpdating = false
            manager.isUpdatingChanged(false)
            const status = part(view, "updateStatusText")
            compare(status.text, message)
            verify(Qt.colorEqual(status.color, AppStyle.errorText))
            compare(header.badgeText, "Update Failed")
            compare(String(header.badgeColor), "#ef4444")
            verify(part(header, "badgePill").visible)
            // The next start clears the failure, and the pill with it.
            updateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            compare(header.badgeText, "Updating")
            updateModule.isDfuUpdating = false
            manager.isUpdatingChanged(false)
            compare(header.badgeText, "Up to date")
        }

        // After the flash the unit restarts: back with the flashed firmware, back with
        // its old one, or not back. The page shows each outcome where the user looks:
        // the returned unit's entry is selected in place of its boot loader's, and the
        // header pill and the update status tell what became of the update.
        function test_theUpdatesOutcomeAfterTheRestart_data() {
            return [
                { tag: "back with the new firmware", back: true, failure: "",
                  selected: "usb:B", pill: "Up to date" },
                { tag: "back with its old firmware", back: true,
                  failure: "The unit restarted with firmware 6.3.8, not the flashed 6.4.0: the update did not "
                           + "take. Start the update again.",
                  selected: "usb:B", pill: "Update Failed" },
                { tag: "not back", back: false,
                  failure: "The unit did not come back within 30 s of the update. Unplug it and plug it in "
                           + "again; if it then shows in DFU mode, start the update again.",
                  selected: "dfu:sn:X", pill: "Update Failed" }
            ]
        }
        function test_theUpdatesOutcomeAfterTheRestart(data) {
            const returned = Object.assign({}, unitB, { firmwareVersion: data.failure === "" ? "6.4.0" : "6.3.8",
                                                        isFirmwareOutdated: false })
            controller.trackedRows = [unitB]
            controller.availableIds = ["kalder:usb:B"]
            updateModule.firmwareAutoMode = false
            const view = createView()
            select(view, unitB)
            const manager = updateModule.updateManager
            // The unit is in its boot loader, followed there, and flashed.
            updateModule.dfuDeviceListModel.rows = [{ persistentId: "dfu:sn:X", displayName: "DFU (S/N: X)",
                                                      serialNumber: "X" }]
            controller.matchedSerials = { "dfu:sn:X": "305419896" }
            controller.trackedRows = []
            controller.availableIds = ["dfu:sn:X"]
            controller.availableDevicesChanged()
            updateModule.dfuMatchVersionChanged()
            manager.activeUpdateDeviceId = "dfu:sn:X"
            updateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            updateModule.dfuDeviceAutoSelected("dfu:sn:X")
            compare(view.selectedPersistentId, "dfu:sn:X")
            updateModule.dfuStatusMessage = "✓ Booted to DFU mode\n✓ Erasing flash... 100%\n"
                                            + "✓ Flashing firmware... 100%\n⟳ Rebooting device..."
            // dfu-util's leave request: the boot loader goes.
            updateModule.dfuDeviceListModel.rows = []
            controller.availableIds = []
            updateModule.dfuDeviceCount = 0
            controller.availableDevicesChanged()
            compare(view.selectedPersistentId, "dfu:sn:X")
            const header = part(view, "updateSection")
            compare(header.badgeText, "Updating")
            if (data.back) {
                controller.trackedRows = [returned]
                controller.availableIds = ["kalder:usb:B"]
                controller.availableDevicesChanged()
                manager.activeUpdateDeviceId = "kalder:usb:B"
            }
            updateModule.isDfuUpdating = false
            updateModule.dfuStatusMessage = ""
            manager.isUpdatingChanged(false)
            if (data.failure === "") {
                manager.updateCompleted("")
            } else {
                manager.updateError(data.failure)
                updateModule.errorOccurred(data.failure)
            }
            compare(view.selectedPersistentId, data.selected)
            compare(header.badgeText, data.pill)
            const status = part(view, "updateStatusText")
            if (data.failure === "") {
                compare(status.text, "Select a firmware file (.kfw)")
                verify(!Qt.colorEqual(status.color, AppStyle.errorText))
                return
            }
            compare(status.text, data.failure)
            verify(Qt.colorEqual(status.color, AppStyle.errorText))
            compare(String(header.badgeColor), "#ef4444")
        }

        // A name longer than the field shows its start once it is saved or loaded, not its tail.
        function test_longNicknameShowsItsStart() {
            const name = "Front of House Left Monitor Wedge Number Two"
            controller.trackedRows = [unitB, unitA]
            controller.nicknames = { "255": name }
            const view = createView()
            select(view, unitB)
            const panel = part(view, "devicePropertiesPanel")
            const input = part(panel, "nicknameInput")
            clickWhenPlaced(input)
            verify(input.activeFocus)
            // As typed: the cursor at the end, the field scrolled to show it.
            input.text = name
            compare(input.cursorPosition, name.length)
            verify(input.contentWidth > input.width, "the name must not fit: " + input.contentWidth)
            verify(input.positionToRectangle(0).x < 0, "typing scrolls to the end")
            clickWhenPlaced(part(panel, "saveNicknameArea"))
            compare(controller.lastArguments("setNicknameForSerial"), ["305419896", name])
            verify(!input.activeFocus)
            compare(input.positionToRectangle(0).x, 0)
            // Loaded from the store for another unit: its start too.
            select(view, unitA)
            compare(input.text, name)
            compare(input.positionToRectangle(0).x, 0)
        }

        function test_firmwareFileFromTheDialogUrl_data() {
            return [
                { tag: "name with a space", url: "file:///home/ana/fw%201.kfw", path: "/home/ana/fw 1.kfw", name: "fw 1.kfw" },
                { tag: "remote URL refused", url: "https://example.com/fw.kfw", path: "", name: "" }
            ]
        }
        function test_firmwareFileFromTheDialogUrl(data) {
            const view = createView()
            if (data.path === "")
                ignoreWarning("[DevicesView] Not a local file: " + data.url)
            view._takeFirmwareFile(data.url)
            compare(view.updateFilePath, data.path)
            compare(view.updateFileName, data.name)
        }

        function test_removeClearsTheSelection() {
            const manual = { persistentId: "manual:7", displayName: "Net", source: "manual", status: 2, serialNumber: "12" }
            controller.trackedRows = [manual]
            const view = createView()
            select(view, manual)
            const panel = part(view, "devicePropertiesPanel")
            verify(!part(panel, "updateSection").visible)
            verify(!part(panel, "serialRow").visible)
            clickWhenPlaced(part(panel, "removeButton"))
            compare(controller.lastArguments("removeManualEndpoint"), ["manual:7"])
            compare(view.selectedPersistentId, "")
            compare(view.selectedDevice, null)
        }

        function test_typedNicknameSurvivesARefresh() {
            controller.trackedRows = [unitB]
            controller.nicknames = { "305419896": "Stage Left" }
            const view = createView()
            select(view, unitB)
            const panel = part(view, "devicePropertiesPanel")
            const input = part(panel, "nicknameInput")
            compare(input.text, "Stage Left")
            input.text = "Stage Right"
            // Every MIDI scan announces the lists again; the edit stays.
            controller.availableDevicesChanged()
            controller.deviceNicknameChanged("other unit")
            compare(input.text, "Stage Right")
            clickWhenPlaced(part(panel, "saveNicknameArea"))
            compare(controller.lastArguments("setNicknameForSerial"), ["305419896", "Stage Right"])
            compare(input.text, "Stage Right")
            // Without an edit the field follows the store; another entry always reloads.
            controller.nicknames = { "305419896": "Renamed", "255": "Spare" }
            controller.deviceNicknameChanged("Renamed")
            compare(input.text, "Renamed")
            input.text = "half typed"
            controller.trackedRows = [unitB, unitA]
            controller.availableDevicesChanged()
            select(view, unitA)
            compare(input.text, "Spare")
        }

        // From the keyboard: Return or Enter saves the typed name as the tick does,
        // Escape gives the edit up and shows the stored name again.
        function test_nicknameKeys_data() {
            return [
                { tag: "Return saves", key: Qt.Key_Return, saved: true },
                { tag: "Enter saves", key: Qt.Key_Enter, saved: true },
                { tag: "Escape restores", key: Qt.Key_Escape, saved: false }
            ]
        }
        function test_nicknameKeys(data) {
            controller.trackedRows = [unitB]
            controller.nicknames = { "305419896": "Stage Left" }
            const view = createView()
            select(view, unitB)
            const panel = part(view, "devicePropertiesPanel")
            const input = part(panel, "nicknameInput")
            clickWhenPlaced(input)
            verify(input.activeFocus)
            input.selectAll()
            keyClick(Qt.Key_M)
            keyClick(Qt.Key_O)
            keyClick(Qt.Key_N)
            compare(input.text, "mon")
            keyClick(data.key)
            verify(!input.activeFocus, "the field keeps the focus")
            compare(controller.callCount("setNicknameForSerial"), data.saved ? 1 : 0)
            if (data.saved)
                compare(controller.lastArguments("setNicknameForSerial"), ["305419896", "mon"])
            compare(input.text, data.saved ? "mon" : "Stage Left")
        }

        function test_updateSectionStartsWithTheReadyFile() {
            controller.trackedRows = [unitB]
            controller.availableIds = ["kalder:usb:B"]
            const manager = updateModule.firmwareDownloadManager
            const view = createView()
            select(view, unitB)
            const section = part(view, "deviceUpdateSection")
            compare(section.selectedDeviceId, "kalder:usb:B")
            compare(manager.lastArguments("autoLoadForDevice"), ["kalder:usb:B"])
            verify(!section.canUpdate)
            manager.readyFilePath = "/cache/fw-2.1.kfw"
            manager.state = 5
            view.updateFilePath = "/elsewhere.kfw"
            view.updateFileName = "elsewhere.kfw"
            verify(section.canUpdate)
            // Clicking the active half writes nothing.
            updateModule.clearCalls()
            section._setAutoMode(true)
            compare(updateModule.callCount("setFirmwareAutoMode"), 0)
            section._startUpdate()
            compare(updateModule.updateManager.lastArguments("startUpdate"), ["kalder:usb:B", "/cache/fw-2.1.kfw"])
            // While it runs, another selection starts no check and the button says so.
            updateModule.isDfuUpdating = true
            updateModule.updateManager.activeUpdateDeviceId = "kalder:usb:B"
            compare(part(section, "startButtonText").text, "Updating...")
            manager.clearCalls()
            controller.trackedRows = [unitB, unitA]
            controller.availableDevicesChanged()
            select(view, unitA)
            compare(manager.callCount("autoLoadForDevice") + manager.callCount("reset"), 0)
            compare(part(section, "startButtonText").text, "Another update in progress")
        }

        // The ready file is checked again at the click: a cache file changed since it
        // was found is not handed to the update manager; a hand-picked file is not checked here.
        function test_aReadyFileThatFailsItsCheckIsNotFlashed() {
            controller.trackedRows = [unitB]
            controller.availableIds = ["kalder:usb:B"]
            const manager = updateModule.firmwareDownloadManager
            const view = createView()
            select(view, unitB)
            const section = part(view, "deviceUpdateSection")
            manager.readyFilePath = "/cache/fw-2.1.kfw"
            manager.state = 5
            manager.validateResult = false
            verify(section.canUpdate)
            section._startUpdate()
            compare(manager.callCount("validateFirmwareFileBeforeFlash"), 1)
            compare(updateModule.updateManager.callCount("startUpdate"), 0)
            manager.validateResult = true
            section._startUpdate()
            compare(updateModule.updateManager.lastArguments("startUpdate"), ["kalder:usb:B", "/cache/fw-2.1.kfw"])

            manager.clearCalls()
            section._setAutoMode(false)
            view.updateFilePath = "/picked.kfw"
            view.updateFileName = "picked.kfw"
            section._startUpdate()
            compare(manager.callCount("validateFirmwareFileBeforeFlash"), 0)
            compare(updateModule.updateManager.lastArguments("startUpdate"), ["kalder:usb:B", "/picked.kfw"])
        }

        function test_portAUnitCannotUpdate() {
            controller.trackedRows = [unitA]
            controller.availableIds = ["kalder:usb:A"]
            controller.deviceInfoMaps = { "usb:A": { isPortA: true } }
            updateModule.firmwareDownloadManager.state = 5
            const view = createView()
            select(view, unitA)
            const section = part(view, "deviceUpdateSection")
            verify(!section.canUpdate)
            compare(part(section, "updateStatusText").text, "Connect USB-B to update")
            verify(Qt.colorEqual(part(section, "updateStatusText").color, AppStyle.errorText))
        }

        function test_pickerListsAuthenticatedUnitsAndClosesWhenIdle() {
            controller.trackedRows = [unitB, Object.assign({}, unitA, { status: 6 })]
            const picker = createTemporaryObject(pickerComponent, stage, { visible: false })
            compare(picker.width, 227)
            compare(picker.height, 120)
            const closeSpy = signalSpy.createObject(picker, { target: picker, signalName: "closeRequested" })
            const timer = part(picker, "idleCloseTimer")
            compare(timer.interval, 5000)
            verify(!timer.running)
            picker.visible = true
            verify(timer.running)
            mouseMove(picker, 10, 10)
            tryVerify(() => !timer.running)
            mouseMove(stage, stage.width - 5, stage.height - 5)
            tryVerify(() => timer.running)
            timer.triggered()
            compare(closeSpy.count, 1)
            controller.trackedRows = [unitB, unitB, unitB, unitB, unitB]
            controller.availableDevicesChanged()
            compare(picker.width, 645)
        }

        function test_conflictPopupTicksAndEscape() {
            const popup = createTemporaryObject(popupComponent, stage)
            const adoptSpy = signalSpy.createObject(popup, { target: popup, signalName: "adoptRequested" })
            popup.openFor(true, false, true)
            tryCompare(popup, "opened", true)
            verify(!part(popup.contentItem, "adoptSetlistsCheckBox").visible)
            keyClick(Qt.Key_Escape)
            verify(popup.opened)
            const pads = part(popup.contentItem, "adoptPadsCheckBox")
            const config = part(popup.contentItem, "adoptConfigCheckBox")
            tryVerify(() => config.y > 0)
            mouseClick(pads)
            mouseClick(config)
            compare(part(popup.contentItem, "adoptButton").opacity, 0.5)
            mouseClick(part(popup.contentItem, "adoptButton"))
            verify(popup.opened)
            compare(adoptSpy.count, 0)
            mouseClick(config)
            mouseClick(part(popup.contentItem, "adoptButton"))
            tryCompare(popup, "visible", false)
            compare(Array.from(adoptSpy.signalArguments[0]), [false, false, true])
        }
    }

    Component { id: signalSpy; SignalSpy {} }
}
