import QtQuick
import QtQuick.Controls
import "../style"

// Hover tip with a title, a divider and a wrapped description. The host binds
// `visible` to its hover; the tip opens after 300 ms and hides after customTimeout.
ToolTip {
    id: root

    property string title
    property string description
    property int maxWidth: 180
    property int customTimeout: 4000
    property color textColor: Qt.rgba(1, 1, 1, 0.85)
    property real textWeight: Font.Normal

    delay: 300
    timeout: customTimeout

    contentItem: Column {
        padding: 10
        spacing: 4

        Text {
            objectName: "tooltipTitle"
            text: root.title
            textFormat: Text.PlainText
            color: "white"
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }

        Rectangle {
            objectName: "tooltipDivider"
            width: root.maxWidth
            height: 1
            color: Qt.rgba(1, 1, 1, 0.15)
        }

        Text {
            objectName: "tooltipDescription"
            width: root.maxWidth
            text: root.description
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: root.textColor
            font.family: AppStyle.fontFamily
            font.pixelSize: 11
            font.weight: root.textWeight
        }
    }

    background: TooltipBackground {}
}
