import QtQuick
import QtQuick.Layouts
import "../../style"
import "../../components/IconTint.js" as IconTint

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
            font.family: AppStyle.monoFontFamily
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

        // The copy sign (U+2398) is in no font the views can count on: drawn as an icon.
        Image {
            objectName: "copyIcon"
            anchors.centerIn: parent
            visible: !copyArea.pressed
            width: 12
            height: 12
            sourceSize: Qt.size(24, 24)
            source: IconTint.tintedSource(Qt.resolvedUrl("../../assets/icons/copy.svg"), AppStyle.textSecondary)
        }

        Text {
            objectName: "glyph"
            anchors.centerIn: parent
            visible: copyArea.pressed
            text: "\u2713"
            color: AppStyle.accentText
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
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
