import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.settings
import TalvixLink
import "../style"
import "../components"
import "../components/IconTint.js" as IconTint
import "../components/Counts.js" as Counts
import "Bridge"
import "Device"
import "DAW"
import "StatusBar"
import "StatusBarRules.js" as StatusBarRules

// Everything the window shows: background, sidebar navigation, the view stack
// of the twelve pages and the status bar.
Item {
    id: root

    readonly property string selectedDAW: dawNameForType(_bridgeModule() ? _bridgeModule().currentDAW : 0)
    readonly property bool isKalderViewActive: viewStack.currentIndex === kalderPageIndex

    readonly property int kalderPageIndex: 2

    // The smallest size at which every sidebar entry stands above "Settings" and
    // the status bar, and the pages keep their side panels beside their content.
    readonly property int sidebarMargin: 30
    // The strip below the sidebar's entries that holds the "more below" arrow
    // while they are taller than the sidebar, so the arrow never lies over one.
    readonly property int sidebarCueRoom: 24
    readonly property int minimumContentWidth: 760
    readonly property int minimumWidth: AppStyle.sidebarWidth + minimumContentWidth
    readonly property int minimumHeight: sidebarColumn.implicitHeight + 2 * sidebarMargin + AppStyle.statusHeight

    // Optional modules: absent when they did not come up.
    function _bridgeModule() {
        return typeof BridgeModule !== "undefined" ? BridgeModule : null
    }
    function _updateModule() {
        return typeof UpdateModule !== "undefined" ? UpdateModule : null
    }
    function _appUpdater() {
        return typeof AppUpdater !== "undefined" ? AppUpdater : null
    }

    readonly property var updateShown: StatusBarRules.updateVisibility(
        _appUpdater() ? _appUpdater().updateState : StatusBarRules.Idle)

    // The last update state worth remembering across runs (a staged update above all).
    Settings {
        id: updateSettings
        objectName: "updateSettings"
        category: "update"
        property bool pendingInstall: false
        property string savedState: ""
        property string savedVersion: ""
    }

    Timer {
        id: updateRetryTimer
        objectName: "updateRetryTimer"
        interval: 60000
        repeat: true
        onTriggered: {
            console.log("[MainLayout] Update retry timer triggered — calling checkForUpdates()")
            root._appUpdater().checkForUpdates()
        }
    }

    function applyUpdateReaction() {
        const updater = _appUpdater()
        console.log("[MainLayout] AppUpdater.updateState changed:", updater.updateState, "| status:", updater.updateStatus)
        const reaction = StatusBarRules.updateReaction(updater.updateState, updater.updateStatus,
                                                       ApplicationController.isDebugMode)
        const latest = (value) => value === StatusBarRules.kLatestVersion ? updater.latestVersion : value
        if (reaction.log)
            console.log(...reaction.log.map(latest))
        if (reaction.pendingInstall !== undefined)
            updateSettings.pendingInstall = reaction.pendingInstall
        if (reaction.savedState !== undefined)
            updateSettings.savedState = reaction.savedState
        if (reaction.savedVersion !== undefined)
            updateSettings.savedVersion = latest(reaction.savedVersion)
        if (reaction.timer === "start")
            updateRetryTimer.start()
        else if (reaction.timer === "stop")
            updateRetryTimer.stop()
    }

    Connections {
        target: root._appUpdater()
        function onUpdateStateChanged() {
            root.applyUpdateReaction()
        }
    }

    // Restores an update staged by an earlier run, or checks afresh.
    function startUpdateCycle() {
        const updater = _appUpdater()
        console.log("[MainLayout] onCompleted — isDebugMode:", ApplicationController.isDebugMode)
        console.log("[MainLayout] Checking for saved update state:", updateSettings.savedState,
                    "version:", updateSettings.savedVersion)
        if (!updater)
            return
        const savedState = updateSettings.savedState
        const savedVersion = updateSettings.savedVersion
        if (savedState === "ReadyToInstall" && savedVersion !== "")
            console.log("[MainLayout] ReadyToInstall was saved — verifying staged binary exists")
        const plan = StatusBarRules.startupPlan(savedState, savedVersion, () => updater.hasStagedUpdate())
        if (plan.action === "restore") {
            console.log("[MainLayout] Staged binary found — restoring ReadyToInstall state for version:", savedVersion)
            updater.restoreStagedUpdateState(savedVersion)
            updateSettings.pendingInstall = true
            return
        }
        if (plan.staged === false)
            console.log("[MainLayout] Staged binary not found — clearing saved state and starting fresh check")
        else if (plan.clear)
            console.log("[MainLayout] Discarding intermediate state on restart:", savedState)
        if (plan.clear) {
            updateSettings.savedState = ""
            updateSettings.savedVersion = ""
        }
        if (updateSettings.pendingInstall)
            console.log("[MainLayout] Pending install detected from previous session (possible crash) — triggering update check")
        console.log("[MainLayout] Auto-checking for updates on startup")
        updater.checkForUpdates()
    }

    Component.onCompleted: startUpdateCycle()

    // Display names of BridgeManager::DAWType values; types without a name read as "None".
    function dawNameForType(type) {
        switch (type) {
        case 1: return "QLab"
        case 2: return "Pro Tools"
        case 3: return "Logic Pro"
        case 6: return "Cubase"
        default: return "None"
        }
    }

    function dawTypeForName(name) {
        switch (name) {
        case "QLab": return 1
        case "Pro Tools": return 2
        case "Logic Pro": return 3
        case "Cubase": return 6
        default: return 0
        }
    }

    function setSelectedDAW(dawName) {
        const bridge = _bridgeModule()
        console.debug("[MainLayout] === setSelectedDAW START ===")
        console.debug("[MainLayout] dawName:", dawName)
        console.debug("[MainLayout] BridgeModule:", bridge)
        console.debug("[MainLayout] BridgeModule.currentDAW (before):", bridge ? bridge.currentDAW : "null")
        if (!bridge) {
            console.warn("[MainLayout] BridgeModule is null!")
            return
        }
        const type = dawTypeForName(dawName)
        console.debug("[MainLayout] Setting BridgeModule.currentDAW to:", type)
        bridge.currentDAW = type
        console.debug("[MainLayout] BridgeModule.currentDAW (after):", bridge.currentDAW)
        console.debug("[MainLayout] === setSelectedDAW END ===")
    }

    function selectPage(index) {
        viewStack.currentIndex = index
    }

    width: parent ? parent.width : 1000
    height: parent ? parent.height : 600

    Rectangle {
        objectName: "background"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: AppStyle.bgGradientStart }
            GradientStop { position: 0.5; color: AppStyle.bgGradientMid }
            GradientStop { position: 1.0; color: AppStyle.bgGradientEnd }
        }
    }

    Rectangle {
        objectName: "glassContainer"
        anchors.fill: parent
        color: Qt.rgba(1, 1, 1, 0.05)

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Below the pages' own minimum the row gives way, not the status bar.
                Layout.minimumHeight: 0
                spacing: 0

                Rectangle {
                    objectName: "sidebar"
                    Layout.preferredWidth: AppStyle.sidebarWidth
                    Layout.fillHeight: true
                    color: Qt.rgba(0, 0, 0, 0.1)
                    border.width: 1
                    border.color: AppStyle.glassBorder

                    // Taken from the sidebar's own height, never the list's: the
                    // strip it makes room for cannot change it.
                    readonly property bool crowded: sidebarColumn.implicitHeight + 2 * root.sidebarMargin > height

                    // On a screen lower than the entries need, they scroll; the
                    // status bar below stays in the window.
                    Flickable {
                        id: sidebarFlick
                        objectName: "sidebarFlick"
                        anchors.fill: parent
                        anchors.bottomMargin: parent.crowded ? root.sidebarCueRoom : 0
                        clip: true
                        contentWidth: width
                        contentHeight: Math.max(height, sidebarColumn.implicitHeight + 2 * root.sidebarMargin)
                        interactive: contentHeight > height
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {
                            objectName: "sidebarScrollBar"
                            policy: sidebarFlick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
                        }

                    ColumnLayout {
                        id: sidebarColumn
                        x: root.sidebarMargin
                        y: root.sidebarMargin
                        width: sidebarFlick.width - 2 * root.sidebarMargin
                        height: sidebarFlick.contentHeight - 2 * root.sidebarMargin
                        spacing: 0

                        Row {
                            spacing: 12

                            Image {
                                objectName: "brandIcon"
                                width: 24
                                height: 24
                                sourceSize: Qt.size(24, 24)
                                source: IconTint.tintedSource(Qt.resolvedUrl("../assets/icons/link.svg"),
                                                              AppStyle.textPrimary)
                            }

                            Text {
                                text: "TALVIX LINK"
                                color: AppStyle.textPrimary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 18
                                font.bold: true
                            }
                        }

                        Item { Layout.preferredHeight: 20 }

                        SectionHeading { text: "APP" }

                        SidebarItem {
                            id: bridgeNavItem
                            objectName: "bridgeNavItem"
                            property int pageIndex: 0
                            text: "Bridge"
                            iconSource: "../assets/icons/bridge.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isBridgeKalderConnected: root._bridgeModule() ? root._bridgeModule().isKalderConnected : false
                            isBridgeDAWConnected: root._bridgeModule() ? root._bridgeModule().isDAWConnected : false
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "setlistNavItem"
                            property int pageIndex: 1
                            visible: false
                            text: "Setlist"
                            iconSource: "../assets/icons/setlist.svg"
                            active: viewStack.currentIndex === pageIndex
                            onClicked: root.selectPage(pageIndex)
                        }

                        Item { Layout.preferredHeight: 10 }

                        SectionHeading { text: "DEVICE" }

                        SidebarItem {
                            objectName: "kalderNavItem"
                            property int pageIndex: 2
                            text: "Kalder"
                            iconSource: "../assets/icons/kalder.svg"
                            active: viewStack.currentIndex === pageIndex
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            id: devicesNavItem
                            objectName: "devicesNavItem"
                            property int pageIndex: 3
                            property int dfuCount: root._updateModule() ? root._updateModule().dfuDeviceCount : 0
                            text: "Devices"
                            iconSource: "../assets/icons/norvel.svg"
                            active: viewStack.currentIndex === pageIndex
                            hasWarning: ApplicationController.hasIncompatibleKalder
                            hasOutdated: ApplicationController.hasOutdatedKalder && !ApplicationController.hasIncompatibleKalder
                            onClicked: root.selectPage(pageIndex)

                            Rectangle {
                                id: devicesDfuBadge
                                objectName: "devicesDfuBadge"
                                readonly property bool _shown: devicesNavItem.dfuCount > 0
                                                               && !devicesNavItem.hasWarning
                                                               && !devicesNavItem.hasOutdated
                                anchors.right: parent.right
                                anchors.rightMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                width: 20
                                height: 20
                                radius: 10
                                color: AppStyle.accentFill
                                visible: _shown

                                Text {
                                    objectName: "devicesDfuBadgeText"
                                    anchors.centerIn: parent
                                    text: devicesDfuBadge._shown ? String(devicesNavItem.dfuCount) : ""
                                    color: "white"
                                    font.family: AppStyle.fontFamily
                                    font.pixelSize: 11
                                    font.bold: true
                                }
                            }
                        }

                        Item { Layout.preferredHeight: 10 }

                        SectionHeading { text: "DAW" }

                        SidebarItem {
                            objectName: "abletonNavItem"
                            property int pageIndex: 4
                            text: "Ableton"
                            iconSource: "../assets/icons/ableton.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: DAWMonitor.isAbletonRunning
                            hasWarning: ApplicationController.hasAbletonScriptIncompatibility
                            hasOutdated: ApplicationController.hasAbletonScriptOutdated
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "protoolsNavItem"
                            property int pageIndex: 5
                            text: "Pro Tools"
                            iconSource: "../assets/icons/protools.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: ProToolsMonitor.isRunning
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "logicNavItem"
                            property int pageIndex: 6
                            text: "Logic Pro"
                            iconSource: "../assets/icons/logicpro.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: DAWMonitor.isLogicRunning
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "reaperNavItem"
                            property int pageIndex: 7
                            text: "Reaper"
                            iconSource: "../assets/icons/reaper.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: DAWMonitor.isReaperRunning
                            hasWarning: ApplicationController.hasReaperScriptIncompatibility
                            hasOutdated: ApplicationController.hasReaperScriptOutdated
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "bitwigNavItem"
                            property int pageIndex: 10
                            text: "Bitwig"
                            iconSource: "../assets/icons/bitwigStudio.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: DAWMonitor.isBitwigRunning
                            hasWarning: ApplicationController.hasBitwigExtensionIncompatibility
                            hasOutdated: ApplicationController.hasBitwigExtensionOutdated
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "qlabNavItem"
                            property int pageIndex: 8
                            text: "QLab"
                            iconSource: "../assets/icons/qlab.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: QlabMonitor.isRunning
                            onClicked: root.selectPage(pageIndex)
                        }

                        SidebarItem {
                            objectName: "cubaseNavItem"
                            property int pageIndex: 11
                            text: "Cubase"
                            iconSource: "../assets/icons/cubase.svg"
                            active: viewStack.currentIndex === pageIndex
                            showStatusDot: true
                            isRunning: DAWMonitor.isCubaseRunning
                            onClicked: root.selectPage(pageIndex)
                        }

                        Item { Layout.fillHeight: true }

                        SidebarItem {
                            id: settingsNavItem
                            objectName: "settingsNavItem"
                            property int pageIndex: 9
                            text: "Settings"
                            iconSource: "../assets/icons/settings.svg"
                            active: viewStack.currentIndex === pageIndex
                            hasWarning: !PermissionStatusService.appManagementGranted
                                        || !PermissionStatusService.filesAndFoldersGranted
                            onClicked: root.selectPage(pageIndex)
                        }
                    }
                    }

                    // While entries lie below the sidebar's end, a fade and an arrow say
                    // so (with the warning of Settings, should it carry one); a click on
                    // the arrow scrolls to the end. The fade takes no input; the arrow
                    // stands in the strip below the entries.
                    Rectangle {
                        id: sidebarMoreBelow
                        objectName: "sidebarMoreBelow"
                        readonly property bool moreBelow: sidebarFlick.interactive
                            && sidebarFlick.contentY + sidebarFlick.height < sidebarFlick.contentHeight - 1
                        // The strip's room inside the sidebar's border.
                        readonly property int stripHeight: root.sidebarCueRoom - anchors.bottomMargin
                        visible: moreBelow
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: 1
                        height: 44
                        gradient: Gradient {
                            GradientStop { position: 0.0; color: "transparent" }
                            GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.6) }
                        }

                        // In the margin right of the entries: a click on the entry the
                        // strip half hides never lands on the arrow.
                        Row {
                            id: sidebarMoreBelowCue
                            anchors.right: parent.right
                            anchors.rightMargin: 2
                            anchors.bottom: parent.bottom
                            height: sidebarMoreBelow.stripHeight
                            spacing: 2

                            Text {
                                objectName: "sidebarMoreBelowArrow"
                                anchors.verticalCenter: parent.verticalCenter
                                text: "▼"
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 11
                            }
                            Image {
                                objectName: "sidebarMoreBelowWarning"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: settingsNavItem.hasWarning
                                width: 14
                                height: 14
                                sourceSize: Qt.size(28, 28)
                                source: "../assets/icons/warning.svg"
                            }
                        }

                        // The arrow scrolls to the end. Elsewhere the strip hides the
                        // lower part of the entry above it, which a click there opens,
                        // as a click on its shown part does.
                        MouseArea {
                            objectName: "sidebarMoreBelowArea"
                            readonly property int cueSlack: 2
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: sidebarMoreBelow.stripHeight
                            cursorShape: Qt.PointingHandCursor
                            onClicked: (mouse) => {
                                const onCue = mapToItem(sidebarMoreBelowCue, mouse.x, mouse.y)
                                if (onCue.x >= -cueSlack && onCue.x <= sidebarMoreBelowCue.width + cueSlack) {
                                    sidebarFlick.contentY = sidebarFlick.contentHeight - sidebarFlick.height
                                    return
                                }
                                const inColumn = mapToItem(sidebarColumn, mouse.x, mouse.y)
                                const hidden = sidebarColumn.childAt(inColumn.x, inColumn.y)
                                if (hidden && hidden.pageIndex !== undefined)
                                    hidden.clicked()
                            }
                        }
                    }
                }

                ColumnLayout {
                    objectName: "contentArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    spacing: 0

                    StackLayout {
                        id: viewStack
                        objectName: "viewStack"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        currentIndex: 0

                        BridgeView {
                            currentDAW: root.selectedDAW
                            onDawSelected: (name) => root.setSelectedDAW(name)
                        }
                        SetlistView {}
                        KalderView {}
                        DevicesView {}
                        AbletonView {}
                        ProtoolsView {}
                        LogicProView {}
                        ReaperView {}
                        QLabView {}
                        SettingsView {}
                        BitwigView {}
                        CubaseView {}
                    }
                }
            }

            // The strip itself; its items come with the status bar.
            Rectangle {
                objectName: "statusBar"
                Layout.fillWidth: true
                Layout.preferredHeight: AppStyle.statusHeight
                color: Qt.rgba(0, 0, 0, 0.3)
                border.width: 1
                border.color: AppStyle.glassBorder

                RowLayout {
                    id: statusRow
                    objectName: "statusRow"
                    anchors.fill: parent
                    anchors.leftMargin: 30
                    anchors.rightMargin: 30
                    spacing: fit.spacing

                    // Every shown item in the order in which it gives way when the row is
                    // short of room (StatusBarRules.statusBarFit); the last ones never do.
                    readonly property int itemSpacing: 20
                    readonly property int tightSpacing: 8
                    readonly property var fit: StatusBarRules.statusBarFit(width, itemSpacing, [
                        statsRow.fitEntry, readAllProgressRow.fitEntry, registryLoadFailedText.fitEntry,
                        scriptAbletonUpdateBtn.fitEntry, scriptReaperUpdateBtn.fitEntry,
                        scriptBitwigUpdateBtn.fitEntry, connectionIndicator.fitEntry,
                        transferFailure.fitEntry, scriptUpdateErrorText.fitEntry,
                        fixedEntry(rttStatusBar), fixedEntry(indicatorSeparator), fixedEntry(readAllSeparator),
                        fixedEntry(statsSeparator), fixedEntry(statusFiller), fixedEntry(scriptUpdateProgressRow),
                        fixedEntry(scriptSeparator), fixedEntry(updateAvailableBtn), fixedEntry(updateDownloadRow),
                        fixedEntry(installUpdateBtn), fixedEntry(updateSeparator), fixedEntry(versionLabel)
                    ], tightSpacing)

                    function fixedEntry(item) {
                        const preferred = Math.ceil(item.Layout.preferredWidth)
                        return { name: item.objectName, visible: item.visible,
                                 width: item.Layout.fillWidth && item.implicitWidth === 0 ? 0
                                        : (preferred >= 0 ? preferred : Math.ceil(item.implicitWidth)) }
                    }
                    function widthOf(name, fallback) {
                        const width = fit.widths[name]
                        return width === undefined ? fallback : width
                    }
                    function modeOf(name) {
                        return fit.modes[name] || "full"
                    }

                    Row {
                        id: connectionIndicator
                        objectName: "connectionIndicator"
                        readonly property var indicator: StatusBarRules.indicatorState(ApplicationController, {
                            accent: AppStyle.accentColor, accentText: AppStyle.accentText, secondary: AppStyle.textSecondary })
                        readonly property var fitEntry: ({ name: objectName, visible: visible,
                            width: 8 + spacing + Math.ceil(connectionText.implicitWidth), compact: 8 })
                        readonly property bool compact: statusRow.modeOf(objectName) === "compact"
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                        spacing: 6

                        Rectangle {
                            objectName: "connectionDot"
                            width: 8
                            height: 8
                            radius: 4
                            anchors.verticalCenter: parent.verticalCenter
                            color: connectionIndicator.indicator.dot
                            Behavior on color { ColorAnimation { duration: 300 } }

                            // Alone, the dot names its state on hover.
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -8
                                enabled: connectionIndicator.compact
                                hoverEnabled: true
                                SimpleTooltip {
                                    objectName: "connectionTooltip"
                                    visible: parent.containsMouse && connectionIndicator.compact
                                    description: connectionIndicator.indicator.text
                                }
                            }
                        }

                        Text {
                            id: connectionText
                            objectName: "connectionText"
                            visible: !connectionIndicator.compact
                            anchors.verticalCenter: parent.verticalCenter
                            text: connectionIndicator.indicator.text
                            textFormat: Text.PlainText
                            color: connectionIndicator.indicator.textColor
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                            Behavior on color { ColorAnimation { duration: 300 } }
                        }
                    }

                    Item {
                        id: rttStatusBar
                        objectName: "rttStatusBar"

                        readonly property var controller: root._bridgeModule() ? root._bridgeModule().dawBridgeController : null
                        readonly property real rttMs: controller ? controller.protoolsRttMs : 0
                        readonly property real rttMinMs: controller ? controller.protoolsRttMinMs : -1
                        readonly property real rttMaxMs: controller ? controller.protoolsRttMaxMs : 0
                        readonly property real rttJitter: controller ? controller.protoolsRttJitterMs : 0
                        readonly property real rttSigma: controller ? controller.protoolsRttStdDevMs : 0
                        readonly property real rttPercentAbove5ms: controller ? controller.protoolsRttPercentAbove5ms : 0
                        readonly property bool shown: StatusBarRules.rttBarVisible(root._bridgeModule() !== null,
                            root._bridgeModule() ? root._bridgeModule().currentDAW : 0,
                            ApplicationController.isKalderConnected, rttMs)
                        readonly property int trackWidth: 80

                        // Value lines of the detail pop-up.
                        readonly property string currentText: rttMs.toFixed(2) + " ms"
                        readonly property string minText: StatusBarRules.msText(rttMinMs, 2)
                        readonly property string maxText: StatusBarRules.msText(rttMaxMs, 2)
                        readonly property string jitterText: StatusBarRules.msText(rttJitter, 3)
                        readonly property string sigmaText: StatusBarRules.msText(rttSigma, 3)
                        readonly property string percentText: StatusBarRules.percentAboveText(rttPercentAbove5ms)
                        readonly property color maxColor: StatusBarRules.maxMarkColor(rttMaxMs)
                        readonly property color percentColor: rttPercentAbove5ms > 5 ? "#FF9800" : "white"

                        function latencyToPosition(ms) {
                            return StatusBarRules.latencyToPosition(ms)
                        }
                        function rttColor(v) {
                            return StatusBarRules.rttColor(v, AppStyle.textSecondary)
                        }

                        visible: shown
                        Layout.preferredWidth: shown ? 90 : 0
                        Layout.fillHeight: true

                        Item {
                            id: barContainer
                            objectName: "barContainer"
                            width: rttStatusBar.trackWidth
                            height: 10
                            anchors.centerIn: parent

                            Rectangle {
                                id: miniBarTrack
                                objectName: "miniBarTrack"
                                anchors.fill: parent
                                radius: height / 2
                                color: Qt.rgba(1, 1, 1, 0.08)
                                border.width: 1
                                border.color: AppStyle.glassBorder
                                clip: true

                                Rectangle {
                                    objectName: "rttFill"
                                    anchors.left: parent.left
                                    width: StatusBarRules.fillWidth(rttStatusBar.rttMs, rttStatusBar.trackWidth)
                                    height: parent.height
                                    radius: parent.radius
                                    color: rttStatusBar.rttColor(rttStatusBar.rttMs)
                                    opacity: 0.5
                                    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                                }
                            }

                            Rectangle {
                                objectName: "rttCursor"
                                x: StatusBarRules.cursorX(rttStatusBar.rttMs, rttStatusBar.trackWidth)
                                width: 2
                                height: miniBarTrack.height + 4
                                radius: 1
                                anchors.verticalCenter: parent.verticalCenter
                                color: rttStatusBar.rttColor(rttStatusBar.rttMs)
                                Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
                            }

                            Rectangle {
                                objectName: "rttMinMark"
                                visible: rttStatusBar.rttMinMs > 0
                                x: StatusBarRules.markX(rttStatusBar.rttMinMs, rttStatusBar.trackWidth)
                                width: 1
                                height: miniBarTrack.height
                                anchors.verticalCenter: parent.verticalCenter
                                color: "#4CAF50"
                                opacity: 0.7
                            }

                            Rectangle {
                                objectName: "rttMaxMark"
                                visible: rttStatusBar.rttMaxMs > 0
                                x: StatusBarRules.markX(rttStatusBar.rttMaxMs, rttStatusBar.trackWidth)
                                width: 1
                                height: miniBarTrack.height
                                anchors.verticalCenter: parent.verticalCenter
                                color: rttStatusBar.maxColor
                                opacity: 0.7
                            }
                        }

                        MouseArea {
                            id: rttHoverArea
                            objectName: "rttHoverArea"
                            anchors.fill: parent
                            enabled: rttStatusBar.shown
                            hoverEnabled: true

                            ToolTip {
                                id: rttTooltip
                                objectName: "rttTooltip"
                                visible: rttHoverArea.containsMouse && rttStatusBar.shown
                                delay: 200
                                timeout: 6000
                                padding: 10

                                background: Rectangle {
                                    color: Qt.rgba(0.08, 0.08, 0.12, 0.97)
                                    border.width: 1
                                    border.color: AppStyle.glassBorder
                                    radius: 6
                                }

                                contentItem: Column {
                                    spacing: 4

                                    Text {
                                        text: "RTT Latency"
                                        color: "white"
                                        font.family: AppStyle.fontFamily
                                        font.pixelSize: 12
                                        font.weight: Font.DemiBold
                                    }
                                    Rectangle { width: 160; height: 1; color: Qt.rgba(1, 1, 1, 0.15) }
                                    RttLine { label: "Current:"; value: rttStatusBar.currentText; valueColor: rttStatusBar.rttColor(rttStatusBar.rttMs); bold: true }
                                    RttLine { label: "Min:"; value: rttStatusBar.minText; valueColor: "#4CAF50" }
                                    RttLine { label: "Max:"; value: rttStatusBar.maxText; valueColor: rttStatusBar.maxColor }
                                    Rectangle { width: 160; height: 1; color: Qt.rgba(1, 1, 1, 0.10) }
                                    RttLine { label: "Jitter:"; value: rttStatusBar.jitterText }
                                    RttLine { label: "Std Dev:"; value: rttStatusBar.sigmaText }
                                    RttLine { label: "> 5ms:"; value: rttStatusBar.percentText; valueColor: rttStatusBar.percentColor }
                                }
                            }
                        }
                    }

                    StatusSeparator { id: indicatorSeparator; objectName: "indicatorSeparator" }

                    Row {
                        id: readAllProgressRow
                        objectName: "readAllProgressRow"

                        readonly property var manager: ApplicationController.kalderManager
                        readonly property bool showProgress: manager ? manager.isReadAllInProgress : false
                        readonly property int total: manager ? manager.readAllTotalCommandCount : 0
                        readonly property int remaining: manager ? manager.readAllRemainingCommandCount : 0
                        property bool wasInProgress: false
                        property string rowState: "Hidden"

                        function apply(event, inProgress) {
                            const step = StatusBarRules.readAllTransition(rowState, event, inProgress)
                            rowState = step.state
                            if (step.timer === "stop")
                                hideDelayTimer.stop()
                            else if (step.timer === "restart")
                                hideDelayTimer.restart()
                        }

                        readonly property int labelWidth: Math.ceil(readAllLabel.implicitWidth)
                        readonly property int countWidth: Math.ceil(readAllCountText.implicitWidth)
                        readonly property int barAndCount: 100 + spacing + countWidth
                        // Shrunk to its icon: a shorter bar and the count, the label in the tooltip.
                        readonly property int compactBarWidth: 60
                        readonly property var fitEntry: ({ name: objectName, visible: visible,
                            width: labelWidth + spacing + barAndCount,
                            elideTo: Math.min(labelWidth, 48) + spacing + barAndCount,
                            compact: compactBarWidth + spacing + countWidth })
                        readonly property string mode: statusRow.modeOf(objectName)

                        visible: rowState !== "Hidden"
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                        spacing: 6

                        onShowProgressChanged: {
                            if (wasInProgress && !showProgress)
                                apply("fall")
                            wasInProgress = showProgress
                        }
                        // A read already running when the view comes up is shown at once.
                        Component.onCompleted: rowState = StatusBarRules.readAllInitialState(showProgress)

                        Connections {
                            target: readAllProgressRow.manager
                            ignoreUnknownSignals: true
                            function onReadAllProgressChanged() {
                                readAllProgressRow.apply("progress", readAllProgressRow.manager.isReadAllInProgress)
                            }
                        }

                        Timer {
                            id: hideDelayTimer
                            objectName: "hideDelayTimer"
                            interval: 5000
                            onTriggered: readAllProgressRow.apply("timeout")
                        }

                        Text {
                            id: readAllLabel
                            objectName: "readAllLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: readAllProgressRow.mode !== "compact"
                            width: readAllProgressRow.mode === "elided"
                                   ? Math.max(0, readAllProgressRow.width - readAllProgressRow.spacing
                                              - readAllProgressRow.barAndCount)
                                   : implicitWidth
                            text: "Retrieving Kalder data..."
                            elide: Text.ElideRight
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }

                        StatusProgressBar {
                            objectName: "readAllProgressBar"
                            anchors.verticalCenter: parent.verticalCenter
                            width: readAllProgressRow.mode === "compact" ? readAllProgressRow.compactBarWidth : 100
                            height: 16
                            from: 0
                            to: readAllProgressRow.manager ? readAllProgressRow.total : 1
                            value: readAllProgressRow.manager ? readAllProgressRow.total - readAllProgressRow.remaining : 0

                            // What the shortened row leaves out, on hover.
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -6
                                enabled: readAllProgressRow.mode !== "full"
                                hoverEnabled: true
                                SimpleTooltip {
                                    objectName: "readAllTooltip"
                                    visible: parent.containsMouse && readAllProgressRow.mode !== "full"
                                    description: readAllLabel.text + " " + readAllCountText.text
                                }
                            }
                        }

                        Text {
                            id: readAllCountText
                            objectName: "readAllCountText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: readAllProgressRow.manager
                                  ? StatusBarRules.readAllCountText(readAllProgressRow.total, readAllProgressRow.remaining) : ""
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                        }
                    }

                    // Each separator trails its item, so none stands beside another.
                    StatusSeparator {
                        id: readAllSeparator
                        objectName: "readAllSeparator"
                        visible: readAllProgressRow.visible
                    }

                    Row {
                        id: statsRow
                        objectName: "statsRow"

                        property int itemCountButtons: 0
                        property int itemCountSetlists: 0
                        property int itemCountParams: 0
                        property string actionLabel: "Imported: "
                        // What an import held but the unit is never written with; it
                        // arrives before the import's figures and belongs to them alone.
                        property string pendingNote: ""
                        property string fileOnlyNote: ""

                        function showStats(buttons, setlists, params, isImport) {
                            itemCountButtons = buttons
                            itemCountSetlists = setlists
                            itemCountParams = params
                            actionLabel = isImport ? "Imported: " : "Exported: "
                            fileOnlyNote = isImport ? pendingNote : ""
                            pendingNote = ""
                            visible = true
                            statsTimer.restart()
                        }

                        readonly property int labelWidth: Math.ceil(statsActionLabel.implicitWidth)
                        readonly property int groupsWidth: Math.ceil(statsButtons.implicitWidth)
                            + Math.ceil(statsSetlists.implicitWidth) + Math.ceil(statsConfigs.implicitWidth)
                            + 2 * spacing + (fileOnlyNote.length > 0 ? spacing + 16 : 0)
                        readonly property var fitEntry: ({ name: objectName, visible: visible,
                            width: labelWidth + spacing + groupsWidth,
                            elideTo: Math.min(labelWidth, 30) + spacing + groupsWidth, compact: 16 })
                        readonly property string mode: statusRow.modeOf(objectName)
                        readonly property string summary: actionLabel + statsButtons.text + ", "
                            + statsSetlists.text + ", " + statsConfigs.text
                            + (fileOnlyNote.length > 0 ? ". " + fileOnlyNote : "")

                        visible: false
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                        spacing: 15

                        Connections {
                            target: ApplicationController.kalderManager
                            ignoreUnknownSignals: true
                            function onImportStatsReady(buttons, setlists, params) {
                                statsRow.showStats(buttons, setlists, params, true)
                            }
                            function onExportStatsReady(buttons, setlists, params) {
                                statsRow.showStats(buttons, setlists, params, false)
                            }
                            function onImportNoteReady(note) {
                                statsRow.pendingNote = note
                            }
                        }

                        Timer {
                            id: statsTimer
                            objectName: "statsTimer"
                            interval: 5000
                            onTriggered: statsRow.visible = false
                        }

                        // Short of room, the summary is one icon that names it on hover.
                        Image {
                            objectName: "statsCompactIcon"
                            visible: statsRow.mode === "compact"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            opacity: 0.7
                            source: IconTint.tintedSource(Qt.resolvedUrl("../assets/icons/kalder.svg"),
                                                          AppStyle.textSecondary)
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -6
                                hoverEnabled: true
                                SimpleTooltip {
                                    objectName: "statsTooltip"
                                    visible: parent.containsMouse && statsRow.mode === "compact"
                                    description: statsRow.summary
                                }
                            }
                        }

                        Text {
                            id: statsActionLabel
                            objectName: "statsActionLabel"
                            visible: statsRow.mode !== "compact"
                            width: statsRow.mode === "elided"
                                   ? Math.max(0, statsRow.width - statsRow.spacing - statsRow.groupsWidth) : implicitWidth
                            elide: Text.ElideRight
                            anchors.verticalCenter: parent.verticalCenter
                            text: statsRow.actionLabel
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                        }
                        StatsGroup {
                            id: statsButtons
                            objectName: "statsButtons"
                            visible: statsRow.mode !== "compact"
                            iconSource: Qt.resolvedUrl("../assets/icons/kalder.svg")
                            text: Counts.countText(statsRow.itemCountButtons, "Button")
                        }
                        StatsGroup {
                            id: statsSetlists
                            objectName: "statsSetlists"
                            visible: statsRow.mode !== "compact"
                            iconSource: Qt.resolvedUrl("../assets/icons/setlist.svg")
                            text: Counts.countText(statsRow.itemCountSetlists, "Setlist")
                        }
                        StatsGroup {
                            id: statsConfigs
                            objectName: "statsConfigs"
                            visible: statsRow.mode !== "compact"
                            iconSource: Qt.resolvedUrl("../assets/icons/settings.svg")
                            text: Counts.countText(statsRow.itemCountParams, "Config")
                        }
                        // The import held pads the unit is never written with: said on hover.
                        Image {
                            objectName: "statsFileOnlyNote"
                            visible: statsRow.mode !== "compact" && statsRow.fileOnlyNote.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            source: IconTint.tintedSource(Qt.resolvedUrl("../assets/icons/info.svg"),
                                                          AppStyle.textSecondary)
                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -6
                                hoverEnabled: true
                                SimpleTooltip {
                                    objectName: "statsNoteTooltip"
                                    visible: parent.containsMouse
                                    description: statsRow.fileOnlyNote
                                }
                            }
                        }
                    }

                    StatusSeparator {
                        id: statsSeparator
                        objectName: "statsSeparator"
                        visible: statsRow.visible
                    }

                    TransferFailureItem {
                        id: transferFailure
                        objectName: "transferFailureItem"
                        failures: ApplicationController.kalderManager
                                  ? ApplicationController.kalderManager.transferFailures : []
                        // Cut only when nothing else can give way; the tooltip lists them whole.
                        readonly property var fitEntry: ({ name: objectName, visible: visible, width: implicitWidth,
                                                           elideTo: Math.min(implicitWidth, 160), failure: true })
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                    }

                    Item {
                        id: statusFiller
                        objectName: "statusFiller"
                        Layout.fillWidth: true
                    }

                    Row {
                        id: scriptUpdateProgressRow
                        objectName: "scriptUpdateProgressRow"
                        visible: ApplicationController.scriptUpdateInProgress
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 6

                        StatusProgressBar {
                            id: scriptUpdateProgressBar
                            objectName: "scriptUpdateProgressBar"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 80
                            height: 10
                            from: 0.0
                            to: 1.0
                            value: ApplicationController.scriptDownloadProgress
                        }

                        Text {
                            objectName: "scriptUpdateProgressText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: StatusBarRules.scriptProgressText(ApplicationController.activeScriptUpdateType)
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                        }
                    }

                    Text {
                        id: scriptUpdateErrorText
                        objectName: "scriptUpdateErrorText"
                        readonly property string message: ApplicationController.scriptUpdateErrorMessage
                        readonly property var fitEntry: ({ name: objectName, visible: visible,
                            width: Math.ceil(implicitWidth), elideTo: Math.min(Math.ceil(implicitWidth), 160),
                            failure: true })
                        visible: message !== ""
                        text: message !== "" ? "\u26A0 " + message : ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                        color: "#f59e0b"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 11

                        MouseArea {
                            anchors.fill: parent
                            enabled: scriptUpdateErrorText.truncated
                            hoverEnabled: true
                            SimpleTooltip {
                                visible: parent.containsMouse && scriptUpdateErrorText.truncated
                                description: scriptUpdateErrorText.text
                            }
                        }
                    }

                    Text {
                        id: registryLoadFailedText
                        objectName: "registryLoadFailedText"
                        readonly property string fullText: "\u26A0 Compatibility data unavailable"
                        readonly property bool compact: statusRow.modeOf(objectName) === "compact"
                        readonly property var fitEntry: ({ name: objectName, visible: visible,
                            width: Math.ceil(registryFullMetrics.advanceWidth),
                            compact: Math.ceil(registryIconMetrics.advanceWidth) })
                        visible: ApplicationController.registryLoadFailed
                        text: compact ? "\u26A0" : fullText
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: statusRow.widthOf(objectName, implicitWidth)
                        color: "#f59e0b"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 11

                        TextMetrics { id: registryFullMetrics; font: registryLoadFailedText.font; text: registryLoadFailedText.fullText }
                        TextMetrics { id: registryIconMetrics; font: registryLoadFailedText.font; text: "\u26A0" }

                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            enabled: registryLoadFailedText.compact
                            hoverEnabled: true
                            SimpleTooltip {
                                objectName: "registryTooltip"
                                visible: parent.containsMouse && registryLoadFailedText.compact
                                description: "Compatibility data unavailable"
                            }
                        }
                    }

                    StatusUpdateButton {
                        id: scriptAbletonUpdateBtn
                        objectName: "scriptAbletonUpdateBtn"
                        readonly property var fitEntry: ({ name: objectName, visible: visible, width: fullWidth,
                                                           compact: compactWidth })
                        compact: statusRow.modeOf(objectName) === "compact"
                        rowName: "scriptAbletonBtnRow"
                        areaName: "scriptAbletonBtnArea"
                        visible: ApplicationController.hasAbletonScriptUpdateAvailable && !ApplicationController.scriptUpdateInProgress
                        text: "Update Ableton Scripts"
                        tooltipTitle: "Update Ableton Scripts"
                        tooltipDescription: StatusBarRules.scriptTooltipText(
                            "Download and install the compatible\nAbleton MIDI Remote Scripts.",
                            ApplicationController.abletonScriptUpdateVersion)
                        onClicked: ApplicationController.startScriptUpdate("ableton")
                    }

                    StatusUpdateButton {
                        id: scriptReaperUpdateBtn
                        objectName: "scriptReaperUpdateBtn"
                        readonly property var fitEntry: ({ name: objectName, visible: visible, width: fullWidth,
                                                           compact: compactWidth })
                        compact: statusRow.modeOf(objectName) === "compact"
                        rowName: "scriptReaperBtnRow"
                        areaName: "scriptReaperBtnArea"
                        visible: ApplicationController.hasReaperScriptUpdateAvailable && !ApplicationController.scriptUpdateInProgress
                        text: "Update Reaper"
                        tooltipTitle: "Update Reaper Scripts"
                        tooltipDescription: StatusBarRules.scriptTooltipText(
                            "Download and install the compatible\nReaper scripts.",
                            ApplicationController.reaperScriptUpdateVersion)
                        onClicked: ApplicationController.startScriptUpdate("reaper")
                    }

                    StatusUpdateButton {
                        id: scriptBitwigUpdateBtn
                        objectName: "scriptBitwigUpdateBtn"
                        readonly property var fitEntry: ({ name: objectName, visible: visible, width: fullWidth,
                                                           compact: compactWidth })
                        compact: statusRow.modeOf(objectName) === "compact"
                        rowName: "scriptBitwigBtnRow"
                        areaName: "scriptBitwigBtnArea"
                        visible: ApplicationController.hasBitwigExtensionUpdateAvailable && !ApplicationController.scriptUpdateInProgress
                        text: "Update Bitwig"
                        tooltipTitle: "Update Bitwig Extension"
                        tooltipDescription: StatusBarRules.scriptTooltipText(
                            "Download and install the compatible\nBitwig extension.",
                            ApplicationController.bitwigExtensionUpdateVersion)
                        onClicked: ApplicationController.startScriptUpdate("bitwig")
                    }

                    Rectangle {
                        id: scriptSeparator
                        objectName: "scriptSeparator"
                        visible: scriptAbletonUpdateBtn.visible || scriptReaperUpdateBtn.visible
                                 || scriptBitwigUpdateBtn.visible || scriptUpdateProgressRow.visible
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 16
                        color: AppStyle.glassBorder
                    }

                    StatusUpdateButton {
                        id: updateAvailableBtn
                        objectName: "updateAvailableBtn"
                        rowName: "updateBtnRow"
                        areaName: "updateAvailableBtnArea"
                        visible: root.updateShown.updateButton
                        text: "Update"
                        tooltipTitle: "Update Available"
                        tooltipDescription: StatusBarRules.updateTooltipText(root._appUpdater() ? root._appUpdater().latestVersion : "")
                        tooltipTimeout: 3000
                        tooltipWidth: 160
                        tooltipTextColor: Qt.rgba(1, 1, 1, 0.95)
                        tooltipTextWeight: Font.Medium
                        onClicked: {
                            if (root._appUpdater())
                                root._appUpdater().downloadAndUpdate()
                        }
                    }

                    Row {
                        id: updateDownloadRow
                        objectName: "updateDownloadRow"
                        readonly property int updateState: root._appUpdater() ? root._appUpdater().updateState : StatusBarRules.Idle
                        readonly property real downloadProgress: root._appUpdater() ? root._appUpdater().downloadProgress : 0
                        readonly property real extractionProgress: root._appUpdater() ? root._appUpdater().extractionProgress : 0
                        visible: root.updateShown.downloadRow
                        spacing: 6

                        StatusProgressBar {
                            objectName: "updateProgressBar"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 80
                            height: 10
                            from: 0.0
                            to: 1.0
                            value: updateDownloadRow.updateState === StatusBarRules.Extracting
                                   ? updateDownloadRow.extractionProgress : updateDownloadRow.downloadProgress
                        }

                        Text {
                            objectName: "updateProgressText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 65
                            horizontalAlignment: Text.AlignRight
                            text: StatusBarRules.downloadText(updateDownloadRow.updateState, updateDownloadRow.downloadProgress)
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                        }
                    }

                    Rectangle {
                        id: installUpdateBtn
                        objectName: "installUpdateBtn"
                        visible: root.updateShown.installButton
                        Layout.preferredHeight: 22
                        Layout.preferredWidth: installUpdateLabel.implicitWidth + 24
                        radius: AppStyle.radiusSm
                        color: installUpdateArea.pressed ? AppStyle.accentFillPressed
                               : (installUpdateArea.containsMouse ? AppStyle.accentFillHover : AppStyle.accentFill)
                        Behavior on color { ColorAnimation { duration: 150 } }

                        Text {
                            id: installUpdateLabel
                            objectName: "installUpdateLabel"
                            anchors.centerIn: parent
                            text: "Install new version"
                            color: "white"
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 12
                            font.weight: Font.Medium
                        }

                        MouseArea {
                            id: installUpdateArea
                            objectName: "installUpdateArea"
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (root._appUpdater())
                                    root._appUpdater().installAndRestart()
                            }
                        }
                    }

                    Rectangle {
                        id: updateSeparator
                        objectName: "updateSeparator"
                        visible: root.updateShown.separator
                        Layout.alignment: Qt.AlignVCenter
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 16
                        color: AppStyle.glassBorder
                    }

                    Text {
                        id: versionLabel
                        objectName: "versionLabel"
                        Layout.alignment: Qt.AlignVCenter
                        text: ApplicationController.appVersion + (ApplicationController.isDebugMode ? "-debug" : "")
                        textFormat: Text.PlainText
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
        }
    }
}
