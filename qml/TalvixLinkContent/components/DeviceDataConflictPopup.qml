import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../style"

// The prompt shown when a unit sent data that differ from the working copy: the
// differing sections with a tick each, and two answers. Modal; only its own
// buttons close it, and its host carries the answer out. From the keyboard Tab
// and Shift+Tab move the focus between the two buttons (none has it at first),
// and Return, Enter or Space press the one that has it; Escape does nothing.
Popup {
    id: root

    property bool hasPads: false
    property bool hasSetlists: false
    property bool hasConfig: false
    property bool adoptPads: false
    property bool adoptSetlists: false
    property bool adoptConfig: false

    readonly property bool canAdopt: adoptPads || adoptSetlists || adoptConfig

    signal keepCacheRequested()
    signal adoptRequested(bool pads, bool setlists, bool config)

    // Gives the prompt the keys; the window calls it for the one on top.
    function takeKeys() {
        keyTarget.forceActiveFocus()
    }

    function keep() {
        close()
        keepCacheRequested()
    }

    function adopt() {
        if (!canAdopt)
            return
        close()
        adoptRequested(adoptPads, adoptSetlists, adoptConfig)
    }

    // The button Return, Enter and Space press: none until Tab reaches one.
    PromptKeys {
        id: keys
        buttons: [keepButton, adoptButton]
        onActivated: (button) => {
            if (button === keepButton)
                root.keep()
            else
                root.adopt()
        }
    }

    function openFor(pads, setlists, config) {
        hasPads = pads
        hasSetlists = setlists
        hasConfig = config
        adoptPads = pads
        adoptSetlists = setlists
        adoptConfig = config
        keys.reset()
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    // Its own width where the window has room; never wider than the window.
    width: Math.min(440, parent ? parent.width - 40 : 440)
    height: content.implicitHeight + 60
    padding: 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose

    background: Rectangle {
        color: AppStyle.dialogBg
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg
    }

    component TickRow: Rectangle {
        id: tickRow
        property string label
        property bool ticked
        signal toggled()

        Layout.fillWidth: true
        Layout.preferredHeight: 40
        radius: AppStyle.radiusSm
        color: rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.03) : "transparent"

        Rectangle {
            objectName: "tickBox"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 4
            border.width: 1
            border.color: tickRow.ticked ? AppStyle.accentColor : AppStyle.checkBoxOutline
            color: tickRow.ticked ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.05)

            Text {
                anchors.centerIn: parent
                visible: tickRow.ticked
                text: "✓"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                font.bold: true
            }
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 32
            anchors.verticalCenter: parent.verticalCenter
            text: tickRow.label
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        MouseArea {
            id: rowArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: tickRow.toggled()
        }
    }

    onCanAdoptChanged: {
        if (!canAdopt && keys.focusedButton === adoptButton)
            keys.focusedButton = keepButton
    }

    contentItem: Item {
        id: keyTarget
        focus: true

        // Every key stops here: only the buttons answer the prompt.
        Keys.onPressed: (event) => {
            keys.handle(event)
            event.accepted = true
        }

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 30
            spacing: 20

            Text {
                text: "New Data Received from Kalder"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: "The Kalder sent data that differs from your current working copy. Choose which sections "
                      + "to keep as-is, or replace with the data from the device."
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                wrapMode: Text.WordWrap
                lineHeight: 1.3
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                TickRow {
                    objectName: "adoptPadsCheckBox"
                    visible: root.hasPads
                    label: "Pads"
                    ticked: root.adoptPads
                    onToggled: root.adoptPads = !root.adoptPads
                }
                TickRow {
                    objectName: "adoptSetlistsCheckBox"
                    visible: root.hasSetlists
                    label: "Setlists"
                    ticked: root.adoptSetlists
                    onToggled: root.adoptSetlists = !root.adoptSetlists
                }
                TickRow {
                    objectName: "adoptConfigCheckBox"
                    visible: root.hasConfig
                    label: "Configuration"
                    ticked: root.adoptConfig
                    onToggled: root.adoptConfig = !root.adoptConfig
                }
            }
            Item {
                Layout.fillHeight: true
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 12

                Item {
                    Layout.fillWidth: true
                }
                Rectangle {
                    id: keepButton
                    objectName: "keepButton"
                    Layout.preferredWidth: 130
                    Layout.preferredHeight: 36
                    radius: AppStyle.radiusSm
                    readonly property bool keyFocused: keys.hasFocus(keepButton)
                    color: keepArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
                    border.width: keyFocused ? 2 : 1
                    border.color: keyFocused ? AppStyle.textPrimary : AppStyle.glassBorder

                    Text {
                        anchors.centerIn: parent
                        text: "Keep My Data"
                        color: AppStyle.textPrimary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        id: keepArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.keep()
                    }
                }
                Rectangle {
                    id: adoptButton
                    objectName: "adoptButton"
                    readonly property bool canAdopt: root.canAdopt
                    readonly property bool available: canAdopt
                    readonly property bool keyFocused: keys.hasFocus(adoptButton)
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 36
                    radius: AppStyle.radiusSm
                    opacity: canAdopt ? 1.0 : 0.5
                    border.width: keyFocused ? 2 : 0
                    border.color: AppStyle.textPrimary
                    color: adoptArea.pressed ? AppStyle.accentFillPressed
                                             : (adoptArea.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)

                    Text {
                        anchors.centerIn: parent
                        text: "Use Kalder Data"
                        color: "white"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        id: adoptArea
                        objectName: "adoptArea"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: adoptButton.canAdopt ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: root.adopt()
                    }
                }
            }
        }
    }
}
