import QtQuick
import QtQuick.Layouts
import "../style"
import "DAWRules.js" as Rules

// One installed DAW application: name, version and, where the DAW has remote
// scripts to check, one row per script with its state. Shows only the map it is given.
Item {
    id: root

    property var installation: ({})

    implicitWidth: cardColumn.implicitWidth
    implicitHeight: cardColumn.implicitHeight

    ColumnLayout {
        id: cardColumn
        objectName: "cardColumn"
        width: root.width
        spacing: 12

        RowLayout {
            objectName: "cardHeader"
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "cardStatusDot"
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 8
                implicitHeight: 8
                Layout.minimumWidth: 8
                radius: 4
                color: "#22c55e"
            }

            Text {
                objectName: "cardName"
                Layout.fillWidth: true
                text: Rules.displayName(root.installation)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 14
                font.weight: Font.Medium
            }

            Rectangle {
                objectName: "versionChip"
                implicitWidth: versionText.implicitWidth + 16
                implicitHeight: 20
                radius: 4
                color: Qt.rgba(1, 1, 1, 0.06)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.1)

                Text {
                    id: versionText
                    objectName: "versionText"
                    anchors.centerIn: parent
                    text: Rules.versionChipText(root.installation)
                    textFormat: Text.PlainText
                    color: AppStyle.textSecondary
                    font.family: AppStyle.monoFontFamily
                    font.pixelSize: 11
                }
            }
        }

        ColumnLayout {
            objectName: "scriptsSection"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            spacing: 6
            visible: Rules.hasScripts(root.installation)

            Repeater {
                objectName: "scriptRows"
                model: Rules.scriptDetails(root.installation)

                delegate: RowLayout {
                    id: scriptRow
                    objectName: "scriptRow"
                    required property var modelData
                    required property int index
                    readonly property string rowState: Rules.cardRowState(modelData)
                    Layout.fillWidth: true
                    spacing: 8

                    Rectangle {
                        objectName: "scriptDot"
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: 6
                        implicitHeight: 6
                        Layout.minimumWidth: 6
                        radius: 3
                        color: Rules.dotColor(scriptRow.rowState, AppStyle.accentColor)
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2

                        Text {
                            objectName: "scriptName"
                            Layout.fillWidth: true
                            text: Rules.name(scriptRow.modelData)
                            textFormat: Text.PlainText
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }
                        Text {
                            objectName: "incompatibleLine"
                            Layout.fillWidth: true
                            visible: scriptRow.rowState === "incompatible"
                            text: Rules.incompatibleLine(scriptRow.modelData)
                            textFormat: Text.PlainText
                            color: "#f59e0b"
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 10
                        }
                        Text {
                            objectName: "updateLine"
                            Layout.fillWidth: true
                            visible: scriptRow.rowState === "outdated"
                            text: Rules.updateLine(scriptRow.modelData)
                            textFormat: Text.PlainText
                            color: AppStyle.accentText
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 10
                        }
                    }

                    Text {
                        objectName: "scriptStateText"
                        text: Rules.cardStateText(scriptRow.modelData)
                        textFormat: Text.PlainText
                        color: Rules.stateTextColor(scriptRow.rowState, AppStyle.accentText,
                                                    AppStyle.textDimmed)
                        font.family: AppStyle.monoFontFamily
                        font.pixelSize: 11
                    }
                }
            }
        }
    }
}
