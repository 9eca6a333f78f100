import QtQuick
import "../style"

// Static picture of a rotary knob with its caption; the indicator always points up.
Item {
    id: root

    property string label: "Knob"
    property string subLabel: "K1"
    property real value: 0.0

    width: 70
    height: 90
    Behavior on scale { NumberAnimation { duration: 200 } }

    Column {
        anchors.centerIn: parent
        spacing: 10

        Rectangle {
            objectName: "ring"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 50
            height: 50
            radius: 25
            color: "transparent"
            border.width: 3
            border.color: AppStyle.textSecondary

            Rectangle {
                objectName: "indicator"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 5
                width: 3
                height: 15
                color: AppStyle.textSecondary
            }
        }

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.subLabel
            textFormat: Text.PlainText
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
        }
    }

    HoverGrow { objectName: "hoverArea" }
}
