import QtQuick
import "../style"

// Translucent card on which pages group their content; its children are the content.
Rectangle {
    color: AppStyle.glassBg
    border.width: 1
    border.color: AppStyle.glassBorder
    radius: AppStyle.radiusMd
}
