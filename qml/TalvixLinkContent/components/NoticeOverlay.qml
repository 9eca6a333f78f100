import QtQuick
import "../style"

// A blocking notice of the whole window: a scrim that takes every left-button
// press, a glass panel with a title, a body text and an OK button, or, given a
// second answer, two buttons.
Rectangle {
    id: root

    property string title
    property string body
    property string buttonText: "OK"
    // A second answer, left of the first; none while empty.
    property string secondButtonText: ""
    property string secondButtonName
    // Object names of the parts, so each notice can be told apart by its own names.
    property string partPrefix
    property string panelName
    property string accentName
    property string columnName
    property string buttonName
    property string buttonAreaName

    signal acknowledged()
    signal secondChosen()

    anchors.fill: parent
    color: Qt.rgba(0, 0, 0, 0.6)

    MouseArea {
        objectName: root.partPrefix + "MouseCatcher"
        anchors.fill: parent
    }

    Rectangle {
        id: panel
        objectName: root.panelName
        anchors.centerIn: parent
        width: 480
        height: column.implicitHeight + 48
        // Opaque, as the dialog pop-ups are: cards behind the scrim must not cross the text.
        color: AppStyle.dialogBg
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusMd

        Rectangle {
            id: accentLine
            objectName: root.accentName
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: 3
            color: AppStyle.accentColor
            radius: AppStyle.radiusMd
        }

        Column {
            id: column
            objectName: root.columnName
            anchors.top: accentLine.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: 24
            anchors.leftMargin: 28
            anchors.rightMargin: 28
            spacing: 16

            Text {
                objectName: root.partPrefix + "Title"
                width: parent.width
                text: root.title
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 16
                font.weight: Font.DemiBold
            }

            Text {
                objectName: root.partPrefix + "Body"
                width: parent.width
                text: root.body
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                lineHeightMode: Text.ProportionalHeight
                lineHeight: 1.4
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
            }

            Item {
                width: parent.width
                height: 40

                Rectangle {
                    objectName: root.secondButtonName
                    visible: root.secondButtonText !== ""
                    anchors.right: firstButton.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(96, secondLabel.implicitWidth + 28)
                    height: 36
                    radius: AppStyle.radiusSm
                    color: secondArea.containsMouse ? AppStyle.glassHighlight : "transparent"
                    border.width: 1
                    border.color: AppStyle.glassBorder
                    Behavior on color { objectName: "fillFade"; ColorAnimation { duration: 120 } }

                    Text {
                        id: secondLabel
                        anchors.centerIn: parent
                        text: root.secondButtonText
                        color: AppStyle.textPrimary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    MouseArea {
                        id: secondArea
                        objectName: root.secondButtonName + "Area"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.secondChosen()
                    }
                }

                Rectangle {
                    id: firstButton
                    objectName: root.buttonName
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(96, firstLabel.implicitWidth + 28)
                    height: 36
                    radius: AppStyle.radiusSm
                    color: buttonArea.pressed ? AppStyle.accentFillPressed
                                              : (buttonArea.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)
                    Behavior on color { objectName: "fillFade"; ColorAnimation { duration: 120 } }

                    Text {
                        id: firstLabel
                        anchors.centerIn: parent
                        text: root.buttonText
                        color: "#ffffff"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Medium
                    }

                    MouseArea {
                        id: buttonArea
                        objectName: root.buttonAreaName
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.acknowledged()
                    }
                }
            }
        }
    }
}
