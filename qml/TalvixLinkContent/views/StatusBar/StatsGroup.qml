import QtQuick
import "../../style"
import "../../components/IconTint.js" as IconTint

// One count of the import/export summary: its icon and its text.
Row {
    id: root
    property url iconSource: ""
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
        source: IconTint.tintedSource(root.iconSource, AppStyle.textSecondary)
    }

    Text {
        id: label
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
    }
}
