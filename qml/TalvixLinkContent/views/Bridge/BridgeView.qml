import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "../../components/IconTint.js" as IconTint
import "BridgeRules.js" as BridgeRules

// The bridge page: the DAW node and the controller node with their pickers, and
// the sidebar with the chosen DAW's properties and the dropped Pro Tools markers.
Item {
    id: root
    objectName: "bridgeView"

    property string selectedBridgeDeviceId: ""
    property int currentTab: 0
    property string currentDAW: "None"
    property string activeSelection: "none"
    property bool showDawOptions: false
    property bool showKalderOptions: false
    property var bridgeDeviceInfo: null

    readonly property var dawOptions: BridgeRules.kDawOptions
    readonly property int _dawAutoCloseMs: 5000
    readonly property bool _hasBridgeModule: typeof BridgeModule !== "undefined" && BridgeModule !== null
    readonly property int _connectionStatus: _hasBridgeModule ? BridgeModule.connectionStatus : 0
    readonly property var _controller: _hasBridgeModule ? BridgeModule.dawBridgeController : null
    // The bridge's own error (an OSC port already in use, ...); empty when none.
    readonly property string _bridgeError: _hasBridgeModule && BridgeModule.lastError
                                           ? BridgeModule.lastError : ""
    // A press the DAW did not carry out ("NEXT not sent: Pro Tools is not responding").
    readonly property string _notSentNotice: _hasBridgeModule && BridgeModule.notSentNotice
                                             ? BridgeModule.notSentNotice : ""
    readonly property bool _directionOff: BridgeRules.directionOff(_hasBridgeModule,
        _hasBridgeModule ? BridgeModule.currentDAW : 0, _controller)
    readonly property var _discardedMarkers: _controller && _controller.protoolsDiscardedMarkers
                                             ? _controller.protoolsDiscardedMarkers : []
    readonly property string deviceLabelText: BridgeRules.deviceLabel(bridgeDeviceInfo,
        (key) => ApplicationController.getNicknameForSerial(key))

    // A new error opens the section that tells it.
    on_BridgeErrorChanged: {
        if (_bridgeError !== "")
            bridgeAccordion.openSection(1)
    }
    on_DirectionOffChanged: {
        if (_directionOff)
            bridgeAccordion.openSection(1)
    }
    on_NotSentNoticeChanged: {
        if (_notSentNotice !== "")
            bridgeAccordion.openSection(1)
    }

    signal requestInspector(string type)
    signal dawSelected(string name)

    implicitWidth: 800
    implicitHeight: 600

    function _trackedDeviceById(persistentId) {
        if (!persistentId)
            return null
        return BridgeRules.trackedDeviceById(ApplicationController.trackedDevices(), persistentId)
    }

    function formatSerial(serial) {
        return BridgeRules.formatSerial(serial)
    }

    function refreshBridgeDeviceInfo() {
        if (selectedBridgeDeviceId !== "") {
            let info = _trackedDeviceById(selectedBridgeDeviceId)
            if (!info)
                info = ApplicationController.getDeviceInfoMap(selectedBridgeDeviceId)
            console.debug("[BridgeView] refreshBridgeDeviceInfo — pid:", selectedBridgeDeviceId, "| result:",
                          JSON.stringify(info))
            bridgeDeviceInfo = info
        } else {
            console.debug("[BridgeView] refreshBridgeDeviceInfo — no device selected, clearing info")
            bridgeDeviceInfo = null
        }
    }

    function _placeOverlay(overlay) {
        if (!overlay || !overlay.parent || !contentArea)
            return { x: 0, y: 0 }
        // Read for the binding's sake: mapToItem alone does not follow moves.
        const geometry = [contentArea.x, contentArea.y, contentArea.width, contentArea.height, overlay.width,
                          overlay.height, root.width, root.height]
        const at = contentArea.mapToItem(root, 0, 0)
        return BridgeRules.overlayPosition({ x: at.x, y: at.y, width: contentArea.width, height: contentArea.height },
                                           overlay.width, overlay.height)
    }

    function _chooseDaw(name) {
        console.debug("[BridgeView] DAW clicked:", name)
        root.dawSelected(name)
        console.debug("[BridgeView] dawSelected signal emitted")
        root.showDawOptions = false
    }

    onRequestInspector: (type) => root.activeSelection = type
    onActiveSelectionChanged: {
        showDawOptions = false
        if (activeSelection !== "kalder")
            showKalderOptions = false
    }
    onCurrentTabChanged: requestInspector("none")
    onSelectedBridgeDeviceIdChanged: {
        ApplicationController.bridgeSelectedDeviceId = selectedBridgeDeviceId
        refreshBridgeDeviceInfo()
        if (selectedBridgeDeviceId !== "")
            console.debug("[BridgeView] Bridge device selected:", selectedBridgeDeviceId)
        else
            console.debug("[BridgeView] Bridge device cleared")
    }

    Component.onCompleted: {
        selectedBridgeDeviceId = ApplicationController.bridgeSelectedDeviceId
        refreshBridgeDeviceInfo()
    }

    Connections {
        target: ApplicationController
        function onBridgeSelectedDeviceIdChanged() {
            if (ApplicationController.bridgeSelectedDeviceId !== root.selectedBridgeDeviceId)
                root.selectedBridgeDeviceId = ApplicationController.bridgeSelectedDeviceId
        }
    }

    Connections {
        target: ApplicationController
        function onAvailableDevicesChanged() { root.refreshBridgeDeviceInfo() }
        function onDeviceInfoMapUpdated(persistentId) {
            if (persistentId === root.selectedBridgeDeviceId)
                root.refreshBridgeDeviceInfo()
        }
        function onDeviceConnectedToUI(persistentId) {
            if (persistentId === root.selectedBridgeDeviceId)
                root.refreshBridgeDeviceInfo()
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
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
                    section: "App"
                    page: "Bridge"
                }
            }

            StackLayout {
                id: contentArea
                objectName: "contentArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 30
                currentIndex: root.currentTab

                ScrollView {
                    id: connectPage
                    objectName: "connectPage"
                    clip: false
                    contentWidth: availableWidth
                    contentHeight: connectLayout.implicitHeight + 100
                    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

                    Component.onCompleted: {
                        ApplicationController.setFiltersChildMouseEvents(contentItem, false)
                        contentItem.boundsBehavior = Flickable.StopAtBounds
                    }

                    ColumnLayout {
                        id: connectLayout
                        objectName: "connectLayout"
                        y: 50
                        width: connectPage.availableWidth
                        spacing: 0

                        ColumnLayout {
                            id: dawColumn
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 5

                            Rectangle {
                                id: dawNode
                                objectName: "dawNode"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: 120
                                Layout.preferredHeight: 120
                                color: "transparent"
                                radius: AppStyle.radiusMd
                                border.width: 2
                                border.color: root.activeSelection === "bridge" || root.showDawOptions
                                              ? AppStyle.accentColor : AppStyle.glassBorder

                                Rectangle {
                                    objectName: "dawHighlight"
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: AppStyle.accentColor
                                    opacity: dawMouse.containsMouse || root.activeSelection === "bridge"
                                             || root.showDawOptions ? 0.1 : 0
                                    Behavior on opacity { NumberAnimation { duration: 200 } }
                                }

                                Image {
                                    objectName: "dawIcon"
                                    anchors.centerIn: parent
                                    width: 60
                                    height: 60
                                    sourceSize: Qt.size(60, 60)
                                    // The DAW icons are drawn in black: tinted so they show on the dark page.
                                    source: IconTint.tintedSource(Qt.resolvedUrl("../../assets/icons/"
                                        + BridgeRules.dawIconFile(root.currentDAW)), AppStyle.textPrimary)
                                }

                                Rectangle {
                                    objectName: "dawStatusDot"
                                    anchors.top: parent.top
                                    anchors.right: parent.right
                                    anchors.margins: 10
                                    width: 10
                                    height: 10
                                    radius: 7
                                    color: "#22c55e"
                                    visible: BridgeRules.dawDotVisible(root._hasBridgeModule, root._connectionStatus,
                                                                       root.currentDAW)
                                }

                                MouseArea {
                                    id: dawMouse
                                    objectName: "dawMouse"
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        root.requestInspector("bridge")
                                        root.showDawOptions = !root.showDawOptions
                                    }
                                }
                            }

                            Text {
                                objectName: "dawNameText"
                                // As wide as its column: a width taken from the text keeps the old
                                // name's width for a frame when the DAW changes as the page appears.
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                text: root.currentDAW === "None" ? "DAW" : root.currentDAW
                                textFormat: Text.PlainText
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 14
                            }
                        }

                        Rectangle {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: 1
                            Layout.preferredHeight: 60
                            color: AppStyle.glassBorder
                        }

                        ColumnLayout {
                            id: kalderColumn
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 5

                            Rectangle {
                                id: kalderNode
                                objectName: "kalderNode"
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: 120
                                Layout.preferredHeight: 120
                                color: "transparent"
                                radius: AppStyle.radiusMd
                                readonly property bool _active: root.showKalderOptions || root.activeSelection === "kalder"
                                border.width: _active ? 2 : 1
                                border.color: _active ? AppStyle.accentColor : AppStyle.glassBorder

                                Rectangle {
                                    objectName: "kalderHighlight"
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: AppStyle.accentColor
                                    opacity: kalderMouse.containsMouse || root.activeSelection === "kalder"
                                             || root.showKalderOptions ? 0.1 : 0
                                    Behavior on opacity { NumberAnimation { duration: 200 } }
                                }

                                Image {
                                    id: kalderIcon
                                    objectName: "kalderIcon"
                                    anchors.centerIn: parent
                                    width: 60
                                    height: 60
                                    sourceSize: Qt.size(60, 60)
                                    source: IconTint.tintedSource(Qt.resolvedUrl("../../assets/icons/"
                                        + BridgeRules.kalderIcon(root._hasBridgeModule, root._connectionStatus,
                                                                 root.selectedBridgeDeviceId)), AppStyle.textPrimary)
                                }

                                Rectangle {
                                    objectName: "kalderStatusDot"
                                    anchors.top: parent.top
                                    anchors.right: parent.right
                                    anchors.margins: 10
                                    width: 10
                                    height: 10
                                    radius: 7
                                    color: "#22c55e"
                                    visible: BridgeRules.kalderDotVisible(root._hasBridgeModule, root._connectionStatus,
                                                                          root.selectedBridgeDeviceId)
                                }

                                MouseArea {
                                    id: kalderMouse
                                    objectName: "kalderMouse"
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        root.showKalderOptions = !root.showKalderOptions
                                        root.requestInspector("kalder")
                                    }
                                }
                            }

                            Text {
                                Layout.alignment: Qt.AlignHCenter
                                text: "KALDER²"
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 14
                            }

                            Text {
                                objectName: "deviceLabel"
                                Layout.alignment: Qt.AlignHCenter
                                // A long nickname ends in an ellipsis within the page, so the
                                // column, and the nodes centred in it, keep the page's centre.
                                Layout.maximumWidth: connectLayout.width
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignHCenter
                                text: root.deviceLabelText
                                textFormat: Text.PlainText
                                color: root.selectedBridgeDeviceId !== "" ? AppStyle.textPrimary : AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 13
                            }

                            Text {
                                objectName: "serialLabel"
                                Layout.alignment: Qt.AlignHCenter
                                visible: BridgeRules.serialLabelVisible(root.bridgeDeviceInfo)
                                // Not on `visible`: that turns false with the page, and the text
                                // coming back late left the column aligning it by its empty width.
                                text: BridgeRules.serialLabelVisible(root.bridgeDeviceInfo)
                                      ? BridgeRules.serialLabelText(root.bridgeDeviceInfo) : ""
                                textFormat: Text.PlainText
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            objectName: "rightSidebar"
            Layout.preferredWidth: AppStyle.rightSidebarWidth
            Layout.maximumWidth: AppStyle.rightSidebarWidth
            Layout.fillHeight: true
            color: Qt.rgba(0, 0, 0, 0.1)
            border.width: 1
            border.color: AppStyle.glassBorder

            AccordionPanel {
                id: bridgeAccordion
                objectName: "bridgeAccordion"
                anchors.fill: parent

                AccordionSection {
                    objectName: "propertiesSection"
                    title: "Properties"
                    iconSource: BridgeRules.propertiesIcon(root.currentDAW)

                    BridgePropertiesPanel {
                        objectName: "bridgePropertiesPanel"
                        Layout.fillWidth: true
                        currentDAWIndex: root._hasBridgeModule ? BridgeModule.currentDAW : 0
                    }
                }

                AccordionSection {
                    id: warningsSection
                    objectName: "warningsSection"
                    title: "Warnings"
                    readonly property bool _showDiscarded: BridgeRules.warningsVisible(root._hasBridgeModule,
                                                         root._hasBridgeModule ? BridgeModule.currentDAW : 0,
                                                         root._discardedMarkers)
                    visible: _showDiscarded || root._bridgeError !== "" || root._notSentNotice !== ""
                             || root._directionOff
                    badgeVisible: root._bridgeError !== ""
                    badgeColor: AppStyle.errorColor
                    badgeText: "Error"

                    Text {
                        objectName: "bridgeErrorText"
                        Layout.fillWidth: true
                        visible: root._bridgeError !== ""
                        text: root._bridgeError
                        textFormat: Text.PlainText
                        color: AppStyle.errorText
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                    }

                    Text {
                        objectName: "directionOffText"
                        Layout.fillWidth: true
                        visible: root._directionOff
                        text: "Commands from the unit to the DAW are turned off: presses on the unit are not sent."
                        textFormat: Text.PlainText
                        color: "#ffca28"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                    }

                    Text {
                        objectName: "notSentText"
                        Layout.fillWidth: true
                        visible: root._notSentNotice !== ""
                        text: root._notSentNotice
                        textFormat: Text.PlainText
                        color: "#ffca28"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                    }

                    Text {
                        Layout.fillWidth: true
                        visible: warningsSection._showDiscarded
                        text: "Discarded Markers (reference is not Absolute)"
                        color: "#ffca28"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                    }

                    Rectangle {
                        id: discardedListRect
                        objectName: "discardedListRect"
                        visible: warningsSection._showDiscarded
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(discardedItemsView.contentHeight + 16, 200)
                        color: "transparent"
                        border.width: 1
                        border.color: "#44ffca28"
                        radius: 6

                        ListView {
                            id: discardedItemsView
                            objectName: "discardedItemsView"
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 4
                            clip: true
                            model: root._discardedMarkers

                            delegate: Text {
                                required property var modelData
                                width: discardedItemsView.width
                                text: String(modelData)
                                textFormat: Text.PlainText
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 11
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: dawOverlay
        objectName: "dawOverlay"
        z: 1000
        visible: root.showDawOptions
        width: dawOptionsLayout.implicitWidth + 30
        height: 120
        x: root._placeOverlay(dawOverlay).x
        y: root._placeOverlay(dawOverlay).y
        color: AppStyle.bgGradientMid
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg

        property bool isHovered: dawHover.hovered

        HoverHandler {
            id: dawHover
        }

        Timer {
            id: dawAutoCloseTimer
            objectName: "dawAutoCloseTimer"
            interval: root._dawAutoCloseMs
            repeat: false
            running: root.showDawOptions && !dawOverlay.isHovered
            onTriggered: root.showDawOptions = false
        }

        RowLayout {
            id: dawOptionsLayout
            objectName: "dawOptionsLayout"
            anchors.centerIn: parent
            spacing: 15

            Repeater {
                objectName: "dawOptionRepeater"
                model: root.dawOptions

                Rectangle {
                    id: dawOptionDelegate
                    objectName: "dawOption_" + modelData
                    required property string modelData
                    readonly property bool isCurrent: modelData === root.currentDAW
                    Layout.preferredWidth: 90
                    Layout.preferredHeight: 90
                    radius: AppStyle.radiusMd
                    color: tileMouse.containsMouse ? AppStyle.glassHighlight : "transparent"
                    border.width: 1
                    border.color: isCurrent ? AppStyle.accentColor : "transparent"

                    Column {
                        anchors.centerIn: parent
                        spacing: 8

                        Image {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 32
                            height: 32
                            sourceSize: Qt.size(32, 32)
                            source: IconTint.tintedSource(Qt.resolvedUrl("../../assets/icons/"
                                + BridgeRules.dawIconFile(dawOptionDelegate.modelData)),
                                dawOptionDelegate.isCurrent ? AppStyle.accentColor : AppStyle.textPrimary)
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: dawOptionDelegate.modelData
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 13
                            color: dawOptionDelegate.isCurrent ? AppStyle.accentText : AppStyle.textPrimary
                            font.weight: dawOptionDelegate.isCurrent ? Font.DemiBold : Font.Normal
                        }
                    }

                    MouseArea {
                        id: tileMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root._chooseDaw(dawOptionDelegate.modelData)
                    }
                }
            }
        }
    }

    DevicePickerOverlay {
        id: kalderOverlay
        objectName: "kalderOverlay"
        visible: root.showKalderOptions
        selectedPersistentId: root.selectedBridgeDeviceId
        x: root._placeOverlay(kalderOverlay).x
        y: root._placeOverlay(kalderOverlay).y
        onDeviceSelected: (persistentId) => {
            if (persistentId === root.selectedBridgeDeviceId)
                root.refreshBridgeDeviceInfo()
            else
                root.selectedBridgeDeviceId = persistentId
            root.showKalderOptions = false
        }
        onCloseRequested: root.showKalderOptions = false
    }
}
