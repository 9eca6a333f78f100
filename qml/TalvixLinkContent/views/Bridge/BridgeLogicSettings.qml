import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "MarkerRules.js" as MarkerRules

// Logic Pro options: the master/spare role, the clipboard marker import and up to
// ten saved marker lists. Marker and preset names are the user's: plain text,
// and no line of the clipboard table is ever logged.
Item {
    id: root
    objectName: "bridgeLogicSettings"

    property bool logicClipboardValid: false
    property string logicClipboardStatus: "No markers in clipboard"
    property int logicImportedMarkerCount: 0
    property var logicImportedMarkers: []
    property var savedMarkerLists: []
    property bool deleteConfirmMode: false

    readonly property var _controller: typeof BridgeModule !== "undefined" && BridgeModule
                                       ? BridgeModule.dawBridgeController : null
    readonly property int _loadDebounceMs: 1000
    readonly property int _deleteConfirmMs: 5000
    readonly property int _markerPanelHeight: 160

    implicitHeight: logicColumn.implicitHeight

    function _importConfirmed(nameCol, posCol) {
        if (!_controller)
            return
        _controller.importLogicClipboardMarkers(nameCol, posCol)
        console.debug("[BridgeLogicSettings] importLogicClipboardMarkers", nameCol, posCol)
    }

    function _save() {
        if (!_controller)
            return
        _controller.saveMarkerList(listNameInput.text)
        listNameInput.text = ""
    }

    function _load() {
        loadDebounceTimer.start()
        if (_controller)
            _controller.loadMarkerList(listSelector.currentIndex)
    }

    function _delete() {
        if (!deleteConfirmMode) {
            deleteConfirmMode = true
            deleteTimer.restart()
            return
        }
        if (_controller)
            _controller.deleteMarkerList(listSelector.currentIndex)
        deleteConfirmMode = false
        listSelector.currentIndex = -1
        listSelector.currentValue = ""
    }

    component ActionButton: Rectangle {
        id: button
        property string label
        property bool active: true
        property color activeColor: AppStyle.accentFill
        property color labelColor: "white"
        signal clicked()
        radius: 4
        color: active ? activeColor : Qt.rgba(1, 1, 1, 0.1)
        opacity: active ? 1.0 : 0.5

        Text {
            anchors.centerIn: parent
            text: button.label
            color: button.labelColor
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
        }
        MouseArea {
            anchors.fill: parent
            enabled: button.active
            cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: button.clicked()
        }
    }

    MarkerColumnMappingPopup {
        id: columnMappingPopup
        objectName: "columnMappingPopup"
        parent: Overlay.overlay
        allRows: root._controller ? root._controller.logicClipboardAllRows : []
        columnTypes: root._controller ? root._controller.logicColumnTypes : []
        columnCount: root._controller ? root._controller.logicColumnCount : 0
        suggestedNameCol: root._controller ? root._controller.logicSuggestedNameColumn : -1
        suggestedPosCol: root._controller ? root._controller.logicSuggestedPositionColumn : -1
        onImportConfirmed: (nameCol, posCol) => root._importConfirmed(nameCol, posCol)
    }

    ColumnLayout {
        id: logicColumn
        objectName: "logicColumn"
        width: root.width
        spacing: 12

        MasterSpareSlider {
            objectName: "logicRoleSlider"
            Layout.fillWidth: true
            isMaster: root._controller ? root._controller.logicIsMaster : true
            onToggled: (master) => {
                if (root._controller)
                    root._controller.logicIsMaster = master
            }
        }

        Text {
            text: "Clipboard Marker Import"
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }

        Row {
            spacing: 8

            Rectangle {
                objectName: "clipboardDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                radius: 5
                color: root.logicClipboardValid ? "#4CAF50" : "#9E9E9E"
            }
            Text {
                objectName: "clipboardStatusText"
                text: root.logicClipboardStatus
                textFormat: Text.PlainText
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                color: root.logicClipboardValid ? "#4CAF50" : AppStyle.textSecondary
            }
        }

        Rectangle {
            objectName: "importMarkersButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            radius: 8
            color: root.logicClipboardValid ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.1)
            opacity: root.logicClipboardValid ? 1.0 : 0.5

            Text {
                anchors.centerIn: parent
                text: "Import Markers"
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: root.logicClipboardValid ? "white" : AppStyle.textSecondary
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.logicClipboardValid
                cursorShape: root.logicClipboardValid ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: columnMappingPopup.open()
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Copy markers from Logic Pro's marker list and click Import"
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 11
            font.italic: true
            wrapMode: Text.WordWrap
        }

        Rectangle {
            objectName: "importedMarkerPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: root._markerPanelHeight
            visible: root.logicImportedMarkerCount > 0
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.2)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.1)

            ListView {
                id: markerListView
                objectName: "markerListView"
                anchors.fill: parent
                anchors.margins: 8
                clip: true
                spacing: 4
                model: root.logicImportedMarkers
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    policy: markerListView.contentHeight > markerListView.height ? ScrollBar.AlwaysOn
                                                                                 : ScrollBar.AlwaysOff
                }

                delegate: Row {
                    id: markerDelegate
                    objectName: "markerDelegate"
                    required property var modelData
                    width: markerListView.width - 12
                    height: 20
                    spacing: 8

                    Text {
                        width: 24
                        horizontalAlignment: Text.AlignRight
                        text: markerDelegate.modelData.index + "."
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 11
                    }
                    Text {
                        width: 90
                        text: markerDelegate.modelData.position
                        textFormat: Text.PlainText
                        color: "#6EC1E4"
                        font.pixelSize: 11
                        font.family: AppStyle.monoFontFamily
                    }
                    Text {
                        width: markerDelegate.width - 130
                        text: markerDelegate.modelData.name
                        textFormat: Text.PlainText
                        color: AppStyle.textPrimary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 11
                        elide: Text.ElideRight
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            Layout.topMargin: 5
            Layout.bottomMargin: 5
            color: AppStyle.glassBorder
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                text: "Marker List Presets"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                text: "Save Preset"
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 12
            }

            RowLayout {
                id: saveRowLayout
                objectName: "saveRowLayout"
                readonly property bool isNameDuplicate: MarkerRules.isNameDuplicate(root.savedMarkerLists,
                                                                                    listNameInput.text)
                Layout.fillWidth: true
                spacing: 10

                TextField {
                    id: listNameInput
                    objectName: "listNameInput"
                    Layout.fillWidth: true
                    placeholderText: "List Name"
                    placeholderTextColor: AppStyle.textPlaceholder
                    enabled: !MarkerRules.isListFull(root.savedMarkerLists)
                    color: saveRowLayout.isNameDuplicate ? AppStyle.errorText : AppStyle.textPrimary
                    font.family: AppStyle.fontFamily
                    background: Rectangle {
                        color: Qt.rgba(0, 0, 0, 0.2)
                        radius: 4
                        border.width: 1
                        border.color: saveRowLayout.isNameDuplicate ? AppStyle.errorColor
                                    : (listNameInput.activeFocus ? AppStyle.accentColor : AppStyle.glassBorder)
                    }
                    HoverHandler {
                        cursorShape: Qt.IBeamCursor
                    }
                }

                ActionButton {
                    objectName: "saveButton"
                    Layout.preferredWidth: 60
                    Layout.preferredHeight: 32
                    label: "Save"
                    active: MarkerRules.canSave(root.savedMarkerLists, listNameInput.text)
                    onClicked: root._save()
                }
            }

            Text {
                objectName: "duplicateMessage"
                Layout.topMargin: -4
                visible: saveRowLayout.isNameDuplicate
                text: "Name already exists"
                color: AppStyle.errorText
                font.family: AppStyle.fontFamily
                font.pixelSize: 11
            }
            Text {
                objectName: "fullMessage"
                visible: MarkerRules.isListFull(root.savedMarkerLists)
                text: "Marker list full (10/10)"
                color: AppStyle.errorText
                font.family: AppStyle.fontFamily
                font.pixelSize: 11
            }
        }

        ColumnLayout {
            objectName: "loadSection"
            Layout.fillWidth: true
            spacing: 8
            visible: root.savedMarkerLists && root.savedMarkerLists.length > 0

            Text {
                Layout.topMargin: 10
                text: "Load Preset"
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 12
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                z: 10

                StyledDropdown {
                    id: listSelector
                    objectName: "listSelector"
                    Layout.fillWidth: true
                    placeholderText: "Select a preset..."
                    model: MarkerRules.presetNames(root.savedMarkerLists)
                    onActivated: (index, value) => root.deleteConfirmMode = false
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignRight
                spacing: 10

                ActionButton {
                    id: loadButton
                    objectName: "loadButton"
                    readonly property bool isLoadActive: MarkerRules.isLoadActive(listSelector.currentIndex,
                                                                                  loadDebounceTimer.running)
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 32
                    label: "Load"
                    active: isLoadActive
                    onClicked: root._load()

                    Timer {
                        id: loadDebounceTimer
                        objectName: "loadDebounceTimer"
                        interval: root._loadDebounceMs
                        repeat: false
                    }
                }

                Rectangle {
                    id: deleteButton
                    objectName: "deleteButton"
                    readonly property bool isDeleteActive: listSelector.currentIndex >= 0
                    Layout.preferredWidth: root.deleteConfirmMode ? 120 : 80
                    // Dimmed like Load while no preset is chosen: full red would offer a click that does nothing.
                    opacity: isDeleteActive ? 1.0 : 0.5
                    Layout.preferredHeight: 32
                    radius: 4
                    color: root.deleteConfirmMode ? AppStyle.errorColor : "transparent"
                    border.width: 1
                    border.color: root.deleteConfirmMode ? "transparent" : AppStyle.errorColor
                    Behavior on Layout.preferredWidth { NumberAnimation { duration: 200 } }
                    Behavior on color { ColorAnimation { duration: 200 } }

                    Text {
                        objectName: "deleteLabel"
                        anchors.centerIn: parent
                        text: root.deleteConfirmMode ? "Confirm deletion?" : "Delete"
                        color: root.deleteConfirmMode ? AppStyle.textOnLight : AppStyle.errorText
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: deleteButton.isDeleteActive
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: root._delete()
                    }

                    Timer {
                        id: deleteTimer
                        objectName: "deleteTimer"
                        interval: root._deleteConfirmMs
                        repeat: false
                        onTriggered: root.deleteConfirmMode = false
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 20
        }
    }
}
