import QtQuick
import QtQuick.Layouts
import "../../style"

// A heading over the section's panel; the panel is the section's child.
ColumnLayout {
    property string title

    Layout.fillWidth: true
    spacing: 20

    Text {
        text: parent.title
        color: AppStyle.textPrimary
        font.family: AppStyle.fontFamily
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
}
