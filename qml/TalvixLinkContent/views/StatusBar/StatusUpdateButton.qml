import QtQuick
import QtQuick.Layouts
import "../../style"
import "../../components"

// An accent button of the status bar with the warning icon and a titled tooltip.
Rectangle {
    id: root

    property string text
    property string rowName
    property string areaName
    property string tooltipTitle
    property string tooltipDescription
    property int tooltipTimeout: 4000
    property int tooltipWidth: 180
    property color tooltipTextColor: Qt.rgba(1, 1, 1, 0.85)
    property real tooltipTextWeight: Font.Normal
    readonly property alias hovered: area.containsMouse
    // Short of room, the button shows its icon alone; its tooltip still names it.
    property bool compact: false
    readonly property int fullWidth: icon.width + content.spacing + Math.ceil(label.implicitWidth) + 20
    readonly property int compactWidth: icon.width + 16

    signal clicked()

    Layout.alignment: Qt.AlignVCenter
    Layout.preferredHeight: 22
    Layout.preferredWidth: compact ? compactWidth : fullWidth
    radius: AppStyle.radiusSm
    color: area.pressed ? AppStyle.accentFillPressed
                         : (area.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)
    Behavior on color { objectName: "fillFade"; ColorAnimation { duration: 150 } }

    Row {
        id: content
        objectName: root.rowName
        anchors.centerIn: parent
        spacing: 5

        Image {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            source: "../../assets/icons/warning.svg"
            sourceSize: Qt.size(14, 14)
        }

        Text {
            id: label
            objectName: "label"
            visible: !root.compact
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: "white"
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
        }
    }

    MouseArea {
        id: area
        objectName: root.areaName
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }

    TitledTooltip {
        objectName: "tooltip"
        visible: area.containsMouse
        title: root.tooltipTitle
        description: root.tooltipDescription
        customTimeout: root.tooltipTimeout
        maxWidth: root.tooltipWidth
        textColor: root.tooltipTextColor
        textWeight: root.tooltipTextWeight
    }
}
