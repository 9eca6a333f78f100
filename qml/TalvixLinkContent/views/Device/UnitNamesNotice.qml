import QtQuick
import QtQuick.Layouts
import "../../style"

// Says which names the unit holds, or would hold, otherwise than the user gave
// them (after a confirmed write, or an import), until the user closes it.
Rectangle {
    id: root

    property var manager: null
    readonly property string message: manager && manager.unitNamesNotice ? String(manager.unitNamesNotice) : ""
    // The names come from users and files: a few lines at most, the rest elided.
    readonly property int maximumLines: 8

    visible: message.length > 0
    implicitHeight: visible ? row.implicitHeight + 2 * row.anchors.margins : 0
    radius: AppStyle.radiusSm
    color: Qt.rgba(0.98, 0.75, 0.14, 0.08)
    border.width: 1
    border.color: AppStyle.cautionText

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12

        Text {
            objectName: "unitNamesNoticeText"
            Layout.fillWidth: true
            text: root.message
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            maximumLineCount: root.maximumLines
            elide: Text.ElideRight
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            color: AppStyle.textPrimary
        }

        Rectangle {
            objectName: "unitNamesNoticeClose"
            Layout.preferredWidth: 64
            Layout.preferredHeight: 28
            Layout.alignment: Qt.AlignTop
            radius: AppStyle.radiusSm
            color: closeArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
            border.width: 1
            border.color: AppStyle.glassBorder
            Text {
                anchors.centerIn: parent
                text: "Close"
                font.family: AppStyle.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: AppStyle.textPrimary
            }
            MouseArea {
                id: closeArea
                objectName: "unitNamesNoticeCloseArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: if (root.manager) root.manager.dismissUnitNamesNotice()
            }
        }
    }
}
