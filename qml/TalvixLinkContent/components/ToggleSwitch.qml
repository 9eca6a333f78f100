import QtQuick
import QtQuick.Layouts
import "../style"

// On/off switch: labelled halves, a round knob without labels, or read-only text.
Item {
    id: root

    property bool checked: false
    property string labelOn: "ON"
    property string labelOff: "OFF"
    property bool showLabels: true
    property bool readOnly: false

    signal toggled(bool isChecked)

    function _set(value) {
        if (checked === value)
            return
        checked = value
        toggled(value)
    }

    height: 40
    Layout.fillWidth: true

    Rectangle {
        id: track
        objectName: "track"
        anchors.fill: parent
        color: root.readOnly ? "transparent" : Qt.rgba(0, 0, 0, 0.3)
        radius: height / 2
        border.width: 1
        border.color: root.readOnly ? "transparent" : AppStyle.glassBorder

        Text {
            objectName: "readOnlyText"
            visible: root.readOnly
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: root.checked ? root.labelOn : root.labelOff
            textFormat: Text.PlainText
            color: AppStyle.accentText
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }

        Rectangle {
            objectName: "highlight"
            visible: !root.readOnly
            height: track.height - 4
            width: root.showLabels ? (track.width - 4) / 2 : track.height - 4
            y: 2
            x: root.checked ? (root.showLabels ? track.width / 2 : track.width - width - 2) : 2
            color: AppStyle.glassHighlight
            radius: height / 2
            border.width: 1
            border.color: AppStyle.accentColor
            Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }

        Row {
            visible: root.showLabels && !root.readOnly
            anchors.fill: parent

            Repeater {
                model: [false, true]

                Item {
                    required property bool modelData
                    readonly property bool _selected: root.checked === modelData
                    width: track.width / 2
                    height: track.height

                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData ? root.labelOn : root.labelOff
                        textFormat: Text.PlainText
                        color: parent._selected ? AppStyle.accentText : AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: parent._selected ? Font.DemiBold : Font.Medium
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }

                    MouseArea {
                        objectName: parent.modelData ? "onArea" : "offArea"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._set(parent.modelData)
                    }
                }
            }
        }

        MouseArea {
            objectName: "knobArea"
            visible: !root.showLabels && !root.readOnly
            enabled: visible
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root._set(!root.checked)
        }
    }
}
