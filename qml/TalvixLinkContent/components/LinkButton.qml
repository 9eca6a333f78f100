import QtQuick
import "../style"
import "IconTint.js" as IconTint

// Small bordered button with an optional icon; lifts by 2 px under the pointer.
Item {
    id: root

    property string text: "Link"
    property string iconSource: ""

    signal clicked()

    width: content.implicitWidth + 24
    height: 36
    implicitWidth: width
    implicitHeight: height

    Rectangle {
        objectName: "background"
        width: parent.width
        height: parent.height
        y: mouseArea.containsMouse ? -2 : 0
        radius: AppStyle.radiusSm
        color: mouseArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
        border.width: 1
        border.color: mouseArea.containsMouse ? AppStyle.accentColor : AppStyle.glassBorder
        Behavior on y { NumberAnimation { duration: 200 } }
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on border.color { ColorAnimation { duration: 200 } }
    }

    Row {
        id: content
        objectName: "content"
        anchors.centerIn: parent
        spacing: 8

        Image {
            objectName: "icon"
            visible: root.iconSource !== ""
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize: Qt.size(32, 32)
            fillMode: Image.PreserveAspectFit
            source: IconTint.tintedSource(root.iconSource === "" ? "" : Qt.resolvedUrl(root.iconSource),
                                          AppStyle.textPrimary)
        }

        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 14
        }
    }

    MouseArea {
        id: mouseArea
        objectName: "mouseArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
