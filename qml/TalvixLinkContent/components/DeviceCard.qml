import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../style"
import "DeviceText.js" as DeviceText
import "DeviceRules.js" as DeviceRules
import "IconTint.js" as IconTint

// One device entry of the devices page: badge, nickname, name with status dot,
// subtitle, serial and firmware chips, and an optional footer button. The host
// owns the selection; the card only reports clicks.
Rectangle {
    id: root

    property string persistentId: ""
    property string nickname: ""
    property string nicknameSerial: ""
    property string displayName: "Unknown"
    property string subtitle: ""
    property string serialNumber: ""
    property string firmwareVersion: ""
    property int status: 0
    property int iconKind: 1
    property string actionLabel: ""
    property bool selected: false
    property bool isPortA: false
    property bool isCompatible: true
    property bool isFirmwareOutdated: false
    property bool isDfuMatched: false
    property bool isProxy: false
    property string transportType: ""

    property string _displayNickname: ""
    readonly property color statusColor: DeviceRules.statusColor(status)

    signal cardClicked()
    signal actionClicked()

    function serialToHex(s) {
        return DeviceText.serialToHex(s)
    }

    function _refreshNickname() {
        _displayNickname = DeviceRules.cardNickname(serialNumber, nicknameSerial, nickname,
            serial => ApplicationController.getNicknameForSerial(serial))
    }

    onSerialNumberChanged: _refreshNickname()
    onNicknameSerialChanged: _refreshNickname()
    onNicknameChanged: _refreshNickname()
    Component.onCompleted: _refreshNickname()

    Connections {
        target: ApplicationController
        function onDeviceNicknameChanged(nickname) { root._refreshNickname() }
    }

    // Selected or under the pointer, the card's tint lightens what its secondary texts lie on.
    readonly property bool _tinted: selected || cardHover.containsMouse

    implicitWidth: 280
    implicitHeight: cardColumn.implicitHeight + 32
    radius: AppStyle.radiusMd
    border.width: 1
    color: selected ? Qt.rgba(0.66, 0.33, 0.97, 0.12)
                    : (cardHover.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : AppStyle.glassBg)
    border.color: selected ? AppStyle.accentColor : AppStyle.glassBorder
    Behavior on color { ColorAnimation { duration: 150 } }
    Behavior on border.color { ColorAnimation { duration: 150 } }

    MouseArea {
        id: cardHover
        objectName: "cardHover"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.cardClicked()
    }

    ColumnLayout {
        id: cardColumn
        objectName: "cardColumn"
        anchors.fill: parent
        anchors.margins: 16
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
                Layout.alignment: Qt.AlignVCenter
                radius: 10
                color: root.iconKind === 0 ? Qt.rgba(0.66, 0.33, 0.97, 0.18) : Qt.rgba(1, 1, 1, 0.07)

                Image {
                    id: cardIcon
                    objectName: "cardIcon"
                    readonly property string iconSource: DeviceRules.iconFor(root.iconKind, root.transportType)
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    sourceSize: Qt.size(32, 32)
                    asynchronous: false
                    smooth: true
                    antialiasing: true
                    source: IconTint.tintedSource(Qt.resolvedUrl(iconSource), AppStyle.textPrimary)
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 4

                Text {
                    objectName: "nicknameText"
                    Layout.fillWidth: true
                    visible: root._displayNickname !== ""
                    text: root._displayNickname
                    textFormat: Text.PlainText
                    color: AppStyle.accentHover
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    font.family: AppStyle.fontFamily
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    Text {
                        id: nameText
                        objectName: "nameText"
                        Layout.fillWidth: true
                        text: root.displayName
                        textFormat: Text.PlainText
                        color: AppStyle.textPrimary
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        font.family: AppStyle.fontFamily
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "statusDot"
                        Layout.preferredWidth: 8
                        Layout.preferredHeight: 8
                        Layout.alignment: Qt.AlignVCenter
                        radius: 4
                        color: root.statusColor
                        visible: root.status !== 0
                    }
                }

                Text {
                    objectName: "subtitleText"
                    Layout.fillWidth: true
                    visible: root.subtitle !== ""
                    text: root.subtitle
                    textFormat: Text.PlainText
                    color: root._tinted ? AppStyle.textSecondaryOnTint : AppStyle.textSecondary
                    font.pixelSize: 11
                    font.family: AppStyle.fontFamily
                    elide: Text.ElideRight
                }
            }
        }

        RowLayout {
            objectName: "chipRow"
            Layout.fillWidth: true
            spacing: 6
            visible: DeviceRules.chipRowShown(root.serialNumber, root.firmwareVersion, root.isProxy, root.status)

            Repeater {
                model: [
                    { name: "serialChipText", text: root.serialNumber !== "" ? "S/N " + root.serialToHex(root.serialNumber) : "" },
                    { name: "fwChipText", text: root.firmwareVersion !== "" ? "FW " + root.firmwareVersion : "" }
                ]
                delegate: Rectangle {
                    required property var modelData
                    visible: modelData.text !== ""
                    Layout.preferredHeight: 18
                    Layout.preferredWidth: chipText.implicitWidth + 12
                    radius: 3
                    color: Qt.rgba(1, 1, 1, 0.06)
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, 0.1)

                    Text {
                        id: chipText
                        objectName: modelData.name
                        anchors.centerIn: parent
                        text: modelData.text
                        textFormat: Text.PlainText
                        font.family: AppStyle.monoFontFamily
                        font.pixelSize: 10
                        color: root._tinted ? AppStyle.textSecondaryOnTint : AppStyle.textSecondary
                    }
                }
            }
        }

        Item {
            Layout.preferredHeight: 4
        }

        Rectangle {
            id: actionButton
            objectName: "actionButton"
            visible: root.actionLabel !== ""
            Layout.preferredHeight: 26
            Layout.preferredWidth: actionLabelText.implicitWidth + 24
            radius: 5
            border.width: 1
            border.color: AppStyle.accentColor
            color: actionBtnHover.containsMouse ? Qt.rgba(0.66, 0.33, 0.97, 0.22) : Qt.rgba(0.66, 0.33, 0.97, 0.12)
            Behavior on color { ColorAnimation { duration: 120 } }

            Text {
                id: actionLabelText
                anchors.centerIn: parent
                text: root.actionLabel
                textFormat: Text.PlainText
                color: AppStyle.accentText
                font.pixelSize: 11
                font.weight: Font.Medium
                font.family: AppStyle.fontFamily
            }
            MouseArea {
                id: actionBtnHover
                objectName: "actionBtnHover"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: mouse => {
                    mouse.accepted = true
                    root.actionClicked()
                }
            }
        }
    }
}
