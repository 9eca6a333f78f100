import QtQuick
import "../../style"

// A label and its value in the round-trip pop-up.
Row {
    property string label
    property string value
    property color valueColor: "white"
    property bool bold: false

    spacing: 8

    Text {
        width: 55
        text: parent.label
        color: Qt.rgba(1, 1, 1, 0.55)
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
    }

    Text {
        objectName: "value"
        text: parent.value
        color: parent.valueColor
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
        font.weight: parent.bold ? Font.DemiBold : Font.Normal
    }
}
