import QtQuick
import "../../style"

// One count of the import/export summary: its icon and its text.
Row {
    property alias iconSource: icon.source
    property alias text: label.text

    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    spacing: 5

    Image {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        sourceSize: Qt.size(16, 16)
        opacity: 0.7
    }

    Text {
        id: label
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        color: AppStyle.textSecondary
        font.pixelSize: 12
    }
}
