import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components/DAWRules.js" as Rules

// The Bitwig Studio page: its installations and, under them, the state of the
// controller extension against the connected unit's firmware.
DAWPageFrame {
    id: root
    objectName: "bitwigView"
    dawType: "bitwig"
    breadcrumbName: "Bitwig"
    notDetectedText: "Bitwig Studio was not detected on this system."
    installationsColumnName: "bitwigInstallationsColumn"
    installDelegateName: "bitwigInstallDelegate"

    property var extensionsList: []
    readonly property var _extension: Rules.firstExtension(extensionsList)
    readonly property string _extensionState: _extension ? Rules.scriptRowState(_extension) : ""

    function refreshExtensions() {
        extensionsList = Rules.asList(ApplicationController.getAnnotatedBitwigExtensions())
    }

    afterFirstRefresh: () => refreshExtensions()

    updateScriptType: "bitwig"
    updateAvailable: ApplicationController.hasBitwigExtensionUpdateAvailable
    updateVersion: ApplicationController.bitwigExtensionUpdateVersion
    updateLabel: "Update Extension to Latest"
    updateTooltipTitle: "Update Bitwig Extension"
    updateTooltipText: "Download and install the compatible\nBitwig extension."
    updateButtonName: "bitwigUpdateBtn"
    updateRowName: "bitwigBtnRow"
    updateAreaName: "bitwigBtnArea"

    Connections {
        target: ApplicationController
        function onBitwigCompatibilityChanged() { root.refreshExtensions() }
    }

    panelFooterShown: _extension !== null
    panelFooterTopMargin: 8
    panelFooter: RowLayout {
        objectName: "extensionRow"
        spacing: 8

        Rectangle {
            objectName: "extensionDot"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 6
            implicitHeight: 6
            Layout.minimumWidth: 6
            radius: 3
            color: root._extension ? Rules.dotColor(root._extensionState, AppStyle.accentColor) : "transparent"
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Text {
                objectName: "extensionName"
                Layout.fillWidth: true
                text: root._extension ? Rules.name(root._extension) + " extension" : ""
                textFormat: Text.PlainText
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 12
            }
            Text {
                objectName: "extensionIncompatibleLine"
                Layout.fillWidth: true
                visible: root._extensionState === "incompatible"
                text: root._extension ? Rules.incompatibleLine(root._extension) : ""
                textFormat: Text.PlainText
                color: "#f59e0b"
                font.family: AppStyle.fontFamily
                font.pixelSize: 10
            }
            Text {
                objectName: "extensionUpdateLine"
                Layout.fillWidth: true
                visible: root._extensionState === "outdated"
                text: root._extension ? Rules.updateLine(root._extension) : ""
                textFormat: Text.PlainText
                color: AppStyle.accentText
                font.family: AppStyle.fontFamily
                font.pixelSize: 10
            }
        }

        Text {
            objectName: "extVersionBadge"
            Layout.alignment: Qt.AlignVCenter
            text: root._extension ? Rules.scriptVersionText(root._extension) : ""
            textFormat: Text.PlainText
            color: root._extension
                   ? Rules.stateTextColor(root._extensionState, AppStyle.accentText, AppStyle.textDimmed)
                   : "transparent"
            font.family: AppStyle.monoFontFamily
            font.pixelSize: 11
        }
    }
}
