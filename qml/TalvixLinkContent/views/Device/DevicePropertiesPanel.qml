import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "../../components/DeviceText.js" as DeviceText
import "../../components/DeviceRules.js" as DeviceRules
import "../../components/UpdateRules.js" as UpdateRules
import "DevicesLogic.js" as DevicesLogic

// The devices page's inspector: the selected entry's information with nickname
// editing, and its firmware update section. It edits only the nickname; assign,
// remove and the file dialog are its host's business.
Rectangle {
    id: root

    property var device: null
    property string deviceId: ""
    property var resolvedDevice: null
    readonly property var effectiveDevice: deviceId !== "" ? resolvedDevice : device
    property bool updateExpanded: false
    property string updateFilePath: ""
    property string updateFileName: ""
    property string _lastEffectivePid: ""
    // What the nickname field was last loaded with, and for which entry: a field
    // that differs holds an edit the user has not saved yet.
    property string _loadedNickname: ""
    property string _nicknamePid: ""

    readonly property string _source: DeviceRules.text(effectiveDevice, "source")
    readonly property int _status: DeviceRules.status(effectiveDevice)
    readonly property bool isUsb: _source === "usb"
    readonly property bool isManual: _source === "manual"
    readonly property bool isAvailable: _source === "available"
    readonly property bool isOffline: !!effectiveDevice && _status === 2
    readonly property var _updateModule: typeof UpdateModule !== "undefined" ? UpdateModule : null
    readonly property var _updateManager: _updateModule ? _updateModule.updateManager : null
    // The update manager's current or failed update is this entry's: it stays shown
    // while the unit is away in (or failed to reach) DFU mode.
    readonly property bool _holdsUpdate: deviceId !== "" && DevicesLogic.updateHeldId(_updateManager) === deviceId
    readonly property bool showUpdateSection: _holdsUpdate || (!isAvailable && !isOffline && !isManual)
    readonly property bool isProxyInfoVisible: !isManual || _status === 1 || _status === 6
    readonly property bool _updatingThis: UpdateRules.isUpdatingDevice(
        _updateModule ? _updateModule.isDfuUpdating : false,
        _updateManager ? _updateManager.activeUpdateDeviceId : "", _updateDeviceId)
    readonly property var updateStatusPill: DeviceRules.updateStatusPill(effectiveDevice, AppStyle.accentFill,
                                                                         updateSectionBody.updateFailure, _updatingThis)
    readonly property string _updateDeviceId: DeviceRules.updateDeviceId(deviceId, effectiveDevice)

    signal assignRequested()
    signal removeRequested()
    signal requestUpdateFileDialog()

    function refreshResolvedDevice() {
        if (deviceId === "") {
            resolvedDevice = null
            return
        }
        const rows = ApplicationController.trackedDevices()
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].persistentId === deviceId) {
                resolvedDevice = rows[i]
                return
            }
        }
        if (!_holdsUpdate)
            resolvedDevice = null
    }

    function serialToHex(s) {
        const hex = DeviceText.serialToHex(s)
        return hex === "" ? "—" : hex
    }

    function _nicknameKeyOf(entry) {
        return DeviceRules.nicknameKey(DeviceRules.text(entry, "serialNumber"),
            DeviceRules.text(entry, "nicknameSerial"))
    }

    // Change handlers read the entry itself: bindings on it may not have caught up yet.
    function _storedNickname() {
        if (!effectiveDevice)
            return ""
        const key = _nicknameKeyOf(effectiveDevice)
        if (key !== "")
            return ApplicationController.getNicknameForSerial(key)
        return DeviceRules.text(effectiveDevice, "nickname")
    }

    function _loadNickname() {
        const pid = DeviceRules.text(effectiveDevice, "persistentId")
        const reload = !effectiveDevice
            || DevicesLogic.reloadsNickname(_nicknamePid, pid, nicknameInput.text, _loadedNickname)
        _nicknamePid = pid
        if (!reload)
            return
        const stored = _storedNickname()
        _loadedNickname = stored
        nicknameInput.text = stored
        if (!nicknameInput.activeFocus)
            nicknameInput.cursorPosition = 0
    }

    function _saveNickname() {
        const key = _nicknameKeyOf(effectiveDevice)
        if (effectiveDevice && key !== "") {
            // The save announces itself; the reload that follows must take the stored text.
            _loadedNickname = nicknameInput.text
            ApplicationController.setNicknameForSerial(key, nicknameInput.text)
        }
        nicknameInput.focus = false
    }

    // Escape gives up the edit: the field shows the stored name again.
    function _revertNickname() {
        const stored = _storedNickname()
        _loadedNickname = stored
        nicknameInput.text = stored
        nicknameInput.focus = false
    }

    function _onEffectiveDeviceChanged() {
        if (!effectiveDevice) {
            _lastEffectivePid = ""
            updateExpanded = false
        } else {
            const pid = DeviceRules.text(effectiveDevice, "persistentId")
            if (pid !== _lastEffectivePid) {
                accordion.currentIndex = 0
                updateExpanded = false
                _lastEffectivePid = pid
                if (DeviceRules.text(effectiveDevice, "source") === "dfu")
                    Qt.callLater(() => accordion.openSection(1))
            }
        }
        _loadNickname()
    }

    onEffectiveDeviceChanged: _onEffectiveDeviceChanged()
    onDeviceIdChanged: refreshResolvedDevice()
    onUpdateExpandedChanged: {
        if (updateExpanded && showUpdateSection)
            accordion.openSection(1)
    }
    onShowUpdateSectionChanged: {
        if (!showUpdateSection && accordion.currentIndex === 1)
            accordion.currentIndex = 0
    }
    Component.onCompleted: refreshResolvedDevice()

    Connections {
        target: ApplicationController
        function onAvailableDevicesChanged() {
            if (root.deviceId !== "")
                root.refreshResolvedDevice()
        }
        function onDeviceNicknameChanged(nickname) {
            if (root.deviceId !== "")
                root.refreshResolvedDevice()
        }
    }

    color: Qt.rgba(0, 0, 0, 0.1)
    border.width: 1
    border.color: AppStyle.glassBorder

    component Caption: Text {
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
    }
    component Value: Text {
        Layout.fillWidth: true
        color: AppStyle.textPrimary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    Text {
        objectName: "placeholderText"
        anchors.centerIn: parent
        visible: !root.effectiveDevice
        text: "Select a device to inspect."
        color: AppStyle.textSecondary
        font.pixelSize: 13
        font.family: AppStyle.fontFamily
        font.italic: true
    }

    AccordionPanel {
        id: accordion
        objectName: "propertiesAccordion"
        anchors.fill: parent
        visible: !!root.effectiveDevice

        AccordionSection {
            objectName: "infoSection"
            title: "Device Information"
            iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/info.svg"

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    objectName: "nameLine"
                    Layout.fillWidth: true
                    text: DeviceRules.text(root.effectiveDevice, "displayName")
                    textFormat: Text.PlainText
                    color: AppStyle.textPrimary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }

                ColumnLayout {
                    objectName: "nicknameBlock"
                    Layout.fillWidth: true
                    spacing: 8
                    visible: !root.isAvailable

                    Text {
                        text: "Nickname"
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 32
                            radius: 6
                            color: Qt.rgba(1, 1, 1, 0.05)
                            border.width: 1
                            border.color: nicknameInput.activeFocus ? AppStyle.accentColor : AppStyle.glassBorder

                            TextInput {
                                id: nicknameInput
                                objectName: "nicknameInput"
                                anchors.fill: parent
                                anchors.leftMargin: 10
                                anchors.rightMargin: 10
                                verticalAlignment: TextInput.AlignVCenter
                                color: AppStyle.textPrimary
                                font.pixelSize: 13
                                font.family: AppStyle.fontFamily
                                selectByMouse: true
                                clip: true
                                // A long name left scrolled to its end reads as another name
                                // ("ront of House Left"): outside editing it shows its start.
                                onActiveFocusChanged: if (!activeFocus) cursorPosition = 0
                                // Return saves as the tick does; Escape restores the stored name.
                                onAccepted: root._saveNickname()
                                Keys.onEscapePressed: root._revertNickname()

                                MouseArea {
                                    anchors.fill: parent
                                    acceptedButtons: Qt.NoButton
                                    cursorShape: Qt.IBeamCursor
                                }
                            }
                            Text {
                                anchors.left: parent.left
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                visible: nicknameInput.text === "" && !nicknameInput.activeFocus
                                text: "Enter nickname..."
                                color: AppStyle.textSecondary
                                font.pixelSize: 13
                                font.family: AppStyle.fontFamily
                                font.italic: true
                            }
                        }
                        Rectangle {
                            objectName: "saveNicknameButton"
                            Layout.preferredWidth: 32
                            Layout.preferredHeight: 32
                            radius: 6
                            color: saveArea.containsMouse ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(1, 1, 1, 0.05)
                            border.width: 1
                            border.color: AppStyle.glassBorder

                            Text {
                                anchors.centerIn: parent
                                text: "✓"
                                color: AppStyle.accentText
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 16
                                font.bold: true
                            }
                            MouseArea {
                                id: saveArea
                                objectName: "saveNicknameArea"
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: root._saveNickname()
                            }
                        }
                    }
                }

                RowLayout {
                    objectName: "manufacturerRow"
                    Layout.fillWidth: true
                    visible: DeviceRules.text(root.effectiveDevice, "manufacturer") !== ""
                    Caption { text: "Manufacturer:" }
                    Value { text: DeviceRules.text(root.effectiveDevice, "manufacturer") }
                }
                RowLayout {
                    objectName: "nameRow"
                    Layout.fillWidth: true
                    visible: root.isUsb
                    Caption { text: "Name:" }
                    Value { text: DeviceRules.text(root.effectiveDevice, "displayName") }
                }
                RowLayout {
                    objectName: "serialRow"
                    Layout.fillWidth: true
                    visible: DeviceRules.text(root.effectiveDevice, "serialNumber") !== "" && root.isProxyInfoVisible
                    Caption { text: "Serial:" }
                    Value {
                        objectName: "serialValue"
                        text: root.serialToHex(DeviceRules.text(root.effectiveDevice, "serialNumber"))
                    }
                }
                RowLayout {
                    objectName: "inputPortRow"
                    Layout.fillWidth: true
                    Caption { text: "Input Port:" }
                    Value {
                        id: inputPortValue
                        objectName: "inputPortValue"
                        text: DeviceRules.text(root.effectiveDevice, "inputPort") || "—"

                        MouseArea {
                            id: inputPortHover
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                        }
                        SimpleTooltip {
                            description: inputPortValue.text
                            visible: inputPortHover.containsMouse && inputPortValue.truncated
                        }
                    }
                }
                RowLayout {
                    objectName: "outputPortRow"
                    Layout.fillWidth: true
                    Caption { text: "Output Port:" }
                    Value { text: DeviceRules.text(root.effectiveDevice, "outputPort") || "—" }
                }
                RowLayout {
                    objectName: "fwVersionRow"
                    Layout.fillWidth: true
                    visible: DeviceRules.text(root.effectiveDevice, "firmwareVersion") !== "" && root.isProxyInfoVisible
                    Caption { text: "FW Version:" }
                    Value {
                        text: DeviceRules.text(root.effectiveDevice, "firmwareVersion")
                        elide: Text.ElideNone
                    }
                }
                RowLayout {
                    objectName: "hwVersionRow"
                    Layout.fillWidth: true
                    readonly property var hw: root.effectiveDevice ? root.effectiveDevice.hardwareVersion : undefined
                    visible: hw !== undefined && hw !== null && hw !== "" && hw !== 0
                    Caption { text: "HW Version:" }
                    Value {
                        text: DeviceRules.text(root.effectiveDevice, "hardwareVersion")
                        elide: Text.ElideNone
                    }
                }
                RowLayout {
                    objectName: "sourceRow"
                    Layout.fillWidth: true
                    visible: root.isManual
                    Caption { text: "Source:" }
                    Value { text: "Manual MIDI pair" }
                }
                RowLayout {
                    objectName: "transportRow"
                    Layout.fillWidth: true
                    Caption { text: "Transport:" }
                    Value {
                        objectName: "transportValue"
                        text: DeviceRules.transportLabel(root.effectiveDevice)
                    }
                }
                RowLayout {
                    objectName: "physicalPortRow"
                    Layout.fillWidth: true
                    readonly property string port: DeviceRules.text(root.effectiveDevice, "connectedPort")
                    visible: (root.isUsb || root.isManual) && root.isProxyInfoVisible
                    Caption { text: "Physical Port:" }
                    Value {
                        objectName: "physicalPortValue"
                        text: parent.port !== "" ? parent.port : "Not resolved"
                        color: parent.port !== "" ? AppStyle.textPrimary : AppStyle.textSecondary
                        font.italic: parent.port === ""
                    }
                }
                RowLayout {
                    objectName: "statusRow"
                    Layout.fillWidth: true
                    readonly property var row: DeviceRules.statusRow(root.effectiveDevice)
                    Caption { text: "Status:" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 5
                        Rectangle {
                            Layout.preferredWidth: 7
                            Layout.preferredHeight: 7
                            Layout.alignment: Qt.AlignVCenter
                            radius: 4
                            color: parent.parent.row.color
                        }
                        Text {
                            objectName: "statusValue"
                            Layout.fillWidth: true
                            text: parent.parent.row.text
                            // A failure carries the system's reason: plain, and cut to the panel.
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: AppStyle.textPrimary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }
                    }
                }

                Rectangle {
                    objectName: "assignButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 34
                    visible: root.isAvailable
                    radius: AppStyle.radiusSm
                    color: assignArea.containsMouse ? Qt.rgba(0.66, 0.33, 0.97, 0.28) : Qt.rgba(0.66, 0.33, 0.97, 0.15)
                    border.width: 1
                    border.color: AppStyle.accentColor
                    Behavior on color { ColorAnimation { duration: 120 } }

                    Text {
                        anchors.centerIn: parent
                        text: "Assign as Kalder"
                        color: AppStyle.accentText
                        font.pixelSize: 12
                        font.weight: Font.Medium
                        font.family: AppStyle.fontFamily
                    }
                    MouseArea {
                        id: assignArea
                        objectName: "assignArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.assignRequested()
                    }
                }
                Rectangle {
                    objectName: "removeButton"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 34
                    visible: root.isManual
                    radius: AppStyle.radiusSm
                    color: removeArea.containsMouse ? AppStyle.errorTint : Qt.rgba(1, 1, 1, 0.04)
                    border.width: 1
                    border.color: removeArea.containsMouse ? AppStyle.errorColor : AppStyle.glassBorder
                    Behavior on color { ColorAnimation { duration: 120 } }
                    Behavior on border.color { ColorAnimation { duration: 120 } }

                    Text {
                        anchors.centerIn: parent
                        text: "Remove assignment"
                        color: removeArea.containsMouse ? AppStyle.errorText : AppStyle.textSecondary
                        font.pixelSize: 12
                        font.family: AppStyle.fontFamily
                        Behavior on color { ColorAnimation { duration: 120 } }
                    }
                    MouseArea {
                        id: removeArea
                        objectName: "removeArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.removeRequested()
                    }
                }
            }
        }

        AccordionSection {
            objectName: "updateSection"
            title: "Update"
            iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/update.svg"
            visible: root.showUpdateSection
            badgeVisible: root.updateStatusPill.visible
            badgeColor: root.updateStatusPill.color
            badgeText: root.updateStatusPill.label

            DeviceUpdateSection {
                id: updateSectionBody
                objectName: "deviceUpdateSection"
                Layout.fillWidth: true
                selectedDeviceId: root._updateDeviceId
                selectedFilePath: root.updateFilePath
                selectedFileName: root.updateFileName
                onRequestFileDialog: root.requestUpdateFileDialog()
            }
        }
    }
}
