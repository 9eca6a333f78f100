import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "BridgeRules.js" as BridgeRules

// Cubase options: the master/spare role and the marker file exported from
// Cubase (a MIDI file or a track archive), with a preview of its markers.
Item {
    id: root
    objectName: "bridgeCubaseSettings"

    property bool cubaseFileLoaded: false
    property string cubaseFilePath: ""
    property int cubaseMarkerCount: 0
    property var cubaseImportedMarkers: []
    property bool cubaseIsMaster: true

    readonly property var _controller: typeof BridgeModule !== "undefined" && BridgeModule
                                       ? BridgeModule.dawBridgeController : null

    implicitHeight: cubaseColumn.implicitHeight

    // The dialog's choice as a local path; a URL naming no local file is refused.
    function _takeMarkerFile(url) {
        const path = BridgeRules.cubasePathFromUrl(url, (u) => ApplicationController.localFileFromUrl(u))
        if (path === "") {
            console.warn("[BridgeCubaseSettings] Not a local file:", String(url))
            return
        }
        console.debug("[BridgeCubaseSettings] File selected:", path)
        if (_controller)
            _controller.importCubaseMarkerFile(path)
    }

    FileDialog {
        id: markerFileDialog
        objectName: "markerFileDialog"
        title: "Select Cubase Marker File"
        fileMode: FileDialog.OpenFile
        nameFilters: ["MIDI or XML exports (*.mid *.midi *.xml)"]
        onAccepted: root._takeMarkerFile(selectedFile)
    }

    ColumnLayout {
        id: cubaseColumn
        objectName: "cubaseColumn"
        width: root.width
        spacing: 12

        MasterSpareSlider {
            objectName: "cubaseRoleSlider"
            Layout.fillWidth: true
            isMaster: root.cubaseIsMaster
            onToggled: (master) => {
                if (root._controller)
                    root._controller.cubaseIsMaster = master
            }
        }

        Text {
            text: "Marker File Import"
            color: AppStyle.textPrimary
            font.pixelSize: 14
            font.weight: Font.DemiBold
            font.family: AppStyle.fontFamily
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                id: statusDot
                objectName: "statusDot"
                Layout.alignment: Qt.AlignVCenter
                width: 10
                height: 10
                radius: 5
                color: root.cubaseFileLoaded ? "#4CAF50" : "#9E9E9E"
            }
            Text {
                id: statusText
                objectName: "statusText"
                Layout.fillWidth: true
                text: BridgeRules.cubaseStatusText(root.cubaseFileLoaded, root.cubaseFilePath, root.cubaseMarkerCount)
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.pixelSize: 13
                font.family: AppStyle.fontFamily
                color: root.cubaseFileLoaded ? "#4CAF50" : AppStyle.textSecondary
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Rectangle {
                id: loadBtn
                objectName: "loadBtn"
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                radius: 8
                color: AppStyle.accentFill

                Text {
                    objectName: "loadBtnLabel"
                    anchors.centerIn: parent
                    text: root.cubaseFileLoaded ? "Replace File" : "Load Marker File"
                    color: "white"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    font.family: AppStyle.fontFamily
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: markerFileDialog.open()
                }
            }

            Rectangle {
                id: clearBtn
                objectName: "clearBtn"
                visible: root.cubaseFileLoaded
                Layout.preferredWidth: 70
                Layout.preferredHeight: 36
                radius: 8
                color: AppStyle.errorTint
                border.width: 1
                border.color: AppStyle.errorColor

                Text {
                    anchors.centerIn: parent
                    text: "Clear"
                    color: AppStyle.errorText
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    font.family: AppStyle.fontFamily
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        if (root._controller)
                            root._controller.clearCubaseMarkers()
                    }
                }
            }
        }

        Text {
            Layout.fillWidth: true
            text: "Export from Cubase as MIDI (File → Export → MIDI File) or as a Track Archive (File → Export → Selected Tracks) then load it here."
            color: AppStyle.textSecondary
            font.pixelSize: 11
            font.italic: true
            font.family: AppStyle.fontFamily
            wrapMode: Text.WordWrap
        }

        Rectangle {
            id: markerListRect
            objectName: "markerListRect"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            visible: root.cubaseMarkerCount > 0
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
                model: root.cubaseImportedMarkers
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {
                    objectName: "cubaseScrollBar"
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
                        font.pixelSize: 11
                        font.family: AppStyle.monoFontFamily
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
                        font.pixelSize: 11
                        font.family: AppStyle.fontFamily
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
}
