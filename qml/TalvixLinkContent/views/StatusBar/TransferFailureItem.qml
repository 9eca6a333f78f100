import QtQuick
import QtQuick.Controls
import "../../style"
import "../../components/NoticeText.js" as NoticeText

// The reads and writes of a unit that failed and have not succeeded since: a
// red dot and the latest failure, the whole list in a tool tip on hover. It
// shows on every page, so a write that did not reach the unit is never missed.
Item {
    id: root

    // Texts of the manager's transferFailures, oldest first.
    property var failures: []
    readonly property bool shown: failures.length > 0
    readonly property string latest: shown ? String(failures[failures.length - 1]) : ""
    readonly property string summary: shown && failures.length > 1
                                      ? latest + " (+" + (failures.length - 1) + " more)" : latest

    // A string list from C++ is a sequence, not an Array.
    function allText() {
        const lines = []
        for (let i = 0; i < failures.length; ++i)
            lines.push(String(failures[i]))
        return lines.join("\n")
    }

    visible: shown
    // The text's own width: the layout may give less, and the text is then cut.
    implicitWidth: dot.width + row.spacing + Math.ceil(label.implicitWidth)
    implicitHeight: row.implicitHeight

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        width: root.width
        spacing: 6

        Rectangle {
            id: dot
            objectName: "transferFailureDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: AppStyle.errorColor
        }

        Text {
            id: label
            objectName: "transferFailureText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, root.width - dot.width - row.spacing)
            text: root.summary
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: AppStyle.errorText
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
        }
    }

    MouseArea {
        id: hoverArea
        objectName: "transferFailureHoverArea"
        anchors.fill: parent
        hoverEnabled: true

        ToolTip {
            id: tip
            objectName: "transferFailureTooltip"
            // Failures name units and pads from outside: the tip wraps them within its
            // width, at most so many lines, and never grows off the window.
            readonly property int maxTextWidth: 460
            readonly property int maxLines: 14
            visible: hoverArea.containsMouse && root.shown
            delay: 200
            padding: 10
            width: Math.min(implicitWidth, maxTextWidth + leftPadding + rightPadding)
            background: Rectangle {
                color: Qt.rgba(0.08, 0.08, 0.12, 0.97)
                border.width: 1
                border.color: AppStyle.glassBorder
                radius: 6
            }
            contentItem: Text {
                objectName: "transferFailureTooltipText"
                text: NoticeText.bounded(root.allText())
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                maximumLineCount: tip.maxLines
                elide: Text.ElideRight
                color: "white"
                font.family: AppStyle.fontFamily
                font.pixelSize: 11
            }
        }
    }
}
