import QtQuick
import QtQuick.Layouts
import TalvixLink
import "../style"
import "../components"
import "../components/IconTint.js" as IconTint
import "Bridge"
import "Device"
import "DAW"

// Everything the window shows: background, sidebar navigation, the view stack
// of the twelve pages and the status bar.
Item {
    id: root

    readonly property string selectedDAW: dawNameForType(_bridgeModule() ? _bridgeModule().currentDAW : 0)
    readonly property bool isKalderViewActive: viewStack.currentIndex === kalderPageIndex

    readonly property int kalderPageIndex: 2

    // Optional modules: absent when they did not come up.
    function _bridgeModule() {
        return typeof BridgeModule !== "undefined" ? BridgeModule : null
    }
    function _updateModule() {
        return typeof UpdateModule !== "undefined" ? UpdateModule : null
    }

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
                spacing: 0

                Rectangle {
                    objectName: "sidebar"
                    Layout.preferredWidth: AppStyle.sidebarWidth
                    Layout.fillHeight: true
                    color: Qt.rgba(0, 0, 0, 0.1)
                    border.width: 1
                    border.color: AppStyle.glassBorder

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 30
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
                                color: AppStyle.accentColor
                                visible: _shown

                                Text {
                                    objectName: "devicesDfuBadgeText"
                                    anchors.centerIn: parent
                                    text: devicesDfuBadge._shown ? String(devicesNavItem.dfuCount) : ""
                                    color: "white"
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
                    objectName: "statusRow"
                    anchors.fill: parent
                    anchors.leftMargin: 30
                    anchors.rightMargin: 30
                    spacing: 20
                }
            }
        }
    }
}
