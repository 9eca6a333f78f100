import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "BridgeRules.js" as BridgeRules

// Pro Tools options: the master/spare role, the setlist order and whether MTC
// from Pro Tools arrives.
Item {
    id: root
    objectName: "bridgeProtoolsSettings"

    property string protoolsMarkerSortMode: "number"
    property bool protoolsMtcTrafficDetected: false
    property string protoolsMtcTrafficStatus: "Waiting for MTC..."
    property double protoolsRttMs: 0
    property double protoolsRttMinMs: -1
    property double protoolsRttMaxMs: 0

    readonly property var _controller: typeof BridgeModule !== "undefined" && BridgeModule
                                       ? BridgeModule.dawBridgeController : null

    property bool _built: false

    signal markerSortModeChanged(string mode)

    implicitHeight: protoolsColumn.implicitHeight

    component SortButton: RadioButton {
        id: button
        property string value
        font.family: AppStyle.fontFamily
        font.pixelSize: 13
        onCheckedChanged: {
            if (checked && root._built)
                root.markerSortModeChanged(value)
        }

        indicator: Rectangle {
            implicitWidth: 16
            implicitHeight: 16
            x: button.leftPadding
            y: (button.height - height) / 2
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: button.checked ? AppStyle.accentColor : AppStyle.glassBorder

            Rectangle {
                x: 4
                y: 4
                width: 8
                height: 8
                radius: 4
                color: AppStyle.accentColor
                visible: button.checked
            }
        }

        contentItem: Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: button.checked ? AppStyle.accentText : AppStyle.textPrimary
            verticalAlignment: Text.AlignVCenter
            leftPadding: button.indicator.width + button.spacing
        }
    }

    // The build's first evaluation counts as becoming checked.
    Component.onCompleted: {
        _built = true
        if (sortByNumber.checked)
            markerSortModeChanged(sortByNumber.value)
        else if (sortByTime.checked)
            markerSortModeChanged(sortByTime.value)
    }

    // A click overwrites a button's own binding; these keep the controller's later
    // changes reaching both buttons.
    Binding {
        target: sortByNumber
        property: "checked"
        value: BridgeRules.sortButtonChecked(root.protoolsMarkerSortMode, sortByNumber.value)
    }
    Binding {
        target: sortByTime
        property: "checked"
        value: BridgeRules.sortButtonChecked(root.protoolsMarkerSortMode, sortByTime.value)
    }

    ColumnLayout {
        id: protoolsColumn
        objectName: "protoolsColumn"
        width: root.width
        spacing: 12

        MasterSpareSlider {
            objectName: "protoolsRoleSlider"
            Layout.fillWidth: true
            isMaster: root._controller ? root._controller.protoolsIsMaster : true
            onToggled: (master) => {
                if (root._controller)
                    root._controller.protoolsIsMaster = master
            }
        }

        Text {
            text: "Sort Setlist by"
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }

        RowLayout {
            spacing: 20

            SortButton {
                id: sortByNumber
                objectName: "sortByNumber"
                text: "Number"
                value: "number"
                checked: BridgeRules.sortButtonChecked(root.protoolsMarkerSortMode, value)
            }
            SortButton {
                id: sortByTime
                objectName: "sortByTime"
                text: "Start Time"
                value: "time"
                checked: BridgeRules.sortButtonChecked(root.protoolsMarkerSortMode, value)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.preferredHeight: 1
            color: AppStyle.glassBorder
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            Text {
                text: "MTC Status"
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }

            RowLayout {
                spacing: 8

                Rectangle {
                    objectName: "mtcDot"
                    Layout.alignment: Qt.AlignVCenter
                    width: 10
                    height: 10
                    radius: 5
                    color: root.protoolsMtcTrafficDetected ? "#4CAF50" : "#FF9800"
                }
                Text {
                    objectName: "mtcStatusText"
                    Layout.preferredWidth: 200
                    text: root.protoolsMtcTrafficStatus
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                    color: root.protoolsMtcTrafficDetected ? "#4CAF50" : AppStyle.textSecondary
                }
            }
        }
    }
}
