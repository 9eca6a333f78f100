import QtCore
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "../../components/DAWRules.js" as Rules

// The Reaper page: the scripts folder the user chose, the scripts in it judged
// against the connected unit's firmware, the update button, and the Reaper
// installations the scan found.
DAWPageFrame {
    id: root
    objectName: "reaperView"
    dawType: "reaper"
    breadcrumbName: "Reaper"
    notDetectedText: "Reaper was not detected on this system."

    property var scriptsList: []

    function refreshScripts() {
        scriptsList = Rules.asList(ApplicationController.getAnnotatedReaperScripts())
    }

    afterFirstRefresh: () => refreshScripts()

    // The stored folder, else Documents.
    function startFolder() {
        return Rules.dialogStartFolder(ApplicationController.reaperScriptFolder,
            StandardPaths.writableLocation(StandardPaths.DocumentsLocation),
            path => ApplicationController.urlFromLocalFile(path))
    }

    function openFolderDialog() {
        scriptsFolderDialog.currentFolder = startFolder()
        scriptsFolderDialog.open()
    }

    // The dialog's choice, written only when it is an existing local folder
    // other than the stored one; the refresh follows reaperScriptFolderChanged.
    function acceptFolder(url) {
        const path = ApplicationController.localFileFromUrl(url)
        if (path === "") {
            console.warn("[ReaperView] Not a local folder: " + url)
            return
        }
        const folder = Rules.folderToWrite(path, ApplicationController.reaperScriptFolder,
            candidate => ApplicationController.isExistingFolder(candidate))
        if (folder === "") {
            if (path !== ApplicationController.reaperScriptFolder)
                console.warn("[ReaperView] Not an existing folder: " + path)
            return
        }
        ApplicationController.reaperScriptFolder = folder
    }

    Connections {
        target: ApplicationController
        function onReaperScriptFolderChanged() { root.refreshScripts() }
        function onScriptCompatibilityChanged() { root.refreshScripts() }
    }

    FolderDialog {
        id: scriptsFolderDialog
        objectName: "scriptsFolderDialog"
        title: "Select Reaper Scripts Folder"
        onAccepted: root.acceptFolder(selectedFolder)
    }

    leadingSection: ColumnLayout {
        objectName: "scriptsSection"
        spacing: 20

        RowLayout {
            objectName: "scriptsHeader"
            Layout.fillWidth: true
            spacing: 12

            Text {
                objectName: "scriptsHeading"
                Layout.fillWidth: true
                text: "Reaper Scripts"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }

            DAWUpdateButton {
                objectName: "reaperViewUpdateBtn"
                scriptType: "reaper"
                updateAvailable: ApplicationController.hasReaperScriptUpdateAvailable
                targetVersion: ApplicationController.reaperScriptUpdateVersion
                label: "Update Scripts to Latest"
                tooltipTitle: "Update Reaper Scripts"
                tooltipText: "Download and install the compatible\nReaper scripts."
                rowName: "reaperBtnRow"
                areaName: "reaperBtnArea"
            }
        }

        GlassPanel {
            objectName: "scriptsPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: scriptsColumn.implicitHeight + 60

            ColumnLayout {
                id: scriptsColumn
                objectName: "scriptsColumn"
                anchors.fill: parent
                anchors.margins: 30
                spacing: 16

                Text {
                    objectName: "folderLabel"
                    text: "Scripts Folder"
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                }

                RowLayout {
                    objectName: "folderRow"
                    Layout.fillWidth: true
                    spacing: 8

                    Rectangle {
                        objectName: "pathField"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 36
                        radius: AppStyle.radiusSm
                        color: Qt.rgba(1, 1, 1, 0.05)
                        border.width: 1
                        border.color: AppStyle.glassBorder

                        Text {
                            objectName: "pathText"
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            verticalAlignment: Text.AlignVCenter
                            text: Rules.pathFieldText(ApplicationController.reaperScriptFolder)
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: Rules.pathFieldIsSet(ApplicationController.reaperScriptFolder)
                                   ? AppStyle.textPrimary : AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }
                    }

                    Rectangle {
                        objectName: "browseButton"
                        Layout.preferredWidth: 80
                        Layout.preferredHeight: 36
                        radius: AppStyle.radiusSm
                        color: browseHover.containsMouse ? Qt.rgba(1, 1, 1, 0.15) : Qt.rgba(1, 1, 1, 0.08)
                        border.width: 1
                        border.color: AppStyle.glassBorder

                        Text {
                            anchors.centerIn: parent
                            text: "Browse…"
                            color: AppStyle.textPrimary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }

                        MouseArea {
                            id: browseHover
                            objectName: "browseHover"
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.openFolderDialog()
                        }
                    }
                }

                ColumnLayout {
                    objectName: "scriptsList"
                    Layout.fillWidth: true
                    spacing: 6
                    visible: Rules.pathFieldIsSet(ApplicationController.reaperScriptFolder)

                    Text {
                        objectName: "emptyFolderLine"
                        visible: root.scriptsList.length === 0
                        text: "No Reaper scripts found in this folder."
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        opacity: 0.7
                    }

                    Repeater {
                        objectName: "scriptRows"
                        model: root.scriptsList

                        delegate: RowLayout {
                            id: scriptDelegate
                            objectName: "scriptDelegate"
                            required property var modelData
                            required property int index
                            readonly property string rowState: Rules.scriptRowState(modelData)
                            Layout.fillWidth: true
                            spacing: 8

                            Rectangle {
                                objectName: "scriptDot"
                                Layout.alignment: Qt.AlignVCenter
                                implicitWidth: 6
                                implicitHeight: 6
                                Layout.minimumWidth: 6
                                radius: 3
                                color: Rules.dotColor(scriptDelegate.rowState, AppStyle.accentColor)
                            }

                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2

                                Text {
                                    objectName: "scriptName"
                                    Layout.fillWidth: true
                                    text: Rules.name(scriptDelegate.modelData)
                                    textFormat: Text.PlainText
                                    color: AppStyle.textSecondary
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 12
                                }
                                Text {
                                    objectName: "incompatibleLine"
                                    Layout.fillWidth: true
                                    visible: scriptDelegate.rowState === "incompatible"
                                    text: Rules.incompatibleLine(scriptDelegate.modelData)
                                    textFormat: Text.PlainText
                                    color: "#f59e0b"
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 10
                                }
                                Text {
                                    objectName: "updateLine"
                                    Layout.fillWidth: true
                                    visible: scriptDelegate.rowState === "outdated"
                                    text: Rules.updateLine(scriptDelegate.modelData)
                                    textFormat: Text.PlainText
                                    color: AppStyle.accentText
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 10
                                }
                            }

                            Text {
                                objectName: "scriptVersionText"
                                Layout.alignment: Qt.AlignVCenter
                                text: Rules.scriptVersionText(scriptDelegate.modelData)
                                textFormat: Text.PlainText
                                color: Rules.stateTextColor(scriptDelegate.rowState, AppStyle.accentText,
                                                            AppStyle.textDimmed)
                                font.family: AppStyle.monoFontFamily
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }
        }
    }
}
