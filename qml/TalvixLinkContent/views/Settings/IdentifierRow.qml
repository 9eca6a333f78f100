import QtQuick
import QtQuick.Layouts
import "../../style"

// A diagnostic identifier in a read-only field with a copy button. The identifier
// reaches the clipboard only on a click and is never logged.
RowLayout {
    id: row

    property string label
    property string value
    property string fieldName
    property string copyName

    function copyValue() {
        field.selectAll()
        field.copy()
        field.deselect()
    }

    Layout.fillWidth: true
    spacing: 8

    Text {
        Layout.preferredWidth: 80
        text: row.label
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
        opacity: 0.7
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 26
        color: Qt.rgba(1, 1, 1, 0.04)
        radius: 4
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
        clip: true

        TextInput {
            id: field
            objectName: row.fieldName
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: row.value
            readOnly: true
            selectByMouse: true
            color: AppStyle.textSecondary
            font.family: "Courier New"
            font.pixelSize: 11

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.IBeamCursor
            }
        }
    }

    Rectangle {
        Layout.preferredWidth: 26
        Layout.preferredHeight: 26
        radius: 4
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)
        color: copyArea.pressed ? Qt.rgba(1, 1, 1, 0.15)
                                : copyArea.containsMouse ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(1, 1, 1, 0.04)
        Behavior on color { ColorAnimation { duration: 80 } }

        Text {
            objectName: "glyph"
            anchors.centerIn: parent
            text: copyArea.pressed ? "\u2713" : "\u2398"
            color: copyArea.pressed ? AppStyle.accentColor : AppStyle.textSecondary
            font.pixelSize: 12
            Behavior on color { ColorAnimation { duration: 80 } }
        }

        MouseArea {
            id: copyArea
            objectName: row.copyName
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.copyValue()
        }
    }
}
