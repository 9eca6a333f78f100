import QtQuick
import QtQuick.Layouts
import "../style"

// Static picture of a fader with its caption.
Item {
    id: root

    property string label: "Fader"
    property string subLabel: "F1"

    width: 60
    height: 130
    Behavior on scale { NumberAnimation { duration: 200 } }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 10

        Rectangle {
            objectName: "track"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 100
            color: Qt.rgba(0, 0, 0, 0.3)
            radius: 4

            Rectangle {
                objectName: "handle"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 20
                width: 30
                height: 15
                radius: 2
                color: AppStyle.textSecondary
            }
        }

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.subLabel
            textFormat: Text.PlainText
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
        }
    }

    HoverGrow { objectName: "hoverArea" }
}
