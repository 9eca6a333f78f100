import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../style"
import "UpdateRules.js" as UpdateRules
import "NoticeText.js" as NoticeText

// The firmware update block of one device: where the firmware comes from (a
// picked file or the download manager's), its state, the update status and the
// start button. All update state lives in the services.
ColumnLayout {
    id: root

    property string selectedDeviceId: ""
    property string selectedFilePath: ""
    property string selectedFileName: ""
    readonly property bool canUpdate: UpdateRules.canUpdate(_state)
    // Why the last update of the shown device failed; empty when it did not.
    readonly property string updateFailure: _state.updateFailure

    signal requestFileDialog()

    readonly property var _updateModule: typeof UpdateModule !== "undefined" ? UpdateModule : null
    readonly property var _manager: _updateModule ? _updateModule.firmwareDownloadManager : null
    readonly property var _dfuList: _updateModule ? _updateModule.dfuDeviceListModel : null
    readonly property bool _autoMode: _updateModule ? _updateModule.firmwareAutoMode : false
    readonly property bool _isDfuUpdating: _updateModule ? _updateModule.isDfuUpdating : false
    readonly property string _dfuStatusMessage: _updateModule ? _updateModule.dfuStatusMessage : ""
    readonly property string _rawId: UpdateRules.rawId(selectedDeviceId)
    readonly property var _updateManager: _updateModule ? _updateModule.updateManager : null
    // The last failed update's device and reason: a unit that never reached DFU
    // mode is gone from every list, so only this says what became of it.
    property string _failedDeviceId: ""
    property string _failureText: ""
    // Method results have no change signal: these two notifications stand in.
    property int _listRevision: 0
    readonly property var _devInfo: (_listRevision, _rawId === "" ? null : ApplicationController.getDeviceInfoMap(_rawId))
    readonly property bool _isPortADevice: !!_devInfo && _devInfo.isPortA === true
    readonly property bool _available: (_listRevision, (_dfuList ? _dfuList.count : 0),
        selectedDeviceId !== "" && ApplicationController.isDeviceIdAvailable(selectedDeviceId))
    readonly property var _state: ({
        deviceId: selectedDeviceId,
        available: _available,
        autoMode: _autoMode,
        fileName: selectedFileName,
        isDfuUpdating: _isDfuUpdating,
        isPortA: _isPortADevice,
        dfuStatusMessage: _dfuStatusMessage,
        updateFailure: _failedDeviceId !== "" && _failedDeviceId === selectedDeviceId ? _failureText : "",
        isReady: _manager ? _manager.isReady : false,
        isUpToDate: _manager ? _manager.isUpToDate : false,
        isError: _manager ? _manager.isError : false,
        isNoFirmwareAvailable: _manager ? _manager.isNoFirmwareAvailable : false,
        errorMessage: _manager ? _manager.errorMessage : "",
        deviceCurrentVersion: _manager ? _manager.deviceCurrentVersion : ""
    })

    function _startUpdate() {
        const path = _autoMode ? _manager.readyFilePath : selectedFilePath
        console.debug("[DeviceUpdateSection] Starting DFU update...")
        console.debug("  Device: " + selectedDeviceId)
        console.debug("  File: " + path)
        const updateManager = _updateModule ? _updateModule.updateManager : null
        if (!updateManager)
            return
        // The cached file may have changed since it was found ready.
        if (_autoMode && !_manager.validateFirmwareFileBeforeFlash())
            console.debug("[DeviceUpdateSection] Failed to start DFU update")
        else if (!updateManager.startUpdate(selectedDeviceId, path))
            console.debug("[DeviceUpdateSection] Failed to start DFU update")
    }

    function _setAutoMode(on) {
        if (_updateModule && _updateModule.firmwareAutoMode !== on)
            _updateModule.firmwareAutoMode = on
    }

    onSelectedDeviceIdChanged: {
        if (!_autoMode || _isDfuUpdating || !_manager)
            return
        if (selectedDeviceId !== "")
            _manager.autoLoadForDevice(selectedDeviceId)
        else
            _manager.reset()
    }

    Connections {
        target: ApplicationController
        function onAvailableDevicesChanged() { root._listRevision++ }
    }

    Connections {
        target: root._updateManager
        // A failure belongs to the update's device; a start refused before any
        // update began belongs to the device whose start it was, the shown one.
        function onUpdateError(errorMessage) {
            const active = root._updateManager.activeUpdateDeviceId
            root._failedDeviceId = active !== "" ? active : root.selectedDeviceId
            root._failureText = errorMessage
        }
        function onIsUpdatingChanged(isUpdating) {
            if (isUpdating)
                root._failureText = ""
        }
        function onUpdateCompleted(deviceId) { root._failureText = "" }
        function onUpdateCancelled() { root._failureText = "" }
    }

    spacing: 15

    component Caption: Text {
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
    // A row's width comes from the panel, never from its text: an error from
    // outside (a path, a dfu-util line) breaks anywhere and cannot widen it.
    component PanelText: Text {
        Layout.fillWidth: true
        Layout.preferredWidth: 0
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        Caption { text: "Firmware File" }

        Rectangle {
            id: modeToggle
            objectName: "modeToggle"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            color: Qt.rgba(0, 0, 0, 0.3)
            radius: 20
            border.width: 1
            border.color: AppStyle.glassBorder
            opacity: root._isDfuUpdating ? 0.5 : 1.0

            Rectangle {
                objectName: "highlight"
                width: (modeToggle.width - 4) / 2
                height: modeToggle.height - 4
                anchors.verticalCenter: parent.verticalCenter
                x: root._autoMode ? modeToggle.width / 2 : 2
                color: AppStyle.glassHighlight
                radius: height / 2
                border.width: 1
                border.color: AppStyle.accentColor
                Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
            }

            RowLayout {
                anchors.fill: parent
                spacing: 0

                Repeater {
                    model: [ { label: "MANUAL", auto: false }, { label: "AUTO", auto: true } ]
                    delegate: Item {
                        required property var modelData
                        readonly property bool active: root._autoMode === modelData.auto
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 1

                        Text {
                            anchors.centerIn: parent
                            text: modelData.label
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                            color: parent.active ? AppStyle.accentText : AppStyle.textSecondary
                            font.weight: parent.active ? Font.DemiBold : Font.Medium
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                        MouseArea {
                            objectName: modelData.auto ? "autoModeArea" : "manualModeArea"
                            anchors.fill: parent
                            enabled: !root._isDfuUpdating
                            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: root._setAutoMode(modelData.auto)
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "browseRow"
            Layout.fillWidth: true
            spacing: 8
            visible: !root._autoMode

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.05)
                border.width: 1
                border.color: AppStyle.glassBorder

                Text {
                    objectName: "fileNameText"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    verticalAlignment: Text.AlignVCenter
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                    elide: Text.ElideMiddle
                    textFormat: Text.PlainText
                    text: root.selectedFileName !== "" ? root.selectedFileName : "No file selected"
                    color: root.selectedFileName !== "" ? AppStyle.textPrimary : AppStyle.textSecondary
                }
            }
            Rectangle {
                Layout.preferredWidth: 70
                Layout.preferredHeight: 36
                radius: 6
                border.width: 1
                border.color: AppStyle.glassBorder
                color: browseArea.containsMouse ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(1, 1, 1, 0.08)

                Text {
                    anchors.centerIn: parent
                    text: "Browse..."
                    color: AppStyle.textPrimary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                }
                MouseArea {
                    id: browseArea
                    objectName: "browseArea"
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.requestFileDialog()
                }
            }
        }

        ColumnLayout {
            objectName: "autoPanel"
            Layout.fillWidth: true
            spacing: 6
            visible: root._autoMode

            PanelText {
                objectName: "noDeviceRow"
                visible: root.selectedDeviceId === ""
                text: "Select a device first"
            }
            PanelText {
                objectName: "checkingRow"
                visible: root.selectedDeviceId !== "" && !!root._manager && root._manager.isChecking
                text: "Checking firmware compatibility..."
            }
            ColumnLayout {
                objectName: "needsDownloadRow"
                Layout.fillWidth: true
                spacing: 6
                visible: !!root._manager && root._manager.hasDownloadAvailable

                PanelText {
                    text: "Firmware v" + (root._manager ? root._manager.targetVersion : "") + " available"
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    radius: 6
                    color: downloadArea.pressed ? AppStyle.accentFillPressed
                                               : (downloadArea.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)

                    Text {
                        anchors.centerIn: parent
                        text: "Download v" + (root._manager ? root._manager.targetVersion : "")
                        textFormat: Text.PlainText
                        color: "white"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        id: downloadArea
                        objectName: "downloadArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._manager.startDownload()
                    }
                }
            }
            ColumnLayout {
                objectName: "downloadingRow"
                Layout.fillWidth: true
                spacing: 6
                visible: !!root._manager && root._manager.isDownloading

                PanelText {
                    text: root._manager && root._manager.isVerifying
                          ? "Verifying..." : "Downloading v" + (root._manager ? root._manager.targetVersion : "") + "..."
                    wrapMode: Text.NoWrap
                }
                Rectangle {
                    id: track
                    Layout.fillWidth: true
                    Layout.preferredHeight: 6
                    radius: 3
                    color: Qt.rgba(1, 1, 1, 0.08)

                    Rectangle {
                        objectName: "progressFill"
                        height: parent.height
                        width: track.width * (root._manager ? root._manager.downloadProgress : 0)
                        radius: track.radius
                        color: AppStyle.accentColor
                    }
                }
                Text {
                    objectName: "progressText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    text: UpdateRules.progressPercent(root._manager ? root._manager.downloadProgress : 0)
                }
            }
            RowLayout {
                objectName: "readyRow"
                Layout.fillWidth: true
                spacing: 6
                visible: !!root._manager && root._manager.isReady

                Text {
                    Layout.alignment: Qt.AlignVCenter
                    text: "✓"
                    color: "#4CAF50"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Text {
                        objectName: "readyText"
                        Layout.fillWidth: true
                        text: "Firmware v" + (root._manager ? root._manager.targetVersion : "") + " ready"
                        textFormat: Text.PlainText
                        color: "#4CAF50"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                    }
                    Text {
                        Layout.fillWidth: true
                        text: root._manager ? root._manager.readyFileName : ""
                        textFormat: Text.PlainText
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 11
                        elide: Text.ElideMiddle
                    }
                }
            }
            RowLayout {
                objectName: "upToDateRow"
                Layout.fillWidth: true
                spacing: 6
                visible: !!root._manager && root._manager.isUpToDate

                Text {
                    text: "✓"
                    color: "#4CAF50"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                }
                PanelText {
                    text: "Device firmware is already up to date (v"
                          + (root._manager ? root._manager.deviceCurrentVersion : "") + ")"
                }
            }
            PanelText {
                objectName: "noFirmwareRow"
                visible: !!root._manager && root._manager.isNoFirmwareAvailable
                text: "No compatible firmware available in the registry."
            }
            PanelText {
                objectName: "errorRow"
                visible: !!root._manager && root._manager.isError
                color: AppStyle.errorText
                text: root._manager && root._manager.errorMessage !== ""
                      ? NoticeText.bounded(root._manager.errorMessage) : "An error occurred."
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: AppStyle.glassBorder
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8

        Caption { text: "Update Status" }

        Text {
            objectName: "updateStatusText"
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            // The status may be dfu-util's own words: bounded, and broken anywhere.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            lineHeight: 1.4
            textFormat: Text.PlainText
            text: NoticeText.bounded(UpdateRules.updateStatusText(root._state))
            color: UpdateRules.statusIsAlert(root._state) ? AppStyle.errorText : AppStyle.textSecondary
        }
    }

    Rectangle {
        id: startUpdateButton
        objectName: "startUpdateButton"
        Layout.fillWidth: true
        Layout.preferredHeight: 44
        radius: 8
        color: root.canUpdate ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.1)
        opacity: root.canUpdate ? 1.0 : 0.5

        Text {
            objectName: "startButtonText"
            anchors.centerIn: parent
            font.family: AppStyle.fontFamily
            font.pixelSize: 13
            font.bold: true
            color: root.canUpdate ? "white" : AppStyle.textSecondary
            text: UpdateRules.startButtonText(root._isDfuUpdating,
                root._updateModule && root._updateModule.updateManager
                    ? root._updateModule.updateManager.activeUpdateDeviceId : "",
                root.selectedDeviceId)
        }
        MouseArea {
            id: startUpdateBtnArea
            objectName: "startUpdateBtnArea"
            anchors.fill: parent
            enabled: root.canUpdate
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root._startUpdate()
        }
    }
}
