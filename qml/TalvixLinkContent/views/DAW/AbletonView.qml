import QtQuick
import TalvixLink

// The Ableton Live page: each installation's remote scripts judged against the
// connected unit's firmware, and the button that installs the compatible ones.
DAWPageFrame {
    id: root
    objectName: "abletonView"
    dawType: "ableton"
    breadcrumbName: "Ableton"
    notDetectedText: "Ableton Live was not detected on this system."
    listSource: () => ApplicationController.getAnnotatedAbletonInstallations()

    updateScriptType: "ableton"
    updateAvailable: ApplicationController.hasAbletonScriptUpdateAvailable
    updateVersion: ApplicationController.abletonScriptUpdateVersion
    updateLabel: "Update Scripts to Latest"
    updateTooltipTitle: "Update Ableton Scripts"
    updateTooltipText: "Download and install the compatible\nAbleton MIDI Remote Scripts."
    updateButtonName: "abletonViewUpdateBtn"
    updateRowName: "abletonBtnRow"
    updateAreaName: "abletonBtnArea"

    Connections {
        target: ApplicationController
        function onScriptCompatibilityChanged() { root.refreshInstallations() }
    }
}
