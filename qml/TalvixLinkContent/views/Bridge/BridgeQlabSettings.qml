import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "BridgeRules.js" as BridgeRules

// QLab options: what the unit's displays show and how next/previous treat cue
// lists. Values come in bound; every change goes out as a signal.
Item {
    id: root
    objectName: "bridgeQlabSettings"

    property string qlabCurrentFieldSource: "running"
    property string qlabDurationFieldSource: "longestRunning"
    property bool qlabUseTopLevelForCurrent: false
    property bool qlabUseTopLevelForNext: false
    property bool qlabHandleCueLists: false
    property int qlabPrevCueListLanding: 0
    property int qlabTopLevelHierarchyMode: 0
    property bool qlabSendCueColor: true

    readonly property var _controller: typeof BridgeModule !== "undefined" && BridgeModule
                                       ? BridgeModule.dawBridgeController : null
    readonly property var _sourceRows: [BridgeRules.kLongestRunning, BridgeRules.kLatestFired]

    signal currentFieldSourceChanged(string source)
    signal durationFieldSourceChanged(string source)
    signal useTopLevelForCurrentChanged(bool useTop)
    signal useTopLevelForNextChanged(bool useTop)
    signal handleCueListsChanged(bool handle)
    signal prevCueListLandingChanged(int landing)
    signal topLevelHierarchyModeChanged(int mode)
    signal sendCueColorChanged(bool enabled)

    implicitHeight: qlabColumn.implicitHeight

    component Label: Text {
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
    }

    component Title: Text {
        color: AppStyle.textPrimary
        font.family: AppStyle.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    // A click or a pick overwrites the control's own binding; these keep a later
    // change from the controller reaching it.
    Binding {
        target: currentCueCombo
        property: "currentValue"
        value: BridgeRules.currentSourceRow(root.qlabCurrentFieldSource)
    }

    Binding {
        target: currentCueTopLevel
        property: "checked"
        value: root.qlabUseTopLevelForCurrent
    }

    Binding {
        target: nextCueTopLevel
        property: "checked"
        value: root.qlabUseTopLevelForNext
    }

    Binding {
        target: topLevelModeDropdown
        property: "currentValue"
        value: BridgeRules.hierarchyModeRow(root.qlabTopLevelHierarchyMode)
    }

    Binding {
        target: durationCombo
        property: "currentValue"
        value: BridgeRules.durationSourceRow(root.qlabDurationFieldSource)
    }

    Binding {
        target: sendCueColorCheck
        property: "checked"
        value: root.qlabSendCueColor
    }

    Binding {
        target: handleCueListsCheck
        property: "checked"
        value: root.qlabHandleCueLists
    }

    Binding {
        target: prevLandingDropdown
        property: "currentValue"
        value: BridgeRules.landingRow(root.qlabPrevCueListLanding)
    }

    ColumnLayout {
        id: qlabColumn
        objectName: "qlabColumn"
        width: root.width
        spacing: 15

        MasterSpareSlider {
            objectName: "qlabRoleSlider"
            Layout.fillWidth: true
            isMaster: root._controller ? root._controller.qlabIsMaster : true
            onToggled: (master) => {
                if (root._controller)
                    root._controller.qlabIsMaster = master
            }
        }

        Title { text: "Kalder² Display Configuration" }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            Label { text: "Current Cue" }
            StyledDropdown {
                id: currentCueCombo
                currentValue: BridgeRules.currentSourceRow(root.qlabCurrentFieldSource)
                objectName: "currentCueCombo"
                Layout.fillWidth: true
                model: root._sourceRows
                onActivated: (index, value) => root.currentFieldSourceChanged(BridgeRules.currentSourceForRow(index))
            }
            StyledCheckBox {
                id: currentCueTopLevel
                checked: root.qlabUseTopLevelForCurrent
                objectName: "currentCueTopLevel"
                text: "Show Top Level Cue"
                onCheckedChanged: root.useTopLevelForCurrentChanged(checked)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            Label { text: "Selected Cue" }
            StyledCheckBox {
                id: nextCueTopLevel
                checked: root.qlabUseTopLevelForNext
                objectName: "nextCueTopLevel"
                text: "Show Top Level Cue"
                onCheckedChanged: root.useTopLevelForNextChanged(checked)
            }
        }

        ColumnLayout {
            id: topLevelModeSection
            objectName: "topLevelModeSection"
            Layout.fillWidth: true
            spacing: 5
            visible: BridgeRules.topLevelSectionVisible(currentCueTopLevel.checked, nextCueTopLevel.checked)

            Label { text: "Top Level Resolution" }
            StyledDropdown {
                id: topLevelModeDropdown
                currentValue: BridgeRules.hierarchyModeRow(root.qlabTopLevelHierarchyMode)
                objectName: "topLevelModeDropdown"
                Layout.fillWidth: true
                model: ["Top Level Cue", "Cue List"]
                onActivated: (index, value) => root.topLevelHierarchyModeChanged(index)
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            Label { text: "Duration" }
            StyledDropdown {
                id: durationCombo
                currentValue: BridgeRules.durationSourceRow(root.qlabDurationFieldSource)
                objectName: "durationCombo"
                Layout.fillWidth: true
                model: root._sourceRows
                onActivated: (index, value) => root.durationFieldSourceChanged(BridgeRules.durationSourceForRow(index))
            }
        }

        StyledCheckBox {
            id: sendCueColorCheck
            checked: root.qlabSendCueColor
            objectName: "sendCueColorCheck"
            text: "Send Cue Color"
            onCheckedChanged: root.sendCueColorChanged(checked)
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            Title { text: "Cue List Navigation" }
            StyledCheckBox {
                id: handleCueListsCheck
                checked: root.qlabHandleCueLists
                objectName: "handleCueListsCheck"
                text: "Handle Cue List Boundaries"
                onCheckedChanged: root.handleCueListsChanged(checked)
            }
            ColumnLayout {
                objectName: "landingGroup"
                Layout.fillWidth: true
                spacing: 5
                visible: handleCueListsCheck.checked

                Label { text: "On previous Cue List, jump to" }
                StyledDropdown {
                    id: prevLandingDropdown
                currentValue: BridgeRules.landingRow(root.qlabPrevCueListLanding)
                    objectName: "prevLandingDropdown"
                    Layout.fillWidth: true
                    model: ["First Cue", "Last Cue"]
                    onActivated: (index, value) => root.prevCueListLandingChanged(index)
                }
            }
        }
    }
}
