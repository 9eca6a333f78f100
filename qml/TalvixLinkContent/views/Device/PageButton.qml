import QtQuick
import "../../style"

// A filled button of the controller page. While not `available` it is dimmed
// and ignores clicks (it still shows its cursor, so Import can say "forbidden").
Rectangle {
    id: root

    property string text: ""
    property bool available: true
    property bool framed: false
    property int fontSize: 12
    property int fontWeight: Font.Medium
    property real dimmedOpacity: 0.5
    property int availableCursor: Qt.PointingHandCursor
    property int unavailableCursor: Qt.ArrowCursor
    readonly property alias hovered: area.containsMouse
    readonly property alias pressed: area.pressed

    signal clicked()

    width: 120
    height: 30
    radius: 6
    opacity: available ? 1.0 : dimmedOpacity
    color: area.pressed ? AppStyle.accentFillPressed
                        : (area.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)
    border.width: framed ? 1 : 0
    border.color: Qt.lighter(AppStyle.accentColor, 1.3)

    Text {
        anchors.centerIn: parent
        text: root.text
        font.family: AppStyle.fontFamily
        font.pixelSize: root.fontSize
        font.weight: root.fontWeight
        color: AppStyle.textPrimary
    }

    MouseArea {
        id: area
        objectName: "buttonArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: root.available ? root.availableCursor : root.unavailableCursor
        onClicked: if (root.available) root.clicked()
    }
}
