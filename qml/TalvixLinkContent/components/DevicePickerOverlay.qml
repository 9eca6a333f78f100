import QtQuick
import QtQuick.Controls
import TalvixLink
import "../style"
import "DeviceRules.js" as DeviceRules

// A floating row to pick an authenticated unit, or none. The host shows, hides
// and places it; after 5 s without the pointer it asks to be closed.
Rectangle {
    id: root

    property string selectedPersistentId: ""
    property int tileSize: 90
    property int tileSpacing: 15

    property var _devices: []
    readonly property bool _isHovered: hover.hovered
    readonly property int _idleCloseMs: 5000
    readonly property int _frame: 30

    signal deviceSelected(string persistentId)
    signal closeRequested()

    function _refresh() {
        _devices = DeviceRules.pickerDevices(ApplicationController.trackedDevices())
    }

    Component.onCompleted: _refresh()

    Connections {
        target: ApplicationController
        function onAvailableDevicesChanged() { root._refresh() }
        function onDeviceNicknameChanged(nickname) { root._refresh() }
        function onDeviceInfoMapUpdated(persistentId) { root._refresh() }
        function onDeviceConnectedToUI(persistentId) { root._refresh() }
    }

    z: 1000
    width: DeviceRules.overlayWidth(_devices.length + 1, tileSize, tileSpacing)
    height: tileSize + _frame
    color: AppStyle.bgGradientMid
    border.width: 1
    border.color: AppStyle.glassBorder
    radius: AppStyle.radiusLg

    HoverHandler {
        id: hover
    }

    Timer {
        id: idleCloseTimer
        objectName: "idleCloseTimer"
        interval: root._idleCloseMs
        repeat: false
        running: root.visible && !root._isHovered
        onTriggered: root.closeRequested()
    }

    ScrollView {
        id: scrollArea
        objectName: "pickerScrollView"
        anchors.centerIn: parent
        width: root.width - root._frame
        height: root.tileSize + 10
        clip: true
        contentWidth: tileRow.implicitWidth
        contentHeight: tileRow.implicitHeight
        ScrollBar.horizontal.policy: tileRow.implicitWidth > scrollArea.availableWidth ? ScrollBar.AlwaysOn
                                                                                        : ScrollBar.AlwaysOff

        Component.onCompleted: {
            ApplicationController.setFiltersChildMouseEvents(contentItem, false)
            contentItem.boundsBehavior = Flickable.StopAtBounds
        }

        Row {
            id: tileRow
            objectName: "pickerRow"
            spacing: root.tileSpacing
            leftPadding: 1
            rightPadding: 1
            topPadding: 1
            bottomPadding: 1

            Rectangle {
                id: noneTile
                objectName: "noneTile"
                width: root.tileSize
                height: root.tileSize
                radius: AppStyle.radiusMd
                border.width: 1
                border.color: root.selectedPersistentId === "" ? AppStyle.accentColor : "transparent"
                color: noneHover.hovered ? AppStyle.glassHighlight : "transparent"

                HoverHandler {
                    id: noneHover
                }

                Column {
                    anchors.centerIn: parent
                    spacing: 8

                    Image {
                        anchors.horizontalCenter: parent.horizontalCenter
                        source: "../assets/icons/daw.svg"
                        sourceSize: Qt.size(32, 32)
                    }
                    Text {
                        objectName: "noneText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "None"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        color: root.selectedPersistentId === "" ? AppStyle.accentText : AppStyle.textPrimary
                        font.weight: root.selectedPersistentId === "" ? Font.DemiBold : Font.Normal
                    }
                }

                MouseArea {
                    objectName: "noneTileArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.deviceSelected("")
                }
            }

            Repeater {
                objectName: "tileRepeater"
                model: root._devices

                DeviceTile {
                    required property var modelData
                    tileSize: root.tileSize
                    persistentId: modelData.persistentId
                    displayName: modelData.displayName
                    serialNumber: modelData.serialNumber
                    nicknameSerial: modelData.nicknameSerial ? modelData.nicknameSerial : ""
                    firmwareVersion: modelData.firmwareVersion
                    status: modelData.status
                    iconKind: 0
                    transportType: modelData.transportType ? modelData.transportType : ""
                    selected: modelData.persistentId === root.selectedPersistentId
                    onTileClicked: root.deviceSelected(modelData.persistentId)
                }
            }
        }
    }
}
