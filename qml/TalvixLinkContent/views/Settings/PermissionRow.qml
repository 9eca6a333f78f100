import QtQuick
import QtQuick.Layouts
import "../../style"

// One macOS permission: its state dot, name and purpose, and while it is missing
// the button that opens its System Settings pane.
RowLayout {
    id: row

    property string name
    property string description
    property string buttonName
    property bool granted: false

    signal openSettings()

    Layout.fillWidth: true
    spacing: 12

    Rectangle {
        objectName: "statusDot"
        Layout.alignment: Qt.AlignVCenter
        Layout.preferredWidth: 10
        Layout.preferredHeight: 10
        radius: 5
        color: row.granted ? "#22c55e" : AppStyle.errorColor
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2

        Text {
            text: row.name
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        Text {
            Layout.fillWidth: true
            text: row.description
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
    }

    Rectangle {
        objectName: row.buttonName
        visible: !row.granted
        Layout.preferredWidth: 110
        Layout.preferredHeight: 28
        radius: AppStyle.radiusSm
        border.width: 1
        border.color: AppStyle.glassBorder
        color: openArea.containsMouse ? Qt.rgba(0.659, 0.333, 0.969, 0.25) : Qt.rgba(1, 1, 1, 0.06)
        Behavior on color { objectName: "fillFade"; ColorAnimation { duration: 80 } }

        Text {
            anchors.centerIn: parent
            text: "Open Settings"
            color: AppStyle.accentText
            font.family: AppStyle.fontFamily
            font.pixelSize: 11
            font.weight: Font.Medium
        }

        MouseArea {
            id: openArea
            objectName: row.buttonName + "Area"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.openSettings()
        }
    }
}
