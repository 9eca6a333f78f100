import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "../../components/DAWRules.js" as Rules

// The frame every DAW page is built on: breadcrumb, scroll area and the
// "Detected Installations" panel with one card per installation. A page fills
// in its DAW and may add an update button, a section above and a panel footer.
Item {
    id: root

    property string dawType
    property string breadcrumbName
    property string notDetectedText
    // A function giving the installations; without one, the model's list for dawType.
    property var listSource: null
    // Called once after the first refresh, before the page follows the scans.
    property var afterFirstRefresh: null
    property var installations: []

    // The optional update button beside the heading; no script type, no button.
    property string updateScriptType
    property bool updateAvailable: false
    property string updateVersion
    property string updateLabel
    property string updateTooltipTitle
    property string updateTooltipText
    property string updateButtonName: "updateButton"
    property string updateRowName
    property string updateAreaName

    property Component leadingSection: null
    property Component panelFooter: null
    property bool panelFooterShown: true
    property int panelFooterTopMargin: 0
    property string installationsColumnName: "installationsColumn"
    property string installDelegateName: "installDelegate"

    function refreshInstallations() {
        installations = Rules.asList(listSource ? listSource() : DAWInstallationModel.getInstallationsForDaw(dawType))
    }

    Component.onCompleted: {
        refreshInstallations()
        if (afterFirstRefresh)
            afterFirstRefresh()
        DAWInstallationModel.scanFinished.connect(refreshInstallations)
    }
    Component.onDestruction: DAWInstallationModel.scanFinished.disconnect(refreshInstallations)

    component PanelLine: Text {
        textFormat: Text.PlainText
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 14
        font.weight: Font.Normal
        opacity: 0.7
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "topBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 60

            Breadcrumb {
                objectName: "breadcrumb"
                anchors.left: parent.left
                anchors.leftMargin: 40
                anchors.verticalCenter: parent.verticalCenter
                section: "DAW"
                page: root.breadcrumbName
            }
        }

        ScrollView {
            id: scrollView
            objectName: "dawScrollView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 30
            clip: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: contentColumn.implicitHeight > scrollView.availableHeight
                                       ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            // The style draws the bar over the area's right edge: the content stops short of it.
            rightPadding: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0

            Component.onCompleted: {
                ApplicationController.setFiltersChildMouseEvents(contentItem, false)
                contentItem.boundsBehavior = Flickable.StopAtBounds
            }

            ColumnLayout {
                id: contentColumn
                objectName: "contentColumn"
                width: scrollView.availableWidth
                spacing: 40

                Loader {
                    objectName: "leadingSection"
                    Layout.fillWidth: true
                    active: root.leadingSection !== null
                    visible: active
                    sourceComponent: root.leadingSection
                }

                ColumnLayout {
                    objectName: "installationsSection"
                    Layout.fillWidth: true
                    spacing: 20

                    RowLayout {
                        objectName: "installationsHeader"
                        Layout.fillWidth: true
                        spacing: 12

                        Text {
                            objectName: "installationsHeading"
                            Layout.fillWidth: true
                            text: "Detected Installations"
                            color: AppStyle.textPrimary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 18
                            font.weight: Font.DemiBold
                        }

                        DAWUpdateButton {
                            objectName: root.updateButtonName
                            scriptType: root.updateScriptType
                            updateAvailable: root.updateScriptType !== "" && root.updateAvailable
                            targetVersion: root.updateVersion
                            label: root.updateLabel
                            tooltipTitle: root.updateTooltipTitle
                            tooltipText: root.updateTooltipText
                            rowName: root.updateRowName
                            areaName: root.updateAreaName
                        }
                    }

                    GlassPanel {
                        objectName: "installationsPanel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: installationsColumn.implicitHeight + 60

                        ColumnLayout {
                            id: installationsColumn
                            objectName: root.installationsColumnName
                            anchors.fill: parent
                            anchors.margins: 30
                            spacing: 0

                            PanelLine {
                                objectName: "scanningLine"
                                text: "Scanning…"
                                visible: Rules.panelLines(DAWInstallationModel.isScanning, root.installations).scanning
                            }
                            PanelLine {
                                objectName: "notDetectedLine"
                                text: root.notDetectedText
                                visible: Rules.panelLines(DAWInstallationModel.isScanning, root.installations).notDetected
                            }

                            Repeater {
                                objectName: "installations"
                                model: root.installations

                                delegate: ColumnLayout {
                                    id: entry
                                    objectName: root.installDelegateName
                                    required property var modelData
                                    required property int index
                                    readonly property bool separated: Rules.separatorShown(index)
                                    Layout.fillWidth: true
                                    spacing: 0

                                    Rectangle {
                                        objectName: "installSeparator"
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: entry.separated ? 1 : 0
                                        Layout.topMargin: entry.separated ? 16 : 0
                                        Layout.bottomMargin: entry.separated ? 16 : 0
                                        visible: entry.separated
                                        color: Qt.rgba(1, 1, 1, 0.07)
                                    }
                                    DAWInstallationCard {
                                        objectName: "installationCard"
                                        Layout.fillWidth: true
                                        installation: entry.modelData
                                    }
                                }
                            }

                            Loader {
                                objectName: "panelFooter"
                                Layout.fillWidth: true
                                Layout.topMargin: visible ? root.panelFooterTopMargin : 0
                                active: root.panelFooter !== null
                                visible: active && root.panelFooterShown
                                sourceComponent: root.panelFooter
                            }
                        }
                    }
                }
            }
        }
    }
}
