import QtQuick
import QtQuick.Layouts
import "../../style"

// A 1 × 20 divider between groups of the status bar.
Rectangle {
    Layout.alignment: Qt.AlignVCenter
    Layout.preferredWidth: 1
    Layout.preferredHeight: 20
    color: AppStyle.glassBorder
}
