import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "DevicesLogic.js" as DevicesLogic

// The "Devices" page: known units (DFU-mode units merged in) and the free MIDI
// pairs by device on the left, the selected entry's inspector on the right. The
// page owns the selection, the chosen firmware file and the one file dialog.
Item {
    id: root
    objectName: "devicesView"

    property var trackedDevices: ApplicationController.trackedDevices()
    property var availablePairs: ApplicationController.availableMidiPairs()
    readonly property var groupedAvailablePairs: DevicesLogic.groupPairs(availablePairs)
    property var knownDevices: []
    property string selectedPersistentId: ""
    property var selectedDevice: null
    property string updateFilePath: ""
    property string updateFileName: ""

    readonly property var _updateModule: typeof UpdateModule !== "undefined" ? UpdateModule : null
    // Below this width a card runs its chips (an eight-digit hex serial and a
    // firmware version) into its neighbour and cuts its name: the grid then
    // takes fewer columns, down to one, rather than narrower cards.
    readonly property int _minimumCellWidth: 200
    readonly property int _maximumColumns: 3
    readonly property int _gridMargin: 24
    readonly property int _gridSpacing: 12
    readonly property int _columns: Math.max(1, Math.min(_maximumColumns,
        Math.floor((scrollView.availableWidth - 2 * _gridMargin + _gridSpacing) / (_minimumCellWidth + _gridSpacing))))
    readonly property int _cellWidth: Math.floor((scrollView.availableWidth - 2 * _gridMargin
                                                  - (_columns - 1) * _gridSpacing) / _columns)

    function _rebuildKnownDevices() {
        const list = _updateModule ? _updateModule.dfuDeviceListModel : null
        const count = list ? list.count : 0
        const dfuDevices = []
        for (let i = 0; i < count; ++i) {
            const id = list.persistentIdAt(i)
            dfuDevices.push({ persistentId: id, info: list.getDeviceInfo(id) })
        }
        knownDevices = DevicesLogic.rebuildKnownDevices(trackedDevices, dfuDevices,
            id => ApplicationController.getMatchedKalderSerial(id),
            key => ApplicationController.getNicknameForSerial(key),
            id => ApplicationController.getMatchedKalderKey(id))
    }

    function _checkSelection() {
        const next = DevicesLogic.selectionAfterChange(selectedPersistentId, selectedDevice, knownDevices,
            availablePairs, trackedDevices, DevicesLogic.updateHeldId(_updateModule ? _updateModule.updateManager : null))
        selectedPersistentId = next.persistentId
        selectedDevice = next.device
    }

    function _clearSelection() {
        selectedPersistentId = ""
        selectedDevice = null
    }

    // Selects the listed entry of that id; false when none is listed. The entry that
    // is selected already stays as it is.
    function _selectHeldEntry(persistentId) {
        if (persistentId === selectedPersistentId)
            return true
        _rebuildKnownDevices()
        for (let i = 0; i < knownDevices.length; ++i) {
            if (knownDevices[i].persistentId === persistentId) {
                selectedPersistentId = persistentId
                selectedDevice = knownDevices[i]
                return true
            }
        }
        return false
    }

    function _followIntoDfu(deviceId) {
        selectedPersistentId = deviceId
        _rebuildKnownDevices()
        for (let i = 0; i < knownDevices.length; ++i) {
            if (knownDevices[i].persistentId === deviceId) {
                selectedDevice = knownDevices[i]
                break
            }
        }
        console.debug("[DevicesView] Auto-followed device into DFU mode: " + deviceId)
        Qt.callLater(() => { propertiesPanel.updateExpanded = true })
    }

    // The dialog's choice as a path, decoded ("%20" and other escapes); a URL
    // that names no local file is refused.
    function _takeFirmwareFile(url) {
        const path = ApplicationController.localFileFromUrl(url)
        if (path === "") {
            console.warn("[DevicesView] Not a local file: " + url)
            return
        }
        updateFilePath = path
        const slash = path.lastIndexOf("/")
        updateFileName = slash >= 0 ? path.substring(slash + 1) : path
        console.debug("[DevicesView] Selected firmware: " + path)
    }

    function _assign() {
        const pair = selectedDevice
        if (!pair)
            return
        ApplicationController.addManualEndpoint(pair.displayName, pair.inputPort, pair.outputPort,
            pair.inputUniqueId ? pair.inputUniqueId : 0, pair.outputUniqueId ? pair.outputUniqueId : 0,
            pair.transportType ? pair.transportType : "")
    }

    function _remove() {
        ApplicationController.removeManualEndpoint(selectedPersistentId)
        selectedDevice = null
        selectedPersistentId = ""
    }

    function _pairSelected(pair) {
        return selectedPersistentId === "" && selectedDevice !== null && selectedDevice.source === "available"
            && selectedDevice.displayName === pair.displayName
    }

    // Every fetch of the pairs opens every group again.
    signal _pairsFetched()
    onAvailablePairsChanged: _pairsFetched()

    onSelectedPersistentIdChanged: {
        updateFilePath = ""
        updateFileName = ""
    }
    Component.onCompleted: _rebuildKnownDevices()

    Connections {
        target: ApplicationController
        function onAvailableDevicesChanged() {
            root.trackedDevices = ApplicationController.trackedDevices()
            root.availablePairs = ApplicationController.availableMidiPairs()
            root._rebuildKnownDevices()
            root._checkSelection()
        }
        function onDeviceNicknameChanged(nickname) {
            root.trackedDevices = ApplicationController.trackedDevices()
            root._rebuildKnownDevices()
        }
    }

    Connections {
        target: root._updateModule
        function onDfuDeviceCountChanged() { root._rebuildKnownDevices() }
        function onDfuMatchVersionChanged() { root._rebuildKnownDevices() }
        function onDfuDeviceAutoSelected(deviceId) { root._followIntoDfu(deviceId) }
        function onFirmwareAutoModeChanged() {
            if (root._updateModule.firmwareAutoMode) {
                root.updateFilePath = ""
                root.updateFileName = ""
            }
        }
        // The failed update's own entry is selected, or stays so: its update status
        // says what went wrong (a unit back from DFU mode with the wrong firmware is
        // another entry than its boot loader was).
        function onErrorOccurred(errorMessage) {
            const held = DevicesLogic.updateHeldId(root._updateModule.updateManager)
            if (held !== "" && root._selectHeldEntry(held))
                return
            root._clearSelection()
        }
    }

    Connections {
        target: root._updateModule ? root._updateModule.updateManager : null
        // The unit back with its new firmware is selected in place of its boot loader.
        function onUpdateCompleted(deviceId) {
            const held = DevicesLogic.updateHeldId(root._updateModule.updateManager)
            if (held !== "")
                root._selectHeldEntry(held)
        }
    }

    FileDialog {
        id: firmwareDialog
        objectName: "firmwareDialog"
        title: "Select Firmware File"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Kalder Firmware (*.kfw)", "All files (*)"]
        onAccepted: root._takeFirmwareFile(selectedFile)
    }

    component Heading: Text {
        Layout.leftMargin: 24
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
        font.bold: true
        font.letterSpacing: 1
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 60

                Breadcrumb {
                    objectName: "breadcrumb"
                    x: 40
                    anchors.verticalCenter: parent.verticalCenter
                    section: "Device"
                    page: "Devices"
                }
            }

            ScrollView {
                id: scrollView
                objectName: "devicesScrollView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: contentColumn.implicitHeight > scrollView.availableHeight
                                           ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                Component.onCompleted: {
                    ApplicationController.setFiltersChildMouseEvents(contentItem, false)
                    contentItem.boundsBehavior = Flickable.StopAtBounds
                }

                ColumnLayout {
                    id: contentColumn
                    width: scrollView.availableWidth
                    spacing: 0

                    Item { Layout.preferredHeight: 16 }

                    Heading {
                        visible: root.knownDevices.length > 0
                        text: "KNOWN DEVICES"
                    }
                    Item {
                        visible: root.knownDevices.length > 0
                        Layout.preferredHeight: 10
                    }
                    GridLayout {
                        objectName: "knownGrid"
                        visible: root.knownDevices.length > 0
                        Layout.fillWidth: true
                        Layout.leftMargin: root._gridMargin
                        Layout.rightMargin: root._gridMargin
                        columns: root._columns
                        rowSpacing: root._gridSpacing
                        columnSpacing: root._gridSpacing

                        Repeater {
                            objectName: "knownRepeater"
                            model: root.knownDevices

                            DeviceCard {
                                required property var modelData
                                required property int index
                                objectName: "knownCard" + index
                                Layout.preferredWidth: root._cellWidth
                                Layout.preferredHeight: implicitHeight
                                // Cards of one row start at its top, whatever their heights.
                                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                                persistentId: modelData.persistentId
                                nickname: modelData.nickname ? modelData.nickname : ""
                                nicknameSerial: modelData.nicknameSerial ? modelData.nicknameSerial : ""
                                displayName: modelData.displayName ? modelData.displayName : ""
                                subtitle: modelData.subtitle ? modelData.subtitle : ""
                                serialNumber: modelData.serialNumber ? modelData.serialNumber : ""
                                firmwareVersion: modelData.firmwareVersion ? modelData.firmwareVersion : ""
                                status: modelData.status ? modelData.status : 0
                                iconKind: 0
                                transportType: modelData.transportType ? modelData.transportType : ""
                                isProxy: modelData.source === "manual"
                                isPortA: modelData.role === 0
                                isCompatible: modelData.isCompatible === undefined || modelData.isCompatible === null
                                              ? true : modelData.isCompatible
                                isFirmwareOutdated: modelData.isFirmwareOutdated === true
                                isDfuMatched: modelData.isDfuMatched === true
                                selected: root.selectedPersistentId === modelData.persistentId
                                onCardClicked: {
                                    root.selectedPersistentId = modelData.persistentId
                                    root.selectedDevice = modelData
                                }
                            }
                        }
                    }

                    Item {
                        visible: root.knownDevices.length > 0 && root.availablePairs.length > 0
                        Layout.preferredHeight: 28
                    }

                    Heading {
                        visible: root.availablePairs.length > 0
                        text: "AVAILABLE DEVICES"
                    }
                    Item {
                        visible: root.availablePairs.length > 0
                        Layout.preferredHeight: 10
                    }
                    ColumnLayout {
                        objectName: "groupsColumn"
                        visible: root.availablePairs.length > 0
                        Layout.fillWidth: true
                        spacing: 0

                        Repeater {
                            objectName: "groupRepeater"
                            model: root.groupedAvailablePairs

                            ColumnLayout {
                                id: groupBlock
                                required property var modelData
                                required property int index
                                property bool collapsed: false
                                Layout.fillWidth: true
                                spacing: 0

                                Connections {
                                    target: root
                                    function on_PairsFetched() { groupBlock.collapsed = false }
                                }

                                Item {
                                    objectName: "groupHeader"
                                    visible: groupBlock.modelData.groupName !== ""
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 24
                                    Layout.leftMargin: 24
                                    Layout.topMargin: groupBlock.index === 0 ? 0 : 16
                                    Layout.bottomMargin: 8

                                    Row {
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 6

                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            anchors.verticalCenterOffset: -2
                                            text: groupBlock.collapsed ? "\u25B8" : "\u25BE"
                                            color: AppStyle.textSecondary
                                            opacity: 0.6
                                            font.family: AppStyle.fontFamily
                                            font.pixelSize: 25
                                        }
                                        Text {
                                            objectName: "groupLabel"
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: groupBlock.modelData.groupName.toUpperCase()
                                                  + " (" + groupBlock.modelData.pairs.length + ")"
                                            textFormat: Text.PlainText
                                            color: AppStyle.textSecondary
                                            opacity: 0.6
                                            font.family: AppStyle.fontFamily
                                            font.pixelSize: 11
                                            font.bold: true
                                            font.letterSpacing: 1
                                        }
                                    }
                                    MouseArea {
                                        objectName: "groupHeaderArea"
                                        anchors.fill: parent
                                        cursorShape: Qt.PointingHandCursor
                                        onClicked: groupBlock.collapsed = !groupBlock.collapsed
                                    }
                                }

                                GridLayout {
                                    objectName: "pairGrid"
                                    visible: !groupBlock.collapsed
                                    Layout.fillWidth: true
                                    Layout.leftMargin: root._gridMargin
                                    Layout.rightMargin: root._gridMargin
                                    columns: root._columns
                                    rowSpacing: root._gridSpacing
                                    columnSpacing: root._gridSpacing

                                    Repeater {
                                        model: groupBlock.modelData.pairs

                                        DeviceCard {
                                            required property var modelData
                                            Layout.preferredWidth: root._cellWidth
                                            Layout.preferredHeight: implicitHeight
                                            Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                                            persistentId: modelData.persistentId ? modelData.persistentId : ""
                                            displayName: modelData.displayName ? modelData.displayName : ""
                                            subtitle: modelData.subtitle ? modelData.subtitle : ""
                                            serialNumber: modelData.serialNumber ? modelData.serialNumber : ""
                                            firmwareVersion: modelData.firmwareVersion ? modelData.firmwareVersion : ""
                                            status: modelData.status ? modelData.status : 0
                                            iconKind: 1
                                            transportType: modelData.transportType ? modelData.transportType : ""
                                            selected: root._pairSelected(modelData)
                                            onCardClicked: {
                                                root.selectedPersistentId = ""
                                                root.selectedDevice = modelData
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Item { Layout.preferredHeight: 24 }
                }
            }
        }

        DevicePropertiesPanel {
            id: propertiesPanel
            objectName: "devicePropertiesPanel"
            Layout.preferredWidth: AppStyle.rightSidebarWidth
            Layout.fillHeight: true
            deviceId: root.selectedPersistentId !== "" && !root.selectedPersistentId.startsWith("dfu:")
                      ? root.selectedPersistentId : ""
            device: root.selectedDevice
            updateFilePath: root.updateFilePath
            updateFileName: root.updateFileName
            onAssignRequested: root._assign()
            onRemoveRequested: root._remove()
            onRequestUpdateFileDialog: firmwareDialog.open()
        }
    }
}
