import QtQuick
import "../style"

// Marks unsaved changes: fades in when they appear, vanishes at once when they go.
Rectangle {
    id: root

    property bool modified: false

    width: 8
    height: 8
    radius: width / 2
    color: AppStyle.accentColor
    visible: modified
    opacity: modified ? 1.0 : 0.0

    Behavior on opacity {
        id: fade
        enabled: false
        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
    }

    // The value at creation shows without a fade.
    Component.onCompleted: fade.enabled = true
}
