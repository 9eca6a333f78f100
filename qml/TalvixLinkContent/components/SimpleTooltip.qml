import QtQuick
import QtQuick.Controls
import "../style"

// Hover tip with a wrapped description only; same timing as TitledTooltip.
ToolTip {
    id: root

    property string description
    property int maxWidth: 180
    property int customTimeout: 4000
    property color textColor: Qt.rgba(1, 1, 1, 0.85)
    property real textWeight: Font.Normal

    delay: 300
    timeout: customTimeout

    contentItem: Text {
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

    background: TooltipBackground {}
}
