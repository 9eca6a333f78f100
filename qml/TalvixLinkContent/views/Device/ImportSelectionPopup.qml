import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../style"
import "../../components"

// Which sections of a data model file to import; every opening ticks all three.
// From the keyboard Tab reaches Cancel and Import, Return or Space presses the
// one reached, and Escape cancels.
Popup {
    id: root

    property bool importPads: true
    property bool importSetlists: true
    property bool importConfig: true
    readonly property bool canImport: importPads || importSetlists || importConfig

    signal importRequested()

    function requestImport() {
        if (!canImport)
            return
        close()
        importRequested()
    }

    onAboutToShow: {
        importPads = true
        importSetlists = true
        importConfig = true
        keys.reset()
    }

    PromptKeys {
        id: keys
        buttons: [importCancelButton, importConfirmButton]
        onActivated: (button) => {
            if (button === importCancelButton)
                root.close()
            else
                root.requestImport()
        }
    }

    // Centred on the view that declares it, not on the whole window.
    anchors.centerIn: parent
    width: 400
    height: 340
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24

    background: Rectangle {
        color: AppStyle.dialogBg
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg
    }

    contentItem: ColumnLayout {
        spacing: 16
        focus: true
        Keys.onPressed: (event) => { event.accepted = keys.handle(event) }

        Text {
            text: "Import Selection"
            font.family: AppStyle.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: AppStyle.textPrimary
        }

        Text {
            Layout.fillWidth: true
            text: "Choose which sections to import from the file."
            wrapMode: Text.WordWrap
            font.family: AppStyle.fontFamily
            font.pixelSize: 13
            color: AppStyle.textSecondary
        }

        Repeater {
            model: [
                { key: "importPads", label: "Pads", description: "Button configurations for all modes and banks" },
                { key: "importSetlists", label: "Setlists", description: "All setlists and their tracks" },
                { key: "importConfig", label: "Configuration",
                  description: "Theme, brightness, display mode, MIDI settings" }
            ]

            Rectangle {
                id: sectionRow
                required property var modelData
                readonly property bool ticked: root[modelData.key]
                objectName: modelData.key + "Row"
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                radius: AppStyle.radiusSm
                color: sectionArea.containsMouse ? Qt.rgba(1, 1, 1, 0.03) : "transparent"

                RowLayout {
                    anchors.fill: parent
                    spacing: 12

                    Rectangle {
                        objectName: "checkSquare"
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                        radius: 4
                        color: sectionRow.ticked ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.05)
                        border.width: 1
                        border.color: sectionRow.ticked ? AppStyle.accentColor : AppStyle.checkBoxOutline
                        Text {
                            anchors.centerIn: parent
                            visible: sectionRow.ticked
                            text: "✓"
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 13
                            font.bold: true
                            color: AppStyle.textPrimary
                        }
                    }

                    Column {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            text: sectionRow.modelData.label
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: AppStyle.textPrimary
                        }
                        Text {
                            text: sectionRow.modelData.description
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                            color: AppStyle.textSecondary
                        }
                    }
                }

                MouseArea {
                    id: sectionArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root[sectionRow.modelData.key] = !root[sectionRow.modelData.key]
                }
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12

            Rectangle {
                id: importCancelButton
                objectName: "importCancelButton"
                Layout.preferredWidth: 90
                Layout.preferredHeight: 36
                radius: AppStyle.radiusSm
                color: cancelArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
                border.width: 1
                border.color: AppStyle.glassBorder
                Text {
                    anchors.centerIn: parent
                    text: "Cancel"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: AppStyle.textPrimary
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.close()
                }
                KeyFocusRing { visible: keys.hasFocus(importCancelButton) }
            }

            PageButton {
                id: importConfirmButton
                objectName: "importConfirmButton"
                Layout.preferredWidth: 90
                Layout.preferredHeight: 36
                radius: AppStyle.radiusSm
                framed: true
                text: "Import"
                fontSize: 13
                fontWeight: Font.DemiBold
                available: root.canImport
                dimmedOpacity: 0.4
                onClicked: root.requestImport()
                KeyFocusRing { visible: keys.hasFocus(importConfirmButton) }
            }
        }
    }
}
