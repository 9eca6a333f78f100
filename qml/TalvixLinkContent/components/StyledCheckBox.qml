import QtQuick
import QtQuick.Controls
import "../style"

// The application's check box: a 16 px outline with a 10 px mark.
CheckBox {
    id: control

    property color checkedColor: AppStyle.accentColor
    property color uncheckedColor: AppStyle.checkBoxOutline

    leftPadding: 0

    indicator: Rectangle {
        objectName: "indicator"
        implicitWidth: 16
        implicitHeight: 16
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: control.checked ? control.checkedColor : control.uncheckedColor

        Rectangle {
            objectName: "mark"
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 2
            color: control.checkedColor
            visible: control.checked
        }
    }

    contentItem: Text {
        objectName: "label"
        text: control.text
        textFormat: Text.PlainText
        color: AppStyle.textPrimary
        font.family: AppStyle.fontFamily
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
