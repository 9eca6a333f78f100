import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "../../components/DAWRules.js" as Rules

// The "update to latest" button of a DAW page's section header. It starts the
// update of its script kind; progress and outcome show in the status bar.
Rectangle {
    id: root

    property string scriptType
    property bool updateAvailable: false
    property string targetVersion
    property string label
    property string tooltipTitle
    property string tooltipText
    property string rowName
    property string areaName

    visible: Rules.updateButtonShown(updateAvailable, ApplicationController.scriptUpdateInProgress)
    implicitWidth: contentRow.implicitWidth + 20
    implicitHeight: 30
    radius: AppStyle.radiusSm
    color: area.pressed ? AppStyle.accentFillPressed
                         : (area.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)

    Row {
        id: contentRow
        objectName: root.rowName
        anchors.centerIn: parent
        spacing: 6

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "⬆"
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 11
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }

    MouseArea {
        id: area
        objectName: root.areaName
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: ApplicationController.startScriptUpdate(root.scriptType)
    }

    TitledTooltip {
        objectName: root.objectName + "Tooltip"
        visible: area.containsMouse
        title: root.tooltipTitle
        description: Rules.tooltipDescription(root.tooltipText, root.targetVersion)
    }
}
