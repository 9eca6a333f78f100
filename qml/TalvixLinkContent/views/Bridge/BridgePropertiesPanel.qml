import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "BridgeRules.js" as BridgeRules

// The chosen DAW's settings page. It feeds every page from the bridge controller
// and turns the QLab and Pro Tools pages' change signals into controller writes.
ColumnLayout {
    id: root
    objectName: "bridgePropertiesPanel"

    property int currentDAWIndex: 0

    spacing: 20

    // Feeds test the controller as the handlers do, so without one the pages keep
    // their own defaults and nothing is logged as a type error.
    readonly property var _controller: typeof BridgeModule !== "undefined" && BridgeModule
                                       ? BridgeModule.dawBridgeController : null

    function _feed(property, fallback) {
        return _controller ? _controller[property] : fallback
    }

    component TextPage: Item {
        property alias text: label.text
        Layout.fillWidth: true
        implicitHeight: 60

        Text {
            id: label
            anchors.fill: parent
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
    }

    // The host's first value is logged once, whether or not it arrived as a change.
    property int _loggedIndex: 0

    function _logIndex() {
        _loggedIndex = currentDAWIndex
        console.debug("[BridgePropertiesPanel] currentDAWIndex changed to:", currentDAWIndex)
    }

    onCurrentDAWIndexChanged: _logIndex()
    Component.onCompleted: {
        if (currentDAWIndex !== 0 && _loggedIndex !== currentDAWIndex)
            _logIndex()
    }

    StackLayout {
        id: pageStack
        objectName: "pageStack"
        Layout.fillWidth: true
        currentIndex: {
            const index = BridgeRules.panelPageIndex(root.currentDAWIndex)
            console.debug("[BridgePropertiesPanel] StackLayout currentIndex calculated as:", index,
                          "from currentDAWIndex:", root.currentDAWIndex)
            return index
        }

        TextPage {
            objectName: "noDawPage"
            text: "Select a DAW to view settings"
        }

        BridgeQlabSettings {
            objectName: "qlabPage"
            Layout.fillWidth: true
            qlabCurrentFieldSource: root._feed("qlabCurrentFieldSource", "running")
            qlabDurationFieldSource: root._feed("qlabDurationFieldSource", "longestRunning")
            qlabUseTopLevelForCurrent: root._feed("qlabUseTopLevelForCurrent", false)
            qlabUseTopLevelForNext: root._feed("qlabUseTopLevelForNext", false)
            qlabHandleCueLists: root._feed("qlabHandleCueLists", false)
            qlabPrevCueListLanding: root._feed("qlabPrevCueListLanding", 0)
            qlabTopLevelHierarchyMode: root._feed("qlabTopLevelHierarchyMode", 0)
            qlabSendCueColor: root._feed("qlabSendCueColor", true)

            onCurrentFieldSourceChanged: (source) => root._write("qlabCurrentFieldSource", source)
            onDurationFieldSourceChanged: (source) => root._write("qlabDurationFieldSource", source)
            onUseTopLevelForCurrentChanged: (useTop) => root._write("qlabUseTopLevelForCurrent", useTop)
            onUseTopLevelForNextChanged: (useTop) => root._write("qlabUseTopLevelForNext", useTop)
            onHandleCueListsChanged: (handle) => root._write("qlabHandleCueLists", handle)
            onPrevCueListLandingChanged: (landing) => root._write("qlabPrevCueListLanding", landing)
            onTopLevelHierarchyModeChanged: (mode) => root._write("qlabTopLevelHierarchyMode", mode)
            onSendCueColorChanged: (enabled) => root._write("qlabSendCueColor", enabled)
        }

        BridgeProtoolsSettings {
            objectName: "protoolsPage"
            Layout.fillWidth: true
            protoolsMarkerSortMode: root._feed("protoolsMarkerSortMode", "number")
            protoolsMtcTrafficDetected: root._feed("protoolsMtcTrafficDetected", false)
            protoolsMtcTrafficStatus: root._feed("protoolsMtcTrafficStatus", "Waiting for MTC...")
            protoolsRttMs: root._feed("protoolsRttMs", 0)
            protoolsRttMinMs: root._feed("protoolsRttMinMs", -1)
            protoolsRttMaxMs: root._feed("protoolsRttMaxMs", 0)

            onMarkerSortModeChanged: (mode) => root._write("protoolsMarkerSortMode", mode)
        }

        BridgeLogicSettings {
            objectName: "logicPage"
            Layout.fillWidth: true
            logicClipboardValid: root._feed("logicClipboardValid", false)
            logicClipboardStatus: root._feed("logicClipboardStatus", "No markers in clipboard")
            logicImportedMarkerCount: root._feed("logicImportedMarkerCount", 0)
            logicImportedMarkers: root._feed("logicImportedMarkers", [])
            savedMarkerLists: root._feed("savedMarkerLists", [])
        }

        TextPage {
            objectName: "abletonPage"
            text: "Ableton Live monitoring — no settings required"
        }

        TextPage {
            objectName: "reaperPage"
            text: "Reaper monitoring — no settings required"
        }

        BridgeCubaseSettings {
            objectName: "cubasePage"
            Layout.fillWidth: true
            cubaseFileLoaded: root._feed("cubaseFileLoaded", false)
            cubaseFilePath: root._feed("cubaseFilePath", "")
            cubaseMarkerCount: root._feed("cubaseMarkerCount", 0)
            cubaseImportedMarkers: root._feed("cubaseImportedMarkers", [])
            cubaseIsMaster: root._feed("cubaseIsMaster", true)
        }
    }

    // A page's change, written through the controller's setter; dropped without one.
    function _write(property, value) {
        if (!_controller)
            return
        _controller[property] = value
    }
}
