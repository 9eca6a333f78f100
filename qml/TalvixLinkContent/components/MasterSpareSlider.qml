import QtQuick
import QtQuick.Layouts
import "../style"

// MASTER/SPARE selector. It only asks for a change; the host owns isMaster.
Item {
    id: root

    property bool isMaster: true

    signal toggled(bool master)

    height: 40
    Layout.fillWidth: true

    Rectangle {
        id: track
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: height / 2
        border.width: 1
        border.color: AppStyle.glassBorder

        Rectangle {
            objectName: "highlight"
            width: (track.width - 4) / 2
            height: track.height - 4
            y: 2
            x: root.isMaster ? 2 : track.width / 2
            color: AppStyle.glassHighlight
            radius: height / 2
            border.width: 1
            border.color: AppStyle.accentColor
            Behavior on x { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }

        Row {
            anchors.fill: parent

            Repeater {
                model: [true, false]

                Item {
                    required property bool modelData
                    readonly property bool _selected: root.isMaster === modelData
                    width: track.width / 2
                    height: track.height

                    Text {
                        anchors.centerIn: parent
                        text: parent.modelData ? "MASTER" : "SPARE"
                        color: parent._selected ? AppStyle.accentText : AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: parent._selected ? Font.DemiBold : Font.Medium
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }

                    MouseArea {
                        objectName: parent.modelData ? "masterArea" : "spareArea"
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (root.isMaster !== parent.modelData)
                                root.toggled(parent.modelData)
                        }
                    }
                }
            }
        }
    }
}
