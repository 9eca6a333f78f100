import QtQuick
import "../style"

// Static picture of a controller pad with its label.
Item {
    id: root

    property string label: "P1"

    width: 60
    height: 60
    Behavior on scale { NumberAnimation { duration: 200 } }

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, 0.1)
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: 4

        Text {
            anchors.centerIn: parent
            text: root.label
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.3)
            font.family: AppStyle.fontFamily
            font.bold: true
            font.pixelSize: 14
        }
    }

    HoverGrow { objectName: "hoverArea" }
}
