import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../style"
import "DeviceText.js" as DeviceText
import "DeviceRules.js" as DeviceRules
import "IconTint.js" as IconTint

// A unit as a square tile of the device picker: badge, nickname or name, serial.
Rectangle {
    id: root

    property string persistentId: ""
    property string displayName: "Unknown"
    property string serialNumber: ""
    property string nicknameSerial: ""
    property string firmwareVersion: ""
    property int status: 0
    property int iconKind: 1
    property string transportType: ""
    property bool selected: false
    property int tileSize: 110

    property string _displayNickname: ""

    signal tileClicked()

    function serialToHex(s) {
        return DeviceText.serialToHex(s)
    }

    function _refreshNickname() {
        _displayNickname = DeviceRules.cardNickname(serialNumber, nicknameSerial, "",
            serial => ApplicationController.getNicknameForSerial(serial))
    }

    onSerialNumberChanged: _refreshNickname()
    onNicknameSerialChanged: _refreshNickname()
    Component.onCompleted: _refreshNickname()

    Connections {
        target: ApplicationController
        function onDeviceNicknameChanged(nickname) { root._refreshNickname() }
    }

    implicitWidth: tileSize
    implicitHeight: tileSize
    radius: AppStyle.radiusMd
    border.width: 1
    color: selected ? Qt.rgba(0.66, 0.33, 0.97, 0.12) : (tileArea.containsMouse ? AppStyle.glassHighlight : "transparent")
    border.color: selected ? AppStyle.accentColor : "transparent"
    Behavior on color { ColorAnimation { duration: 150 } }
    Behavior on border.color { ColorAnimation { duration: 150 } }

    MouseArea {
        id: tileArea
        objectName: "tileArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tileClicked()
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: root.tileSize - 16
        spacing: 4

        Rectangle {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            Layout.alignment: Qt.AlignHCenter
            radius: 10
            color: root.iconKind === 0 ? Qt.rgba(0.66, 0.33, 0.97, 0.18) : Qt.rgba(1, 1, 1, 0.07)

            Image {
                objectName: "tileIcon"
                readonly property string iconSource: DeviceRules.iconFor(root.iconKind, root.transportType)
                anchors.centerIn: parent
                width: 28
                height: 28
                sourceSize: Qt.size(28, 28)
                asynchronous: false
                smooth: true
                antialiasing: true
                source: IconTint.tintedSource(Qt.resolvedUrl(iconSource), AppStyle.textPrimary)
            }
        }

        Text {
            objectName: "tileNameText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.family: AppStyle.fontFamily
            text: root._displayNickname !== "" ? root._displayNickname : root.displayName
            color: root._displayNickname !== "" ? AppStyle.accentHover
                                                : (root.selected ? AppStyle.accentText : AppStyle.textPrimary)
            font.weight: root._displayNickname !== "" ? Font.Medium
                                                      : (root.selected ? Font.DemiBold : Font.Normal)
        }

        Text {
            objectName: "tileSerialText"
            Layout.fillWidth: true
            visible: root.serialNumber !== ""
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            textFormat: Text.PlainText
            font.pixelSize: 9
            font.family: AppStyle.fontFamily
            color: AppStyle.textSecondary
            text: "S/N " + root.serialToHex(root.serialNumber)
        }
    }
}
