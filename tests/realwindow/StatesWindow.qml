import QtQuick
import TalvixLink

// The whole layout on the stand-in services, walked through states that once
// misled or were hard to read. Each state logs "state <name> ready" with the
// boxes of its named items ("box <name> x y w h", window coordinates); the
// check photographs it and presses F8 for the next one.
Window {
    id: window
    title: "Talvix States Check"
    width: 1280
    height: 800
    visible: true

    readonly property var unit: ({
        persistentId: "usb:B", displayName: "Kalder", subtitle: "Port B · USB", serialNumber: "305419896",
        firmwareVersion: "2.0.0", status: 1, iconKind: 0, source: "usb", transportType: "usb",
        inputPort: "Kalder MIDI", outputPort: "Kalder MIDI", role: 1, connectedPort: "USB-B",
        manufacturer: "Talvix", isCompatible: true, isFirmwareOutdated: false })
    readonly property int markerRows: 40
    property int step: -1

    // The faces the application window loads.
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_400Regular.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_500Medium.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_600SemiBold.ttf" }
    FontLoader { source: "qrc:/TalvixLink/TalvixLinkContent/assets/fonts/Outfit_700Bold.ttf" }

    // What the pad panel program asks of every window it shows.
    function centreOf(name) {
        return [0, 0]
    }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        // An item's data holds its children and its non-visual objects (pop-ups).
        const list = item.data !== undefined ? item.data : item.children
        for (let i = 0; list && i < list.length; ++i) {
            const found = find(list[i], name)
            if (found)
                return found
        }
        if (item.contentItem !== undefined && item.contentItem !== item) {
            const found = find(item.contentItem, name)
            if (found)
                return found
        }
        return null
    }

    function box(name, item) {
        const point = item.mapToItem(null, 0, 0)
        console.info("box " + name + " " + Math.round(point.x) + " " + Math.round(point.y) + " "
                     + Math.round(item.width) + " " + Math.round(item.height))
    }

    function page(index) {
        find(layout, "viewStack").currentIndex = index
    }

    // Each step acts in enter(); its boxes are logged by report() once the layouts have settled.
    readonly property var steps: [
        { name: "ableton-not-installed", enter: () => page(4), report: () => {
            let missing = null
            const visit = item => {
                if (item.objectName === "scriptStateText" && item.text === "not installed")
                    missing = item
                for (let i = 0; i < item.children.length; ++i)
                    visit(item.children[i])
            }
            visit(find(layout, "abletonView"))
            box("notInstalled", missing)
        } },
        { name: "settings-unchecked-box", enter: () => {
            page(9)
            // The logging options sit at the page's end: scroll there.
            let flickable = find(layout, "metricsCheckBox")
            while (flickable && flickable.contentY === undefined)
                flickable = flickable.parent
            flickable.contentY = Math.max(0, flickable.contentHeight - flickable.height)
        }, report: () => box("metricsBox", find(layout, "metricsCheckBox").indicator) },
        { name: "logic-presets", enter: () => {
            page(0)
            BridgeModule.currentDAW = 3
        }, report: () => {
            box("loadButton", find(layout, "loadButton"))
            box("deleteButton", find(layout, "deleteButton"))
        } },
        { name: "marker-popup-40-rows", enter: () => find(layout, "columnMappingPopup").open(), report: () => {
            const popup = find(layout, "columnMappingPopup")
            box("secondChooser", find(find(popup.contentItem, "headerCell1"), "roleDropdown"))
            box("rowList", find(popup.contentItem, "markerListView"))
        } },
        { name: "failed-update-pill", enter: () => {
            find(layout, "columnMappingPopup").close()
            page(3)
            const view = find(layout, "devicesView")
            view.selectedPersistentId = unit.persistentId
            view.selectedDevice = unit
            const panel = find(view, "devicePropertiesPanel")
            find(panel, "propertiesAccordion").openSection(1)
            const manager = UpdateModule.updateManager
            manager.activeUpdateDeviceId = "kalder:usb:B"
            UpdateModule.isDfuUpdating = true
            manager.isUpdatingChanged(true)
            manager.updateError("Device failed to enter DFU mode (timeout)")
            UpdateModule.isDfuUpdating = false
            manager.isUpdatingChanged(false)
        }, report: () => {
            const panel = find(layout, "devicePropertiesPanel")
            box("badgePill", find(find(panel, "updateSection"), "badgePill"))
            box("updateStatusText", find(panel, "updateStatusText"))
        } },
        // The check types and saves a short name here, then the rest of a long one in the next
        // step; each is photographed.
        { name: "nickname-short", enter: () => {
            find(find(layout, "devicePropertiesPanel"), "propertiesAccordion").openSection(0)
        }, report: () => {
            const panel = find(layout, "devicePropertiesPanel")
            box("nicknameInput", find(panel, "nicknameInput"))
            box("saveNickname", find(panel, "saveNicknameArea"))
        } },
        { name: "nickname-long", enter: () => {}, report: () => {} },
        // A setlist name the unit cannot hold as typed: the editor shows what the unit will keep.
        { name: "setlist-name-unit-cannot-hold", enter: () => {
            page(2)
            ApplicationController.kalderManager.unitNamesNotice = "2 setlist and track names changed on their "
                + "way to the unit (the unit keeps ASCII characters only, within each name's length): "
                + "Setlist 1: \u201CΚαλησπέρα Αθήνα Καλη\u201D as \u201C  \u201D; Setlist 1, track 2: "
                + "\u201C東京の夜景と音楽\u201D as \u201C\u201D."
            const dialog = find(layout, "setlistDialog")
            dialog.openAdd()
            dialog.nameInput.text = "Αθήνα Live"
        }, report: () => {
            const dialog = find(layout, "setlistDialog")
            box("setlistDialog", dialog.background)
            box("setlistNameHeld", find(find(dialog.contentItem, "setlistNameHint"), "unitNameHeld"))
            box("setlistNameCount", find(dialog.contentItem, "setlistNameCount"))
        } },
        { name: "unit-names-notice", enter: () => find(layout, "setlistDialog").close(), report: () => {
            box("unitNamesNotice", find(layout, "unitNamesNotice"))
            box("unitNamesNoticeText", find(layout, "unitNamesNoticeText"))
            box("unitNamesNoticeClose", find(layout, "unitNamesNoticeClose"))
        } }
    ]

    function next() {
        if (step + 1 >= steps.length) {
            console.info("states done")
            return
        }
        ++step
        steps[step].enter()
        settle.restart()
    }

    // Layouts, pop-up transitions and the accordion settle within a few frames.
    Timer {
        id: settle
        interval: 400
        onTriggered: {
            window.steps[window.step].report()
            console.info("state " + window.steps[window.step].name + " ready")
        }
    }

    MainLayout {
        id: layout
        anchors.fill: parent
    }

    // F8 steps on, wherever the focus went last.
    Shortcut {
        sequence: "F8"
        context: Qt.ApplicationShortcut
        onActivated: window.next()
    }

    Component.onCompleted: {
        const rows = []
        for (let i = 0; i < markerRows; ++i)
            rows.push(["01:00:" + String(i % 60).padStart(2, "0") + ":00", "Marker " + (i + 1)])
        const daw = BridgeModule.dawBridgeController
        daw.logicClipboardAllRows = rows
        daw.logicColumnTypes = ["smpte", "text"]
        daw.logicColumnCount = 2
        daw.logicSuggestedPositionColumn = 0
        daw.logicSuggestedNameColumn = 1
        daw.logicClipboardValid = true
        daw.savedMarkerLists = [{ name: "Show" }, { name: "Encore" }]
        ApplicationController.annotatedAbletonInstallations = [{
            dawDisplayName: "Ableton Live 12 Suite", dawVersion: "12.1", isInstalled: true, hasScripts: true,
            scriptDetails: [
                { name: "Kalder2_Master", isInstalled: true, version: "3.1.7", isCompatible: true,
                  isUpToDate: true },
                { name: "Kalder2_Spare", isInstalled: false, version: "", isCompatible: false }
            ] }]
        DAWInstallationModel.scanFinished()
        ApplicationController.metricsEnabled = false
        ApplicationController.trackedRows = [unit]
        ApplicationController.availableIds = ["kalder:usb:B"]
        ApplicationController.availableDevicesChanged()
        UpdateModule.firmwareAutoMode = false
        Qt.callLater(next)
    }
}
