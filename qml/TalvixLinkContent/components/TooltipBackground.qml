import QtQuick
import "../style"

// The panel behind both tool tips.
Rectangle {
    color: Qt.rgba(0.08, 0.08, 0.12, 0.97)
    border.width: 1
    border.color: AppStyle.glassBorder
    radius: 6
}
