import QtQuick
import "../style"

// Stands for a page of the view stack that is not built yet: its name, centred.
Item {
    property string title

    Text {
        anchors.centerIn: parent
        text: parent.title
        textFormat: Text.PlainText
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 18
        font.weight: Font.Medium
    }
}
