import QtQuick
import QtQuick.Controls
import "../../style"

// The status bar's thin progress bar: accent fill over a faint bordered track.
ProgressBar {
    id: control

    background: Rectangle {
        implicitWidth: control.width
        implicitHeight: control.height
        color: Qt.rgba(1, 1, 1, 0.05)
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: 2
    }

    contentItem: Item {
        implicitWidth: control.width
        implicitHeight: control.height

        Rectangle {
            objectName: "fill"
            width: control.visualPosition * control.width
            height: control.height
            radius: 2
            color: AppStyle.accentColor
        }
    }
}
