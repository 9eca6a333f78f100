import QtQuick
import "../style"

// The ring around a prompt's button that Return or Space would press.
Rectangle {
    objectName: "keyFocusRing"
    // The ring stands this far outside the button it marks.
    readonly property int offset: 3

    anchors.fill: parent
    anchors.margins: -offset
    radius: parent ? parent.radius + offset : 0
    color: "transparent"
    border.width: 2
    border.color: AppStyle.textPrimary
}
