import QtQuick
import QtQuick.Controls
import TalvixLink
import "../style"
import "NoticeText.js" as NoticeText

// A blocking notice of the whole window: a scrim that takes every press, a glass
// panel with a title, a body text and an OK button, or, given a second (and a
// third) answer, two (or three) buttons. The panel fits the window whatever the text says: the body
// scrolls inside it and the buttons stay on screen.
//
// It lives in the window's pop-up layer, the one stack of notices, prompts and
// pop-ups: its z orders it against them, so what is drawn on top is what takes
// the clicks, and the host gives the keys to the one on top (`takeKeys`).
// Escape gives the first answer; Tab moves between the answers; Return, Enter
// and Space give the answer that has the focus (the first, until Tab moves it).
Popup {
    id: root

    property string title
    property string body
    property string buttonText: "OK"
    // A second answer, left of the first; none while empty.
    property string secondButtonText: ""
    property string secondButtonName
    // A third answer, left of the second; none while empty or without a second.
    property string thirdButtonText: ""
    property string thirdButtonName
    // Object names of the parts, so each notice can be told apart by its own names.
    property string partPrefix
    property string panelName
    property string accentName
    property string columnName
    property string buttonName
    property string buttonAreaName
    // The scrim over the window.
    property color color: Qt.rgba(0, 0, 0, 0.6)

    // The panel's own width where the window has room, and what it keeps free
    // at the window's edges where it has not.
    readonly property int panelWidth: 480
    readonly property int edgeMargin: 24
    readonly property int titleMaxLines: 3
    readonly property bool hasSecondAnswer: secondButtonText !== ""
    readonly property bool hasThirdAnswer: hasSecondAnswer && thirdButtonText !== ""
    // Which answer Return, Enter and Space give.
    property bool secondFocused: false
    property bool thirdFocused: false

    signal acknowledged()
    signal secondChosen()
    signal thirdChosen()

    // Gives the notice the keys; the window calls it for the one on top.
    function takeKeys() {
        keyTarget.forceActiveFocus()
    }

    function _answer(second) {
        if (second)
            secondChosen()
        else
            acknowledged()
    }

    // First, second, third, and round again.
    function _focusNext() {
        if (!hasSecondAnswer)
            return
        if (secondFocused && hasThirdAnswer) {
            secondFocused = false
            thirdFocused = true
        } else if (secondFocused || thirdFocused) {
            secondFocused = false
            thirdFocused = false
        } else {
            secondFocused = true
        }
    }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    // The scrim below is the notice's own dimming.
    dim: false
    focus: true
    closePolicy: Popup.NoAutoClose
    onAboutToShow: {
        secondFocused = false
        thirdFocused = false
    }
    // An answer that goes while the notice is open takes the focus with it.
    onHasThirdAnswerChanged: if (!hasThirdAnswer) thirdFocused = false
    onHasSecondAnswerChanged: if (!hasSecondAnswer) secondFocused = false

    background: Rectangle {
        objectName: root.partPrefix + "Scrim"
        color: root.color
    }

    contentItem: Item {
        id: keyTarget
        focus: true

        Keys.onPressed: (event) => {
            switch (event.key) {
            case Qt.Key_Escape:
                root._answer(false)
                break
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
                if (root.hasThirdAnswer && root.thirdFocused)
                    root.thirdChosen()
                else
                    root._answer(root.hasSecondAnswer && root.secondFocused)
                break
            case Qt.Key_Tab:
            case Qt.Key_Backtab:
            case Qt.Key_Left:
            case Qt.Key_Right:
                root._focusNext()
                break
            default:
                return
            }
            event.accepted = true
        }

        MouseArea {
            objectName: root.partPrefix + "MouseCatcher"
            anchors.fill: parent
        }

        Rectangle {
            id: panel
            objectName: root.panelName

            readonly property int topRoom: accentLine.height + 24
            readonly property int bottomRoom: 20
            readonly property int gap: 16
            readonly property int barRoom: 12
            readonly property real naturalHeight: topRoom + titleText.height + gap + bodyText.implicitHeight + gap
                                                  + buttons.height + bottomRoom

            anchors.centerIn: parent
            width: Math.min(root.panelWidth, root.width - 2 * root.edgeMargin)
            height: Math.min(naturalHeight, root.height - 2 * root.edgeMargin)
            // Opaque, as the dialog pop-ups are: cards behind the scrim must not cross the text.
            color: AppStyle.dialogBg
            border.width: 1
            border.color: AppStyle.glassBorder
            radius: AppStyle.radiusMd
            clip: true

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

            Item {
                id: column
                objectName: root.columnName
                anchors.fill: parent
                anchors.topMargin: panel.topRoom
                anchors.leftMargin: 28
                anchors.rightMargin: 28
                anchors.bottomMargin: panel.bottomRoom

                Text {
                    id: titleText
                    objectName: root.partPrefix + "Title"
                    anchors.top: parent.top
                    width: parent.width
                    text: NoticeText.bounded(root.title)
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    maximumLineCount: root.titleMaxLines
                    elide: Text.ElideRight
                    color: AppStyle.textPrimary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                }

                // What the panel cannot show at once scrolls here, between the title and the buttons.
                Flickable {
                    id: bodyArea
                    objectName: root.partPrefix + "BodyArea"
                    anchors.top: titleText.bottom
                    anchors.topMargin: panel.gap
                    anchors.bottom: buttons.top
                    anchors.bottomMargin: panel.gap
                    width: parent.width
                    clip: true
                    contentWidth: width
                    contentHeight: bodyText.implicitHeight
                    // A pixel of rounding between the two heights is no overflow.
                    interactive: contentHeight > height + 1
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {
                        objectName: root.partPrefix + "BodyScrollBar"
                        policy: bodyArea.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    Component.onCompleted: {
                        if (typeof ApplicationController !== "undefined" && ApplicationController)
                            ApplicationController.setFiltersChildMouseEvents(bodyArea, false)
                    }

                    Text {
                        id: bodyText
                        objectName: root.partPrefix + "Body"
                        // Room for the scroll bar is kept always: a width that followed
                        // the bar would change the height that decides the bar.
                        width: bodyArea.width - panel.barRoom
                        text: NoticeText.bounded(root.body)
                        textFormat: Text.PlainText
                        // A key or a path without blanks breaks where it must, inside the panel.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        lineHeightMode: Text.ProportionalHeight
                        lineHeight: 1.4
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                    }
                }

                Item {
                    id: buttons
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 40

                    Rectangle {
                        objectName: root.thirdButtonName
                        visible: root.hasThirdAnswer
                        anchors.right: secondButton.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(96, thirdLabel.implicitWidth + 28)
                        height: 36
                        radius: AppStyle.radiusSm
                        color: thirdArea.containsMouse ? AppStyle.glassHighlight : "transparent"
                        border.width: 1
                        border.color: root.thirdFocused ? AppStyle.accentColor : AppStyle.glassBorder
                        Behavior on color { objectName: "fillFade"; ColorAnimation { duration: 120 } }

                        Text {
                            id: thirdLabel
                            anchors.centerIn: parent
                            text: root.thirdButtonText
                            color: AppStyle.textPrimary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 13
                            font.weight: Font.Medium
                        }

                        MouseArea {
                            id: thirdArea
                            objectName: root.thirdButtonName + "Area"
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.thirdChosen()
                        }
                    }

                    Rectangle {
                        id: secondButton
                        objectName: root.secondButtonName
                        visible: root.hasSecondAnswer
                        anchors.right: firstButton.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(96, secondLabel.implicitWidth + 28)
                        height: 36
                        radius: AppStyle.radiusSm
                        color: secondArea.containsMouse ? AppStyle.glassHighlight : "transparent"
                        border.width: 1
                        border.color: root.secondFocused ? AppStyle.accentColor : AppStyle.glassBorder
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
                        border.width: root.hasSecondAnswer && !root.secondFocused && !root.thirdFocused ? 1 : 0
                        border.color: AppStyle.textPrimary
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
}
