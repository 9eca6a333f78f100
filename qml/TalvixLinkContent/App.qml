import QtQuick
import QtQuick.Window
import TalvixLink
import "views"
import "style"
import "components"

// Root window: the main layout, the application-wide notices above it, the
// data-conflict prompt, and what closing the window means.
Window {
    id: appWindow

    // Room for the client area on the screen's free area. The start-up code
    // takes the frame and the panels off once the window is shown; until then
    // the screen's own figures stand in.
    property int screenRoomWidth: Math.min(Screen.width, Screen.desktopAvailableWidth) || 1280
    property int screenRoomHeight: Math.min(Screen.height, Screen.desktopAvailableHeight) || 800

    // The first size fits the screen, and so does the minimum: below the
    // layout's own minimum its sidebar scrolls and its pages compact.
    width: Math.min(1280, screenRoomWidth)
    height: Math.min(800, screenRoomHeight)
    minimumWidth: Math.min(mainLayout.minimumWidth, screenRoomWidth)
    minimumHeight: Math.min(mainLayout.minimumHeight, screenRoomHeight)
    visible: true
    title: "Talvix Link"

    // Only the first size follows the room: later the user's size stands, and
    // the start-up code shrinks it only when it no longer fits.
    Component.onCompleted: {
        width = width
        height = height
        Qt.callLater(focusTopLayer)
    }

    onClosing: (close) => {
        if (ApplicationController.isDebugMode) {
            Qt.quit()
            return
        }
        if (Boolean(ApplicationController.systemTray.handleCloseRequest()))
            Qt.quit()
        else
            close.accepted = false
    }

    // Qt 6.4 cannot choose a weight from a variable font: each weight the views
    // use is its own static file of the one "Outfit" family.
    FontLoader { id: outfitFont; source: "assets/fonts/Outfit_400Regular.ttf" }
    FontLoader { id: outfitMediumFont; source: "assets/fonts/Outfit_500Medium.ttf" }
    FontLoader { id: outfitDemiBoldFont; source: "assets/fonts/Outfit_600SemiBold.ttf" }
    FontLoader { id: outfitBoldFont; source: "assets/fonts/Outfit_700Bold.ttf" }

    MainLayout {
        id: mainLayout
        objectName: "mainLayout"
        anchors.fill: parent
        z: 0
    }

    NoticeOverlay {
        id: crashOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "crashOverlay"
        z: 1000
        visible: ApplicationController.previousCrashDetected
        partPrefix: "crash"
        panelName: "crashPanel"
        accentName: "accentLine"
        columnName: "crashPanelColumn"
        buttonName: "dismissButton"
        buttonAreaName: "dismissButtonArea"
        title: "Unexpected Shutdown Detected"
        body: ApplicationController.crashMessage
        onAcknowledged: ApplicationController.dismissCrashNotification()
    }

    NoticeOverlay {
        id: midiErrorOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "midiErrorOverlay"
        z: 1001
        visible: ApplicationController.midiInitFailed
        partPrefix: "midiError"
        panelName: "midiErrorPanel"
        accentName: "midiErrorAccentLine"
        columnName: "midiErrorColumn"
        buttonName: "midiErrorOkButton"
        buttonAreaName: "midiErrorOkArea"
        title: "MIDI Resources Failed to Initialize"
        body: "The application could not initialize MIDI resources after several attempts. "
              + "This is usually caused by a macOS MIDI server issue.\n\nPlease restart the application."
        onAcknowledged: Qt.quit()
    }

    NoticeOverlay {
        id: logWriteOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "logWriteOverlay"
        // Between the crash and the MIDI notices: no two layers share a z, so the
        // one drawn on top is always the one that takes the keys.
        z: 1000.5
        visible: ApplicationController.logWriteProblem !== ""
        partPrefix: "logWrite"
        panelName: "logWritePanel"
        accentName: "logWriteAccentLine"
        columnName: "logWriteColumn"
        buttonName: "logWriteOkButton"
        buttonAreaName: "logWriteOkArea"
        title: "Log File Cannot Be Written"
        body: ApplicationController.logWriteProblem
        onAcknowledged: ApplicationController.dismissLogWriteProblem()
    }

    // What the application must tell whatever page is shown (a settings file
    // that cannot be written, ...), one at a time.
    NoticeOverlay {
        id: appNoticeOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "appNoticeOverlay"
        z: 1003
        visible: ApplicationController.noticeTitle !== ""
        partPrefix: "appNotice"
        panelName: "appNoticePanel"
        accentName: "appNoticeAccentLine"
        columnName: "appNoticeColumn"
        buttonName: "appNoticeOkButton"
        buttonAreaName: "appNoticeOkArea"
        title: ApplicationController.noticeTitle
        body: ApplicationController.noticeText
        onAcknowledged: ApplicationController.dismissNotice()
    }

    // Quitting while a unit's firmware or configuration is written, or with edits
    // not sent, asks first; keeping it running is the default.
    readonly property var quitGuard: ApplicationController.systemTray
                                     ? ApplicationController.systemTray.quitGuard : null

    NoticeOverlay {
        id: quitDuringFlashOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "quitDuringFlashOverlay"
        z: 1004
        visible: !!quitGuard && quitGuard.confirmationOpen
        partPrefix: "quitDuringFlash"
        panelName: "quitDuringFlashPanel"
        accentName: "quitDuringFlashAccentLine"
        columnName: "quitDuringFlashColumn"
        buttonName: "keepRunningButton"
        buttonAreaName: "keepRunningArea"
        buttonText: "Keep Running"
        secondButtonText: quitGuard ? quitGuard.quitAnswerText : ""
        secondButtonName: "quitAnywayButton"
        thirdButtonText: quitGuard ? quitGuard.sendFirstText : ""
        thirdButtonName: "sendFirstButton"
        title: quitGuard ? quitGuard.confirmationTitle : ""
        body: quitGuard ? quitGuard.confirmationText : ""
        onAcknowledged: quitGuard.cancelQuit()
        onSecondChosen: quitGuard.confirmQuit()
        onThirdChosen: quitGuard.sendFirst()
    }

    // Firmware the registry does not pair with this application is flashed only
    // when the user says so (the firmware update section's start raises it); not
    // flashing is the default.
    readonly property var firmwareUpdateManager: typeof UpdateModule !== "undefined" && UpdateModule
                                                 ? UpdateModule.updateManager : null

    NoticeOverlay {
        id: unlistedFirmwareOverlay
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        objectName: "unlistedFirmwareOverlay"
        z: 1003.5
        visible: !!firmwareUpdateManager && firmwareUpdateManager.unlistedFirmwareQuestion !== ""
        partPrefix: "unlistedFirmware"
        panelName: "unlistedFirmwarePanel"
        accentName: "unlistedFirmwareAccentLine"
        columnName: "unlistedFirmwareColumn"
        buttonName: "keepFirmwareButton"
        buttonAreaName: "keepFirmwareArea"
        buttonText: "Cancel"
        secondButtonText: "Flash Anyway"
        secondButtonName: "flashAnywayButton"
        title: "Firmware Not Listed as Compatible"
        body: firmwareUpdateManager ? firmwareUpdateManager.unlistedFirmwareQuestion : ""
        onAcknowledged: firmwareUpdateManager.declineUnlistedFirmware()
        onSecondChosen: firmwareUpdateManager.confirmUnlistedFirmware()
    }

    // Notices and the data-conflict prompt share the window's pop-up layer with
    // every pop-up of the pages (z 0, below them all): one stack, drawn by z. The
    // one on top takes the clicks (each is modal) and the keys: whenever one opens
    // or closes, or the focus moves elsewhere while one is open, the top one takes
    // them back; a closed one leaves the scene and with it the keys.
    readonly property var windowLayers: [crashOverlay, logWriteOverlay, midiErrorOverlay, deviceDataConflictPopup,
                                         appNoticeOverlay, unlistedFirmwareOverlay, quitDuringFlashOverlay]

    function topLayer() {
        let top = null
        for (const layer of windowLayers) {
            if (layer && layer.visible && (!top || layer.z > top.z))
                top = layer
        }
        return top
    }

    function focusTopLayer() {
        const top = topLayer()
        if (top && !top.activeFocus)
            top.takeKeys()
    }

    onActiveFocusItemChanged: Qt.callLater(focusTopLayer)

    DeviceDataConflictPopup {
        id: deviceDataConflictPopup
        objectName: "deviceDataConflictPopup"
        z: 1002
        onVisibleChanged: Qt.callLater(appWindow.focusTopLayer)
        onKeepCacheRequested: {
            if (ApplicationController.kalderManager)
                ApplicationController.kalderManager.dismissDeviceDataConflict()
        }
        onAdoptRequested: (pads, setlists, config) => {
            if (ApplicationController.kalderManager)
                ApplicationController.kalderManager.adoptDeviceData(pads, setlists, config)
        }
    }

    // A prompt raised while the controller page is hidden waits for that page:
    // only the user answers it.
    property var pendingDeviceDataConflict: null

    function showPendingDeviceDataConflict() {
        const pending = pendingDeviceDataConflict
        if (!pending || !mainLayout.isKalderViewActive)
            return
        pendingDeviceDataConflict = null
        deviceDataConflictPopup.openFor(pending.pads, pending.setlists, pending.config)
    }

    Connections {
        target: ApplicationController.kalderManager
        function onDeviceDataConflictDetected(pads, setlists, config) {
            pendingDeviceDataConflict = { pads: pads, setlists: setlists, config: config }
            showPendingDeviceDataConflict()
        }
        function onDeviceDataConflictWithdrawn() {
            pendingDeviceDataConflict = null
            deviceDataConflictPopup.close()
        }
    }

    Connections {
        target: mainLayout
        function onIsKalderViewActiveChanged() { showPendingDeviceDataConflict() }
    }
}
