import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../style"
import "../components"
import "../components/IconTint.js" as IconTint
import "Settings"
import "SettingsRules.js" as SettingsRules

// Application information and licence, the two macOS permissions, and the
// logging options with the diagnostic identifiers.
Item {
    id: page
    objectName: "settingsView"

    // Flickables stop at their ends and let presses reach the page's own items.
    function setUpScrollArea(flickable) {
        ApplicationController.setFiltersChildMouseEvents(flickable, false)
        flickable.boundsBehavior = Flickable.StopAtBounds
    }

    function openLink(link) {
        if (SettingsRules.isOpenableLink(link))
            Qt.openUrlExternally(link)
        else
            console.log("[SettingsView] Link not opened, not a web or mail address:", link)
    }

    Item {
        id: topBar
        width: parent.width
        height: 60

        Row {
            anchors.left: parent.left
            anchors.leftMargin: 40
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Text {
                text: "Settings"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 14
                font.bold: true
            }
        }
    }

    ScrollView {
        id: settingsScrollView
        objectName: "settingsScrollView"
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 30
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        // The style draws the bar over the area's right edge: the content stops short of it.
        rightPadding: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0
        Component.onCompleted: page.setUpScrollArea(contentItem)

        ColumnLayout {
            objectName: "settingsColumn"
            width: settingsScrollView.availableWidth
            spacing: 40

            SettingsSection {
                title: "Application Information"

                GlassPanel {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 250

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 30
                        spacing: 25

                        RowLayout {
                            spacing: 20

                            Image {
                                Layout.preferredWidth: 60
                                Layout.preferredHeight: 60
                                // The artwork is black: drawn in the text colour, as in the sidebar.
                                source: IconTint.tintedSource(Qt.resolvedUrl("../assets/icons/link.svg"),
                                                              AppStyle.textPrimary)
                                sourceSize: Qt.size(120, 120)
                                fillMode: Image.PreserveAspectFit
                                smooth: true
                                mipmap: true
                            }

                            ColumnLayout {
                                Text {
                                    text: "Talvix Link"
                                    color: AppStyle.textPrimary
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 22
                                    font.bold: true
                                }
                                Text {
                                    objectName: "versionLine"
                                    text: "Version " + ApplicationController.appVersion
                                    textFormat: Text.PlainText
                                    color: AppStyle.textSecondary
                                    font.family: AppStyle.monoFontFamily
                                    font.pixelSize: 14
                                }
                            }
                        }

                        Text {
                            Layout.maximumWidth: 600
                            Layout.fillWidth: true
                            text: "Designed for seamless integration with major DAWs and Talvix Controllers hardware."
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 14
                            wrapMode: Text.WordWrap
                            lineHeight: 1.4
                        }

                        Row {
                            spacing: 15

                            LinkButton {
                                objectName: "websiteButton"
                                text: "Website"
                                iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/website.svg"
                                onClicked: page.openLink(SettingsRules.kWebsiteUrl)
                            }
                            LinkButton {
                                objectName: "userManualButton"
                                text: "User Manual"
                                iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/user_manual.svg"
                                onClicked: page.openLink(SettingsRules.kSupportUrl)
                            }
                            LinkButton {
                                objectName: "licenceButton"
                                text: "Licence"
                                iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/licence.svg"
                                onClicked: licencePopup.open()
                            }
                        }
                    }
                }
            }

            SettingsSection {
                title: "macOS Permissions"

                GlassPanel {
                    Layout.fillWidth: true
                    Layout.preferredHeight: permissionsColumn.implicitHeight + 60

                    ColumnLayout {
                        id: permissionsColumn
                        anchors.fill: parent
                        anchors.margins: 30
                        spacing: 16

                        Text {
                            Layout.maximumWidth: 700
                            Layout.fillWidth: true
                            text: "TalvixLink requires the following macOS permissions to function correctly."
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 13
                            wrapMode: Text.WordWrap
                            lineHeight: 1.4
                        }

                        SettingsDivider {
                            Layout.topMargin: 4
                            Layout.bottomMargin: 4
                        }

                        PermissionRow {
                            objectName: "appManagementRow"
                            buttonName: "openAppMgmtBtn"
                            name: "App Management"
                            description: "Required to install MIDI Remote Scripts into Ableton Live."
                            granted: PermissionStatusService.appManagementGranted
                            onOpenSettings: PermissionStatusService.openAppManagementSettings()
                        }

                        PermissionRow {
                            objectName: "filesAndFoldersRow"
                            buttonName: "openFilesBtn"
                            name: "Files and Folders"
                            description: "Required to access local script and firmware files in your Documents folder."
                            granted: PermissionStatusService.filesAndFoldersGranted
                            onOpenSettings: PermissionStatusService.openFilesAndFoldersSettings()
                        }
                    }
                }
            }

            SettingsSection {
                title: "Logging & Metrics"

                GlassPanel {
                    Layout.fillWidth: true
                    Layout.preferredHeight: loggingColumn.implicitHeight + 60

                    ColumnLayout {
                        id: loggingColumn
                        anchors.fill: parent
                        anchors.margins: 30
                        spacing: 18

                        // The boxes follow the controller; only the user's own toggle is
                        // written back, so neither creating the page nor a change made by
                        // the controller stores anything.
                        StyledCheckBox {
                            id: metricsCheckBox
                            objectName: "metricsCheckBox"
                            text: "Send metrics to Talvix Controllers"
                            checked: ApplicationController.metricsEnabled
                            onToggled: {
                                ApplicationController.metricsEnabled = checked
                                checked = Qt.binding(() => ApplicationController.metricsEnabled)
                            }
                        }

                        StyledCheckBox {
                            id: debugLogsCheckBox
                            objectName: "debugLogsCheckBox"
                            text: "Include debug logs"
                            checked: ApplicationController.debugLogsEnabled
                            enabled: false
                            opacity: enabled ? 1.0 : 0.4
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                            onToggled: {
                                ApplicationController.debugLogsEnabled = checked
                                checked = Qt.binding(() => ApplicationController.debugLogsEnabled)
                            }
                        }

                        Text {
                            Layout.maximumWidth: 800
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            text: "No personal data is collected or transmitted. Metrics are used solely to improve application stability and performance."
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                            wrapMode: Text.WordWrap
                            lineHeight: 1.4
                        }

                        SettingsDivider {
                            Layout.topMargin: 4
                            Layout.bottomMargin: 2
                        }

                        Text {
                            text: "Diagnostic Identifiers"
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            opacity: 0.7
                        }

                        IdentifierRow {
                            label: "Machine ID"
                            value: ApplicationController.machineId
                            fieldName: "machineIdInput"
                            copyName: "copyMachineArea"
                        }

                        IdentifierRow {
                            label: "Session ID"
                            value: ApplicationController.sessionId
                            fieldName: "sessionIdInput"
                            copyName: "copySessionArea"
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: licencePopup
        objectName: "licencePopup"

        // The licence page with its style blocks replaced; kept once read.
        property string licenceText: ""

        function loadLicence() {
            if (licenceText !== "")
                return
            const page = ApplicationController.licencePageText()
            if (page)
                licenceText = SettingsRules.rewriteLicence(page)
        }

        // Its own size where the page has room, else the page's less a margin
        // each side: the text scrolls inside, the title and Close stay shown.
        readonly property int pageMargin: 20
        anchors.centerIn: parent
        width: Math.min(720, page.width - 2 * pageMargin)
        height: Math.min(660, page.height - 2 * pageMargin)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 0
        onOpened: loadLicence()

        background: Rectangle {
            color: AppStyle.dialogBg
            border.width: 1
            border.color: AppStyle.glassBorder
            radius: AppStyle.radiusLg
        }

        contentItem: ColumnLayout {
            spacing: 20

            Text {
                Layout.topMargin: 20
                Layout.leftMargin: 20
                text: "Licence"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }

            ScrollView {
                id: licenceScrollView
                objectName: "licenceScrollView"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                ScrollBar.vertical.policy: ScrollBar.AlwaysOff
                Component.onCompleted: page.setUpScrollArea(contentItem)

                TextEdit {
                    objectName: "licenceTextArea"
                    width: licenceScrollView.availableWidth
                    text: licencePopup.licenceText
                    textFormat: TextEdit.RichText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WordWrap
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                    onLinkActivated: (link) => page.openLink(link)
                }
            }

            RowLayout {
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 20

                Item { Layout.fillWidth: true }

                Rectangle {
                    objectName: "licenceCloseButton"
                    Layout.preferredWidth: 100
                    Layout.preferredHeight: 36
                    radius: AppStyle.radiusSm
                    color: closeArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
                    border.width: 1
                    border.color: AppStyle.glassBorder

                    Text {
                        anchors.centerIn: parent
                        text: "Close"
                        color: AppStyle.textPrimary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }

                    MouseArea {
                        id: closeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: licencePopup.close()
                    }
                }
            }
        }
    }
}
