import QtQuick
import TalvixLink

// The application window itself on the stand-in services, walked through the
// states that once pushed controls out of it: a full status bar at the usual
// size and at the minimum, each notice over the devices page, and a firmware
// update that runs. Each step logs "state <name> ready" once its window has
// the size it asks for; the check photographs it, asks the geometry probe for
// the layout's faults, and presses F8 for the next one.
App {
    id: window
    title: "Talvix Screen States Check"

    readonly property var unit: ({
        persistentId: "usb:B", displayName: "Kalder", subtitle: "Port B · USB", serialNumber: "305419896",
        firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb",
        inputPort: "Kalder MIDI", outputPort: "Kalder MIDI", role: 1, connectedPort: "USB-B",
        manufacturer: "Talvix", isCompatible: true, isFirmwareOutdated: false })
    property int step: -1

    // What the pad panel program asks of every window it shows.
    function centreOf(name) {
        return [0, 0]
    }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const list = item.data !== undefined ? item.data : item.children
        for (let i = 0; list && i < list.length; ++i) {
            const found = find(list[i], name)
            if (found)
                return found
        }
        return null
    }

    function layout() {
        return find(contentItem, "mainLayout")
    }

    function page(index) {
        layout().selectPage(index)
    }

    function resizeTo(w, h) {
        width = w
        height = h
    }

    // Everything the status bar can show at once.
    function fillTheBar() {
        const manager = ApplicationController.kalderManager
        ApplicationController.isKalderConnected = true
        ApplicationController.connectedKalderCount = 1
        manager.readAllTotalCommandCount = 300
        manager.readAllRemainingCommandCount = 120
        manager.isReadAllInProgress = true
        manager.readAllProgressChanged()
        manager.importStatsReady(96, 8, 1)
        manager.transferFailures = ["Writing the pads Kalder [Live] failed: pads not confirmed: 121, 122"]
        ApplicationController.hasAbletonScriptUpdateAvailable = true
        ApplicationController.hasReaperScriptUpdateAvailable = true
        ApplicationController.hasBitwigExtensionUpdateAvailable = true
        ApplicationController.registryLoadFailed = true
        AppUpdater.latestVersion = "1.3.0"
        AppUpdater.updateState = 2
    }

    function clearNotices() {
        ApplicationController.noticeTitle = ""
        ApplicationController.noticeText = ""
        ApplicationController.logWriteProblem = ""
        ApplicationController.systemTray.quitGuard.confirmationOpen = false
        ApplicationController.previousCrashDetected = false
    }

    function showDevice() {
        page(3)
        const view = find(layout(), "devicesView")
        view.selectedPersistentId = unit.persistentId
        view.selectedDevice = unit
        find(find(view, "devicePropertiesPanel"), "propertiesAccordion").openSection(1)
    }

    // The configuration tab's "Selected Bank" list, scrolled near the page's end and
    // opened; true once it is open.
    function openBankList() {
        const view = find(layout(), "kalderView")
        const list = find(view, "bankIndexDropdown")
        if (!list)
            return false
        const popup = find(list, "dropdownPopup")
        if (popup.opened)
            return true
        const flick = find(view, "configScrollView").contentItem
        const at = list.mapToItem(flick.contentItem, 0, 0).y
        flick.contentY = Math.max(0, Math.min(at - flick.height + list.height + 24, flick.contentHeight - flick.height))
        popup.open()
        return false
    }

    // Each step names the size it wants (and may lower the screen's room first); it
    // is ready once the window has it and what the step waits for (`ready`) holds.
    readonly property var steps: [
        { name: "status-full-1280x800", size: [1280, 800], enter: () => {
            page(3)
            fillTheBar()
        } },
        { name: "status-full-1000x652", size: [1000, 652], enter: () => {} },
        { name: "notice-settings-not-saved", size: [1280, 800], enter: () => {
            showDevice()
            ApplicationController.noticeTitle = "Settings Not Saved"
            ApplicationController.noticeText = "Your changes could not be written to the settings file "
                + "(/Users/ana/Library/Preferences/com.talvix.TalvixLink.plist): the disk is full. "
                + "They stay in effect until TalvixLink quits."
        } },
        { name: "notice-log-file", size: [1280, 800], enter: () => {
            clearNotices()
            ApplicationController.logWriteProblem = "The log file /Users/ana/Library/Logs/TalvixLink/talvixlink.log "
                + "cannot be written: permission denied. Messages go to the system log until it can."
        } },
        { name: "notice-quit-during-flash", size: [1280, 800], enter: () => {
            clearNotices()
            const guard = ApplicationController.systemTray.quitGuard
            guard.confirmationText = "A firmware update is being written to Kalder (Stage Left). Quitting now "
                + "can leave the unit unusable until it is updated again."
            guard.confirmationOpen = true
        } },
        { name: "notice-crash", size: [1280, 800], enter: () => {
            clearNotices()
            ApplicationController.crashMessage = "TalvixLink encountered an unexpected shutdown during the "
                + "previous session.\nA crash report has been sent automatically."
            ApplicationController.previousCrashDetected = true
        } },
        // A settings file whose damaged keys are long and have no blanks, on a laptop
        // screen's window: the panel, its title and OK stay inside, the keys inside the panel.
        { name: "notice-settings-damaged", size: [1366, 743], enter: () => {
            clearNotices()
            showDevice()
            const named = []
            for (let i = 0; i < 5; ++i)
                named.push("daw/logic/markers/presetList" + i + "_" + "0123456789abcdef".repeat(25))
            named.push("3 more")
            ApplicationController.noticeTitle = "Settings File Damaged"
            ApplicationController.noticeText = "Part of TalvixLink's settings file could not be read:\n"
                + "/Users/ana/Library/Preferences/com.talvix.TalvixLink.plist\n\nThese settings are back at "
                + "their defaults: " + named.join(", ") + ". All other settings are kept. The file as it was "
                + "is kept as:\n/Users/ana/Library/Preferences/com.talvix.TalvixLink.plist.damaged"
        } },
        { name: "flash-running", size: [1000, 652], enter: () => {
            clearNotices()
            const manager = UpdateModule.updateManager
            manager.activeUpdateDeviceId = "kalder:usb:B"
            UpdateModule.dfuStatusMessage = "Writing firmware… 42%"
            UpdateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
        } },
        // A list opened near the bottom of the configuration tab, then the window
        // shrunk: the list follows its field, above the status bar, or closes.
        { name: "dropdown-open-1280x800", size: [1280, 800], enter: () => {
            UpdateModule.isDfuUpdating = false
            ApplicationController.kalderManager.showDeviceData = false
            page(2)
            find(layout(), "kalderView").currentTab = 2
        }, ready: () => openBankList() },
        { name: "dropdown-open-1000x652", size: [1000, 652], enter: () => {} },
        // A 1024 x 600 screen: the sidebar is lower than its entries.
        { name: "sidebar-1024x600", size: [1024, 600], before: () => {
            window.screenRoomWidth = 1024
            window.screenRoomHeight = 600
        }, enter: () => {
            PermissionStatusService.appManagementGranted = false
            page(3)
        } }
        ,
        // One stack on a small screen: each time the one drawn on top is the one that
        // takes the keys; the page's pop-ups lie beneath the notices.
        { name: "stack-quit-over-conflict-1024x600", size: [1024, 600], scaled: true, enter: () => {
            PermissionStatusService.appManagementGranted = true
            page(2)
            ApplicationController.kalderManager.deviceDataConflictDetected(true, true, false)
            const guard = ApplicationController.systemTray.quitGuard
            guard.confirmationText = "A firmware update is being written to Kalder (Stage Left). Quitting now "
                + "can leave the unit unusable until it is updated again."
            guard.confirmationOpen = true
        } },
        { name: "stack-notice-over-licence-1024x600", size: [1024, 600], scaled: true, enter: () => {
            clearNotices()
            find(contentItem, "deviceDataConflictPopup").keep()
            page(9)
            find(layout(), "licencePopup").open()
            ApplicationController.noticeTitle = "Settings File Damaged"
            ApplicationController.noticeText = "Part of TalvixLink's settings file could not be read. These "
                + "settings are back at their defaults: daw/logic/markers/" + "presetList_0123456789".repeat(6)
        } },
        { name: "stack-notice-over-list-1024x600", size: [1024, 600], scaled: true, enter: () => {
            clearNotices()
            find(layout(), "licencePopup").close()
            page(2)
            find(layout(), "kalderView").currentTab = 0
            find(find(layout(), "modeDropdown"), "dropdownPopup").open()
            ApplicationController.noticeTitle = "Settings Not Saved"
            ApplicationController.noticeText = "Your changes could not be written to the settings file: the "
                + "disk is full. They stay in effect until TalvixLink quits."
        } },
        { name: "update-error-1024x600", size: [1024, 600], scaled: true, enter: () => {
            clearNotices()
            find(find(layout(), "modeDropdown"), "dropdownPopup").close()
            showDevice()
            UpdateModule.updateManager.updateError("dfu-util: Cannot open DFU device 0483:df11 at "
                + "/tmp/TalvixLink-dfu-Xq2/" + "firmware_image_partition_0x08000000_".repeat(3))
        } },
        // A 600-pixel screen less a window frame: the sidebar's more-below arrow
        // and the warning it carries stand below the entries, not over them.
        { name: "sidebar-framed-1024x572", size: [1024, 572], before: () => {
            window.screenRoomHeight = 572
        }, enter: () => {
            PermissionStatusService.appManagementGranted = false
        } },
        // Pads changed while the controller page is hidden: its dot lights beside the
        // title once the page shows.
        { name: "modified-dot-after-hidden-change-1024x572", size: [1024, 572], enter: () => {
            PermissionStatusService.appManagementGranted = true
            ApplicationController.kalderManager.cachedButtons.getButton(1).name = "Unseen"
            page(2)
            find(layout(), "kalderView").currentTab = 0
        } },
        // The same press refused ten times: the bridge page says how many.
        { name: "bridge-not-sent-ten-times-1024x572", size: [1024, 572], enter: () => {
            BridgeModule.notSentNotice = "PLAY_TRANSPORT not sent: refused by Cubase (10 times)"
            page(0)
        } },
        // The page's prompts on a small screen; the check presses Tab before the
        // shot, so the button Return would press shows its ring.
        { name: "prompt-import-selection-1024x600", size: [1024, 600], scaled: true, before: () => {
            window.screenRoomHeight = 600
        }, enter: () => {
            BridgeModule.notSentNotice = ""
            page(2)
            find(layout(), "kalderView").openImportDialog()
        }, ready: () => find(layout(), "importSelectionPopup").opened },
        { name: "prompt-setlist-editor-1024x600", size: [1024, 600], scaled: true, enter: () => {
            find(layout(), "importSelectionPopup").close()
            const editor = find(layout(), "setlistDialog")
            editor.openAdd()
            editor.nameInput.text = "Encore"
        }, ready: () => find(layout(), "setlistDialog").opened },
        // Tab is pressed before these shots too: the data-conflict prompt's Keep, the
        // quit question's "Quit Anyway", the marker mapping's Cancel.
        { name: "prompt-conflict-after-tab-1024x600", size: [1024, 600], scaled: true, enter: () => {
            find(layout(), "setlistDialog").close()
            page(2)
            ApplicationController.kalderManager.deviceDataConflictDetected(true, true, true)
        }, ready: () => find(contentItem, "deviceDataConflictPopup").opened },
        { name: "quit-anyway-focused-1024x600", size: [1024, 600], scaled: true, enter: () => {
            find(contentItem, "deviceDataConflictPopup").keep()
            const guard = ApplicationController.systemTray.quitGuard
            guard.confirmationText = "A firmware update is being written to Kalder (Stage Left). Quitting now "
                + "can leave the unit unusable until it is updated again."
            guard.confirmationOpen = true
        } },
        { name: "prompt-marker-mapping-1024x600", size: [1024, 600], scaled: true, enter: () => {
            clearNotices()
            fillTheClipboard()
            page(0)
            BridgeModule.currentDAW = 3
        }, ready: () => openMarkerMapping() },
        // The download's error row under its status, with a long outside error.
        { name: "update-error-row-1024x600", size: [1024, 600], scaled: true, enter: () => {
            find(layout(), "columnMappingPopup").close()
            UpdateModule.firmwareAutoMode = true
            showDevice()
            const download = UpdateModule.firmwareDownloadManager
            download.errorMessage = "dfu-util: Cannot open DFU device 0483:df11 found at "
                + "/tmp/TalvixLink-dfu-Xq2/" + "firmware_image_partition_0x08000000_".repeat(3)
            download.state = 8
        } },
        // A quit with edits not sent on two units: three answers side by side.
        { name: "prompt-quit-edits-not-sent-1024x600", size: [1024, 600], scaled: true, enter: () => {
            const guard = ApplicationController.systemTray.quitGuard
            guard.confirmationTitle = "Edits Not Sent"
            guard.quitAnswerText = "Quit Anyway"
            guard.sendFirstText = "Send First"
            guard.confirmationText = "These edits are not on their units yet:\n"
                + "Talvix Kalder [Stage Left] (S/N: 12345678): pads, setlists, configuration\n"
                + "Talvix Kalder [Stage Right] (S/N: 87654321): setlists\n\n"
                + "TalvixLink keeps edits only while it runs: quitting now loses them. Send First sends "
                + "them and quits once the units have them."
            guard.confirmationOpen = true
        } }
    ]

    // The Logic page's marker mapping, once the page has made it; true once it is open.
    function openMarkerMapping() {
        const popup = find(layout(), "columnMappingPopup")
        if (popup && !popup.opened)
            popup.open()
        return !!popup && popup.opened
    }

    // The marker mapping's rows, as a copied Logic marker list gives them.
    function fillTheClipboard() {
        const rows = []
        for (let i = 0; i < 12; ++i)
            rows.push(["01:00:" + String(i * 4).padStart(2, "0") + ":00", "Marker " + (i + 1)])
        const daw = BridgeModule.dawBridgeController
        daw.logicClipboardAllRows = rows
        daw.logicColumnTypes = ["smpte", "text"]
        daw.logicColumnCount = 2
        daw.logicSuggestedPositionColumn = 0
        daw.logicSuggestedNameColumn = 1
        daw.logicClipboardValid = true
    }

    // Started with "--scaled" (under a scale factor of 2), the window walks only
    // the stack, prompt and update states, each at 1920 x 1080 on the screen's
    // own room.
    readonly property bool scaledRun: Qt.application.arguments.indexOf("--scaled") >= 0
    readonly property var walked: scaledRun ? steps.filter((s) => s.scaled).map((s) => ({
        name: s.name.replace("1024x600", "1920x1080@2"), size: [1920, 1080], enter: s.enter, ready: s.ready
    })) : steps

    function next() {
        if (step + 1 >= walked.length) {
            console.info("states done")
            return
        }
        ++step
        if (walked[step].before)
            walked[step].before()
        const wanted = walked[step].size
        resizeTo(wanted[0], wanted[1])
        walked[step].enter()
        waitForSize.restart()
    }

    // The window manager may take a moment to give the size; the layouts then settle.
    Timer {
        id: waitForSize
        interval: 50
        repeat: true
        onTriggered: {
            const wanted = window.walked[window.step].size
            if (window.width !== wanted[0] || window.height !== wanted[1])
                return
            const ready = window.walked[window.step].ready
            if (ready && !ready())
                return
            stop()
            console.info("state " + window.walked[window.step].name + " ready")
        }
    }

    Shortcut {
        sequence: "F8"
        context: Qt.ApplicationShortcut
        onActivated: window.next()
    }

    Component.onCompleted: {
        ApplicationController.trackedRows = [unit]
        ApplicationController.availableIds = ["kalder:usb:B"]
        ApplicationController.availableDevicesChanged()
        UpdateModule.firmwareAutoMode = false
        Qt.callLater(next)
    }
}
