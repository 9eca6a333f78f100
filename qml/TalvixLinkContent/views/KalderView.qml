import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TalvixLink
import "../style"
import "../components"
import "../components/IconTint.js" as IconTint
import "Device"
import "Device/KalderLogic.js" as Logic

// The controller configuration page: the unit whose configuration is shown,
// the switch between the unit's data and the edited copy, copy and send, the
// three tabs and the inspector with the pad editor and the setlist panel. Every
// value belongs to the KalderManager; the page keeps the selection, the shown
// mode and bank, the selected pad and setlist, and the four pad records.
Item {
    id: root
    objectName: "kalderView"

    width: 800
    height: 600

    // ---- Frame and unit selection ----
    property string selectedKalderId: ""
    property int currentTab: 0
    property int selectedPadIndex: -1
    property bool showDeviceOptions: false
    readonly property var kalderManager: ApplicationController.kalderManager
                                         ? ApplicationController.kalderManager : null
    readonly property bool isDeviceView: kalderManager ? kalderManager.showDeviceData : false

    // ---- Pad view model ----
    property string activeProfile: "Ableton"
    property int activeBank: 1
    property var padConfigs: []
    readonly property var _colorHexMap: Logic.COLOR_HEX
    readonly property var _colorNameMap: Logic.COLOR_NAMES
    readonly property var _colorNameToEnumMap: Logic.COLOR_NAME_TO_ENUM
    readonly property var _midiCCTypeMap: Logic.MIDI_CC_TYPES
    readonly property var _midiTypeStringToEnumMap: Logic.MIDI_TYPE_TO_ENUM
    readonly property var _buttonEventToStringMap: Logic.BUTTON_EVENT_NAMES

    // ---- Setlists ----
    property int setlistSelectedIndex: 0
    property int pendingDeleteSetlistIndex: -1
    readonly property alias deleteConfirmationTimer: deleteConfirmationTimer
    readonly property alias deleteDebounceTimer: deleteDebounceTimer

    // ---- Configuration mirrors ----
    readonly property string configTheme: kalderManager ? (kalderManager.theme === 1 ? "Day" : "Dark") : "Dark"
    readonly property string configKalMode: kalderManager ? getKalModeDisplayName(kalderManager.kalMode) : "Ableton"
    readonly property string configScreen: kalderManager ? Logic.screenName(kalderManager.altDisplay) : "Advanced"
    readonly property bool configErrorOnDuplicate: kalderManager ? kalderManager.errorOnDuplicate : true
    readonly property bool configAddTrackNumber: kalderManager ? kalderManager.showTrackNumber : false
    readonly property bool configMidiIn: kalderManager ? kalderManager.midiInActive : false
    readonly property bool configLoopOnBeat: kalderManager ? kalderManager.loopOnBeat : false
    readonly property int configBankIndex: kalderManager ? kalderManager.bankIndex : 0
    readonly property bool configBankLock: kalderManager ? kalderManager.bankLock : false
    readonly property int configBankLockNumber: kalderManager ? kalderManager.bankLockNumber : 0

    readonly property alias padConfigPanel: padConfigPanel
    readonly property alias kalderAccordion: kalderAccordion
    readonly property alias setlistDialog: setlistDialog
    readonly property alias importSelectionPopup: importSelectionPopup
    readonly property alias exportFileDialog: exportFileDialog
    readonly property alias importFileDialog: importFileDialog

    // ---- Unit names ----
    function getDeviceName(id) {
        return Logic.getDeviceName(id, ApplicationController.availableDevices,
                                   key => ApplicationController.getNicknameForSerial(key))
    }

    function formatSerial(serial) {
        return Logic.formatSerial(serial)
    }

    function getDeviceSerial(id) {
        return Logic.getDeviceSerial(id, ApplicationController.availableDevices)
    }

    function getKalModeDisplayName(value) {
        return Logic.getKalModeDisplayName(value)
    }

    function _refreshDeviceName() {
        deviceInfoColumn.cachedDeviceName = getDeviceName(selectedKalderId)
    }

    onSelectedKalderIdChanged: {
        ApplicationController.configSelectedDeviceId = selectedKalderId
        if (selectedKalderId !== "") {
            console.debug("[KalderView] Config device selected:", selectedKalderId)
        } else {
            console.debug("[KalderView] Config view cleared device selection - forcing Cached view")
            if (kalderManager)
                kalderManager.showDeviceData = false
        }
        _refreshDeviceName()
    }

    function toggleDataSource() {
        if (selectedKalderId === "" || !kalderManager)
            return
        kalderManager.showDeviceData = !kalderManager.showDeviceData
    }

    function copyFromKalder() {
        if (!kalderManager)
            return
        console.debug("[KalderView] Copying Device → Cache")
        kalderManager.copyDeviceToCache()
    }

    function sendToKalder() {
        return Logic.sendModifiedParts(kalderManager, line => console.debug(line))
    }

    readonly property bool _canCopy: selectedKalderId !== "" && kalderManager !== null
    readonly property bool _canSend: Logic.canSendToKalder(kalderManager, selectedKalderId)

    Connections {
        target: ApplicationController
        function onConfigSelectedDeviceIdChanged() {
            if (root.selectedKalderId !== ApplicationController.configSelectedDeviceId)
                root.selectedKalderId = ApplicationController.configSelectedDeviceId
        }
        function onDeviceNicknameChanged(nickname) { root._refreshDeviceName() }
        function onAvailableDevicesChanged() { root._refreshDeviceName() }
    }

    // ---- Pad view model ----
    function buttonToPadConfigIndex(buttonIndex) {
        return buttonIndex - Logic.FIRST_PAD
    }

    function modeNameToModeIndex(modeName) {
        return Logic.modeNameToModeIndex(modeName)
    }

    function colorEnumToHex(value) { return Logic.colorEnumToHex(value) }
    function colorEnumToName(value) { return Logic.colorEnumToName(value) }
    function colorNameToEnum(name) { return Logic.colorNameToEnum(name) }
    function midiCCTypeToString(value) { return Logic.midiCCTypeToString(value) }
    function midiTypeStringToEnum(text) { return Logic.midiTypeStringToEnum(text) }
    function buttonEventToString(value) { return Logic.buttonEventToString(value) }

    function _buttonIndex(padIndex) {
        return Logic.buttonIndexFor(activeProfile, activeBank, padIndex)
    }

    function getButtonForPad(padIndex) {
        if (!kalderManager)
            return null
        const set = kalderManager.showDeviceData ? kalderManager.buttons : kalderManager.cachedButtons
        return set ? set.getButton(_buttonIndex(padIndex)) : null
    }

    function isPadModified(padIndex) {
        return kalderManager ? kalderManager.isButtonModified(_buttonIndex(padIndex)) : false
    }

    function _loadPanel(record, position) {
        const lengths = Logic.loopTriple(kalderManager ? kalderManager.loopCreate : null, position)
        padConfigPanel.loopCreateShort = lengths[0]
        padConfigPanel.loopCreateDouble = lengths[1]
        padConfigPanel.loopCreateLong = lengths[2]
        padConfigPanel.loadConfig.apply(padConfigPanel, Logic.loadConfigArguments(record))
    }

    function updatePadConfigs(reloadPanel) {
        const reload = reloadPanel === undefined ? true : !!reloadPanel
        updatePadConfigsDebouncer.pendingReloadPanel = updatePadConfigsDebouncer.pendingReloadPanel || reload
        updatePadConfigsDebouncer.restart()
    }

    function _doUpdatePadConfigs(reloadPanel) {
        const records = []
        for (let button = Logic.FIRST_PAD; button <= Logic.LAST_PAD; ++button) {
            const kb = getButtonForPad(button)
            records.push(kb ? Logic.buildPadRecord(kb, button, isPadModified(button))
                            : Logic.fallbackPadRecord(button))
        }
        padConfigs = records
        if (reloadPanel && Logic.isEditablePad(selectedPadIndex)) {
            padConfigPanel.isLoadingConfig = true
            const position = buttonToPadConfigIndex(selectedPadIndex)
            _loadPanel(padConfigs[position], position)
            padConfigPanel.isLoadingConfig = false
        }
    }

    function selectPad(newPadIndex) {
        padConfigPanel.isLoadingConfig = true
        if (Logic.isEditablePad(selectedPadIndex) && !isDeviceView)
            savePadConfig(selectedPadIndex)
        if (newPadIndex >= 0 && kalderAccordion.currentIndex !== 0)
            kalderAccordion.currentIndex = 0
        selectedPadIndex = newPadIndex
        if (Logic.isEditablePad(newPadIndex)) {
            const position = buttonToPadConfigIndex(newPadIndex)
            if (padConfigs.length > position)
                _loadPanel(padConfigs[position], position)
        }
        padConfigPanel.isLoadingConfig = false
    }

    function savePadConfig(padIndex) {
        if (!Logic.isEditablePad(padIndex))
            return
        const position = buttonToPadConfigIndex(padIndex)
        if (kalderManager) {
            const next = Logic.loopCreateAfterSave(kalderManager.loopCreate, position,
                [padConfigPanel.loopCreateShort, padConfigPanel.loopCreateDouble, padConfigPanel.loopCreateLong])
            if (next)
                kalderManager.loopCreate = next
        }
        const record = Logic.recordFromPanel(padConfigPanel, isPadModified(padIndex))
        const records = []
        for (let i = 0; i < Logic.LOOP_PADS; ++i)
            records.push(i === position ? record : Logic.copyPadRecord(padConfigs[i] || {}))
        padConfigs = records
        if (!kalderManager || !kalderManager.cachedButtons)
            return
        const kb = kalderManager.cachedButtons.getButton(_buttonIndex(padIndex))
        if (kb)
            Logic.applyRecordToButton(kb, record)
    }

    onActiveProfileChanged: updatePadConfigs()
    onActiveBankChanged: updatePadConfigs()

    Timer {
        id: updatePadConfigsDebouncer
        objectName: "updatePadConfigsDebouncer"
        property bool pendingReloadPanel: true
        // Counts the rebuilds, for the tests and the benchmark.
        property int rebuildCount: 0
        interval: 0
        repeat: false
        onTriggered: {
            const reload = pendingReloadPanel
            pendingReloadPanel = false
            ++rebuildCount
            root._doUpdatePadConfigs(reload)
        }
    }

    Connections {
        target: root.kalderManager
        ignoreUnknownSignals: true
        function onKalModeChanged() { root.updatePadConfigs() }
        function onButtonsChanged() { root.updatePadConfigs(root.kalderManager.showDeviceData) }
        function onCachedButtonsChanged() { root.updatePadConfigs(true) }
        function onShowDeviceDataChanged() { root.updatePadConfigs() }
    }

    // ---- Setlists ----
    function getSetlists() {
        if (!kalderManager)
            return null
        return kalderManager.showDeviceData ? kalderManager.setlists : kalderManager.cachedSetlists
    }

    function getMutableSetlists() {
        return kalderManager ? kalderManager.cachedSetlists : null
    }

    function getSetlistIcon(type) {
        return Logic.getSetlistIcon(type)
    }

    function deleteSelectedSetlist() {
        if (deleteDebounceTimer.running) {
            console.debug("[SetlistPanel] Click ignored (debounce active)")
            return
        }
        const db = getMutableSetlists()
        if (!db)
            return
        const i = setlistSelectedIndex
        if (pendingDeleteSetlistIndex === i) {
            console.debug("[SetlistPanel] Confirmed deletion at index: " + i)
            deleteConfirmationTimer.stop()
            db.removeSetlist(i)
            if (i >= db.count)
                setlistSelectedIndex = Math.max(0, db.count - 1)
            pendingDeleteSetlistIndex = -1
            deleteDebounceTimer.restart()
            return
        }
        console.debug("[SetlistPanel] Requesting confirmation for index: " + i)
        pendingDeleteSetlistIndex = i
        deleteConfirmationTimer.restart()
        deleteDebounceTimer.restart()
    }

    // A pending deletion waits this long for its confirming click...
    Timer {
        id: deleteConfirmationTimer
        objectName: "deleteConfirmationTimer"
        interval: 5000
        repeat: false
        onTriggered: root.pendingDeleteSetlistIndex = -1
    }

    // ...and clicks this soon after a request or a deletion are ignored.
    Timer {
        id: deleteDebounceTimer
        objectName: "deleteDebounceTimer"
        interval: 1000
        repeat: false
    }

    // ---- Import and export ----
    function openExportDialog() {
        exportFileDialog.open()
    }

    function openImportDialog() {
        importSelectionPopup.open()
    }

    // The dialog's choice as a local path; "" for a URL that names no local file.
    function _pathFromUrl(url) {
        const path = ApplicationController.localFileFromUrl(url)
        if (path === "")
            console.error("[KalderView] Not a local file: " + url)
        return path
    }

    function exportToUrl(url) {
        if (!kalderManager)
            return false
        const path = _pathFromUrl(url)
        if (path === "")
            return false
        const ok = kalderManager.exportDataModelToFile(path)
        if (!ok)
            console.error("Failed to export data model")
        return ok
    }

    function importFromUrl(url) {
        if (!kalderManager)
            return false
        const path = _pathFromUrl(url)
        if (path === "")
            return false
        const ok = kalderManager.importSelectiveFromFile(path, importSelectionPopup.importPads,
                                                         importSelectionPopup.importSetlists,
                                                         importSelectionPopup.importConfig)
        if (!ok)
            console.error("[KalderView] Failed to import data model")
        return ok
    }

    Component.onCompleted: {
        let startId = ApplicationController.configSelectedDeviceId
        if (startId !== "" && !Logic.findDevice(ApplicationController.availableDevices, startId)) {
            console.debug("[KalderView] Persisted device " + startId
                          + " is not connected. Defaulting Kalder selection to None.")
            startId = ""
        }
        selectedKalderId = startId
        if (kalderManager)
            console.debug("[KalderView] Component completed. kalderManager:", kalderManager, "buttons:",
                          kalderManager.buttons)
        else
            console.debug("[KalderView] Component completed. kalderManager:", kalderManager, "buttons:", "N/A")
        if (selectedKalderId === "" && kalderManager)
            kalderManager.showDeviceData = false
        updatePadConfigs()
    }

    // ---- Layout ----
    // The room the page's content needs: the content beside the inspector this
    // wide, and all of it this high (what the window's own minimum leaves the
    // page). A smaller screen (a small laptop, or a large scale) lets the window
    // go below that: then the page scrolls, the inspector keeping its width
    // beside the content and nothing drawn under it.
    readonly property int minimumContentWidth: 460
    readonly property int minimumPageWidth: minimumContentWidth + AppStyle.rightSidebarWidth
    readonly property int minimumPageHeight: 600

    Flickable {
        id: pageFlick
        objectName: "kalderPageFlick"
        // Beside the page's content, never over it: a bar shown takes its room
        // from the page, and the other may then be needed too.
        readonly property real barSize: pageHBar.implicitHeight
        readonly property bool scrollsAcross: root.width < root.minimumPageWidth
            || (root.height < root.minimumPageHeight && root.width - barSize < root.minimumPageWidth)
        readonly property bool scrollsDown: root.height < root.minimumPageHeight
            || (scrollsAcross && root.height - barSize < root.minimumPageHeight)
        readonly property real rowWidth: Math.max(width, root.minimumPageWidth)
        readonly property real rowHeight: Math.max(height, root.minimumPageHeight)
        anchors.fill: parent
        anchors.rightMargin: scrollsDown ? barSize : 0
        anchors.bottomMargin: scrollsAcross ? barSize : 0
        clip: true
        contentWidth: rowWidth
        contentHeight: rowHeight
        interactive: scrollsAcross || scrollsDown
        boundsBehavior: Flickable.StopAtBounds
        // A window enlarged again shows the page from wherever still fits.
        onContentWidthChanged: contentX = Math.max(0, Math.min(contentX, contentWidth - width))
        onContentHeightChanged: contentY = Math.max(0, Math.min(contentY, contentHeight - height))
        // The lists and drags inside keep their presses; the bars and the wheel scroll.
        Component.onCompleted: ApplicationController.setFiltersChildMouseEvents(pageFlick, false)
        ScrollBar.horizontal: pageHBar
        ScrollBar.vertical: pageVBar
    }

    ScrollBar {
        id: pageHBar
        objectName: "kalderPageScrollBar"
        orientation: Qt.Horizontal
        anchors.left: pageFlick.left
        anchors.right: pageFlick.right
        anchors.top: pageFlick.bottom
        policy: pageFlick.scrollsAcross ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    ScrollBar {
        id: pageVBar
        objectName: "kalderPageVerticalScrollBar"
        orientation: Qt.Vertical
        anchors.top: pageFlick.top
        anchors.bottom: pageFlick.bottom
        anchors.left: pageFlick.right
        policy: pageFlick.scrollsDown ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    // Drawn inside the page's scroll area.
    RowLayout {
        objectName: "kalderPageRow"
        parent: pageFlick.contentItem
        width: pageFlick.rowWidth
        height: pageFlick.rowHeight
        spacing: 0

        ColumnLayout {
            id: mainColumn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 60

                Breadcrumb {
                    objectName: "breadcrumb"
                    x: 40
                    anchors.verticalCenter: parent.verticalCenter
                    section: "Device"
                    page: "Kalder"
                }
            }

            // The header and the tabs under it are placed by anchors and bindings,
            // not by a layout: a layout whose items change while the page is hidden
            // (a unit remembered from the last run, selected behind another page)
            // is not arranged again when the page is shown, which left the switch
            // at no size, the buttons over the card and the tabs under a wrapped
            // header's height, until the window was resized.
            Item {
                objectName: "kalderContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 30
                // One row's width would hold the column that wide, and it could never wrap.
                Layout.minimumWidth: selectorCard.width

                // One row while the column is wide enough; else the buttons wrap to a
                // second row under the card, and the inspector beside keeps its width.
                Item {
                    id: deviceSelectorHeader
                    objectName: "deviceSelectorHeader"
                    readonly property int columnSpacing: 15
                    readonly property int rowSpacing: 15
                    readonly property bool unitShown: root.selectedKalderId !== ""
                    readonly property int oneRowWidth: selectorCard.width + columnSpacing + dataSourcePill.width
                                                       + columnSpacing + copySendRow.buttonsWidth
                    readonly property bool wraps: unitShown && width < oneRowWidth
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    height: wraps ? selectorCard.height + rowSpacing + copySendRow.height : selectorCard.height

                    Item {
                        id: selectorCard
                        objectName: "selectorCard"
                        width: 250
                        height: 50

                        RowLayout {
                            anchors.fill: parent
                            spacing: 12

                            Rectangle {
                                Layout.preferredWidth: 40
                                Layout.preferredHeight: 40
                                Layout.alignment: Qt.AlignVCenter
                                radius: AppStyle.radiusSm
                                color: root.showDeviceOptions ? AppStyle.glassHighlight : "transparent"
                                border.width: 1
                                border.color: root.showDeviceOptions ? AppStyle.accentColor : AppStyle.glassBorder
                                Image {
                                    objectName: "selectorIcon"
                                    anchors.centerIn: parent
                                    width: 24
                                    height: 24
                                    sourceSize: Qt.size(24, 24)
                                    source: IconTint.tintedSource(Qt.resolvedUrl("../assets/icons/kalder.svg"),
                                                                  AppStyle.textPrimary)
                                }
                            }

                            Column {
                                id: deviceInfoColumn
                                objectName: "deviceInfoColumn"
                                property string cachedDeviceName: root.getDeviceName(root.selectedKalderId)
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignVCenter
                                spacing: 2
                                onVisibleChanged: if (visible) root._refreshDeviceName()
                                Component.onCompleted: root._refreshDeviceName()

                                Text {
                                    objectName: "deviceNameText"
                                    width: parent.width
                                    text: deviceInfoColumn.cachedDeviceName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    color: AppStyle.textPrimary
                                }
                                Text {
                                    objectName: "deviceSerialText"
                                    width: parent.width
                                    text: root.selectedKalderId !== ""
                                          ? "S/N: " + root.getDeviceSerial(root.selectedKalderId)
                                          : "Select a Kalder to configure"
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 11
                                    color: AppStyle.textSecondary
                                }
                            }

                            Text {
                                text: "▼"
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 10
                                color: AppStyle.textSecondary
                                rotation: root.showDeviceOptions ? 180 : 0
                                Behavior on rotation { NumberAnimation { duration: 200 } }
                            }
                        }

                        MouseArea {
                            objectName: "selectorCardArea"
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.showDeviceOptions = !root.showDeviceOptions
                        }
                    }

                    Rectangle {
                        id: dataSourcePill
                        objectName: "dataSourceSwitch"
                        visible: deviceSelectorHeader.unitShown
                        x: selectorCard.width + deviceSelectorHeader.columnSpacing
                        y: (selectorCard.height - height) / 2
                        width: 100
                        height: 28
                        radius: 14
                        color: Qt.rgba(0, 0, 0, 0.3)

                        Rectangle {
                            id: viewModeHighlight
                            objectName: "viewModeHighlight"
                            width: (dataSourcePill.width - 4) / 2
                            height: dataSourcePill.height - 4
                            radius: height / 2
                            y: 2
                            x: root.isDeviceView ? dataSourcePill.width / 2 : 2
                            color: AppStyle.accentColor
                            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                        }

                        Row {
                            anchors.fill: parent
                            Repeater {
                                model: ["../assets/icons/laptop.svg", "../assets/icons/kalder.svg"]
                                Item {
                                    required property string modelData
                                    required property int index
                                    width: dataSourcePill.width / 2
                                    height: dataSourcePill.height
                                    Image {
                                        objectName: "dataSourceIcon" + parent.index
                                        anchors.centerIn: parent
                                        width: parent.height * 0.8
                                        height: parent.height * 0.8
                                        sourceSize: Qt.size(width, height)
                                        fillMode: Image.PreserveAspectFit
                                        source: IconTint.tintedSource(Qt.resolvedUrl(parent.modelData),
                                                                      AppStyle.textPrimary)
                                        opacity: !root.kalderManager ? 0.5
                                                 : ((parent.index === 1) === root.isDeviceView ? 1.0 : 0.5)
                                    }
                                }
                            }
                        }

                        MouseArea {
                            objectName: "dataSourceArea"
                            anchors.fill: parent
                            enabled: root.selectedKalderId !== ""
                            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                            onClicked: root.toggleDataSource()
                        }
                    }

                    Row {
                        id: copySendRow
                        readonly property int buttonsWidth: copyButton.width + spacing + sendButton.width
                        visible: deviceSelectorHeader.unitShown
                        x: deviceSelectorHeader.wraps ? 0
                                                      : dataSourcePill.x + dataSourcePill.width
                                                        + deviceSelectorHeader.columnSpacing
                        y: deviceSelectorHeader.wraps ? selectorCard.height + deviceSelectorHeader.rowSpacing
                                                      : (selectorCard.height - copyButton.height) / 2
                        spacing: 4

                        PageButton {
                            id: copyButton
                            objectName: "copyFromKalderButton"
                            text: "Copy from Kalder"
                            available: root._canCopy
                            onClicked: root.copyFromKalder()
                        }
                        PageButton {
                            id: sendButton
                            objectName: "sendToKalderButton"
                            text: root.kalderManager && root.kalderManager.writeRunning ? "Sending…"
                                                                                        : "Send to Kalder"
                            available: root._canSend
                            onClicked: root.sendToKalder()
                        }
                    }

                }

                UnitNamesNotice {
                    id: unitNamesNotice
                    objectName: "unitNamesNotice"
                    manager: root.kalderManager
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: deviceSelectorHeader.bottom
                    anchors.topMargin: visible ? 20 : 0
                    height: implicitHeight
                }

                StackLayout {
                    id: tabStack
                    objectName: "tabStack"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: unitNamesNotice.visible ? unitNamesNotice.bottom : deviceSelectorHeader.bottom
                    anchors.topMargin: unitNamesNotice.visible ? 20 : 30
                    anchors.bottom: parent.bottom
                    currentIndex: root.currentTab

                    Loader {
                        id: padsLoader
                        objectName: "padsLoader"
                        active: root.currentTab === 0 || status !== Loader.Null
                        asynchronous: true
                        sourceComponent: KalderPadsTab { mainView: root }
                    }
                    Loader {
                        id: setlistsLoader
                        objectName: "setlistsLoader"
                        active: root.currentTab === 1 || status !== Loader.Null
                        asynchronous: true
                        sourceComponent: KalderSetlistsTab {
                            mainView: root
                            selectedIndex: root.setlistSelectedIndex
                        }
                    }
                    Loader {
                        id: configLoader
                        objectName: "configLoader"
                        active: root.currentTab === 2 || status !== Loader.Null
                        asynchronous: true
                        sourceComponent: KalderConfigurationTab { mainView: root }
                    }
                }
            }
        }

        Rectangle {
            id: inspector
            objectName: "kalderInspector"
            Layout.preferredWidth: AppStyle.rightSidebarWidth
            Layout.maximumWidth: AppStyle.rightSidebarWidth
            Layout.fillHeight: true
            color: Qt.rgba(0, 0, 0, 0.1)

            AccordionPanel {
                id: kalderAccordion
                objectName: "kalderAccordion"
                anchors.fill: parent
                currentIndex: 0
                onCurrentIndexChanged: root.currentTab = currentIndex

                AccordionSection {
                    objectName: "padsSection"
                    title: "Pads"
                    iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/dot-grid.svg"

                    Item {
                        objectName: "padPrompt"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 60
                        visible: root.selectedPadIndex < 0
                        Text {
                            anchors.centerIn: parent
                            text: "Select a pad to configure"
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }
                    }

                    PadConfigPanel {
                        id: padConfigPanel
                        objectName: "padConfigPanel"
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight > 0 ? implicitHeight : height
                        selectedMode: root.activeProfile
                        readOnly: root.isDeviceView
                        padIndex: root.selectedPadIndex
                        onCloseRequested: root.selectPad(-1)
                        onConfigChanged: {
                            if (isLoadingConfig) {
                                console.debug("[KalderView] Skipping save - loading/switching in progress")
                                return
                            }
                            // The unit's own data is only shown: nothing from it reaches the edited copy.
                            if (root.isDeviceView)
                                return
                            if (Logic.isEditablePad(root.selectedPadIndex)) {
                                console.debug("[KalderView] Saving config for current pad: " + root.selectedPadIndex)
                                root.savePadConfig(root.selectedPadIndex)
                            }
                        }
                    }
                }

                AccordionSection {
                    objectName: "setlistSection"
                    title: "Setlist"
                    iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/dot-list.svg"

                    SetlistPanel {
                        mainView: root
                        Layout.fillWidth: true
                    }
                }

                AccordionSection {
                    objectName: "configurationSection"
                    title: "Configuration"
                    iconSource: "qrc:/TalvixLink/TalvixLinkContent/assets/icons/configuration.svg"
                }
            }
        }
    }

    DevicePickerOverlay {
        id: deviceOverlay
        objectName: "deviceOverlay"
        visible: root.showDeviceOptions
        selectedPersistentId: root.selectedKalderId
        // Placed below the selector row each time it is shown, in the page's coordinates.
        onVisibleChanged: {
            if (!visible)
                return
            const below = selectorCard.mapToItem(root, 0, selectorCard.height)
            x = below.x
            y = below.y + 5
        }
        onDeviceSelected: persistentId => {
            root.selectedKalderId = persistentId
            root.showDeviceOptions = false
        }
        onCloseRequested: root.showDeviceOptions = false
    }

    SetlistEditor {
        id: setlistDialog
        objectName: "setlistDialog"
        mainView: root
    }

    ImportSelectionPopup {
        id: importSelectionPopup
        objectName: "importSelectionPopup"
        anchors.centerIn: parent
        onImportRequested: importFileDialog.open()
    }

    FileDialog {
        id: exportFileDialog
        objectName: "exportFileDialog"
        title: "Export Kalder Data Model"
        fileMode: FileDialog.SaveFile
        nameFilters: ["Data model file (*.dmf)", "All files (*)"]
        defaultSuffix: "dmf"
        onAccepted: root.exportToUrl(selectedFile)
        onRejected: console.debug("Export cancelled")
    }

    FileDialog {
        id: importFileDialog
        objectName: "importFileDialog"
        title: "Import Kalder Data Model"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Data model file (*.dmf)", "All files (*)"]
        onAccepted: root.importFromUrl(selectedFile)
        onRejected: console.debug("[KalderView] Import cancelled")
    }
}
