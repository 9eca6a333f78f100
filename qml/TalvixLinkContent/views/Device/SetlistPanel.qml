import QtQuick
import QtQuick.Layouts
import "../../style"
import "../../components"
import "../../components/IconTint.js" as IconTint
import "KalderLogic.js" as Logic

// The inspector's setlist section: the setlists of the shown model, add, and a
// delete that asks for a second click.
ColumnLayout {
    id: root
    objectName: "setlistPanel"

    property var mainView: null
    readonly property var _db: mainView ? mainView.getSetlists() : null
    readonly property bool _editable: !!mainView && !mainView.isDeviceView

    spacing: 4

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: false
        spacing: 4

        Text {
            Layout.fillWidth: true
            text: "Setlists"
            font.family: AppStyle.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: AppStyle.textPrimary
        }

        ModifiedDotSlot {
            dotName: "setlistPanelModifiedDot"
            modified: !!(root.mainView && root.mainView.kalderManager && root.mainView.kalderManager.setlistsModified)
        }

        Rectangle {
            id: addButton
            objectName: "addSetlistPanelBtn"
            readonly property bool available: root._editable && !!root._db && root._db.count < Logic.MAX_SETLISTS
            visible: root._editable
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            radius: 12
            opacity: available ? 1.0 : 0.5
            // A button that cannot act neither lights nor offers the hand.
            color: addArea.containsMouse && available ? AppStyle.accentFill : "transparent"
            border.width: 1
            border.color: AppStyle.glassBorder
            Text {
                anchors.centerIn: parent
                text: "+"
                font.family: AppStyle.fontFamily
                font.pixelSize: 16
                color: AppStyle.textPrimary
            }
            MouseArea {
                id: addArea
                objectName: "addSetlistPanelArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: addButton.available ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: if (addButton.available) root.mainView.setlistDialog.openAdd()
            }
        }

        Rectangle {
            id: removeButton
            objectName: "removeSetlistPanelBtn"
            readonly property bool available: root._editable && !!root._db && root._db.count > 0
            readonly property bool isConfirmationPending: !!root.mainView
                && root.mainView.pendingDeleteSetlistIndex === root.mainView.setlistSelectedIndex
            // The row lays the button out by its preferred width, so the widened
            // "Confirm" takes its room from the title instead of running off the panel.
            property real shownWidth: isConfirmationPending ? 70 : 24
            visible: root._editable
            Layout.preferredWidth: shownWidth
            Layout.preferredHeight: 24
            radius: 12
            opacity: available ? 1.0 : 0.5
            color: (removeArea.containsMouse && available) || isConfirmationPending ? AppStyle.errorColor : "transparent"
            border.width: 1
            border.color: AppStyle.glassBorder
            Behavior on shownWidth { NumberAnimation { duration: 150 } }
            Behavior on color { ColorAnimation { duration: 150 } }
            Text {
                objectName: "removeSetlistLabel"
                anchors.centerIn: parent
                text: removeButton.isConfirmationPending ? "Confirm" : "-"
                font.family: AppStyle.fontFamily
                font.pixelSize: removeButton.isConfirmationPending ? 11 : 16
                color: AppStyle.textPrimary
            }
            MouseArea {
                id: removeArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: removeButton.available ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: if (removeButton.available) root.mainView.deleteSelectedSetlist()
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: AppStyle.glassBorder
    }

    ListView {
        id: setlistPanelListView
        objectName: "setlistPanelListView"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(50, contentHeight)
        interactive: false
        spacing: 4
        model: root._db ? root._db.setlists : []

        delegate: Rectangle {
            id: row
            required property int index
            required property var modelData
            readonly property bool selected: !!root.mainView && root.mainView.setlistSelectedIndex === index
            objectName: "setlistPanelDelegate" + index
            width: setlistPanelListView.width
            height: 56
            radius: AppStyle.radiusSm
            color: selected ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.3)
                            : (rowArea.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : "transparent")
            border.width: selected ? 2 : 0
            border.color: AppStyle.accentColor

            RowLayout {
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                Image {
                    Layout.preferredHeight: parent.height
                    Layout.preferredWidth: parent.height
                    sourceSize: Qt.size(40, 40)
                    fillMode: Image.PreserveAspectFit
                    objectName: "setlistTypeIcon"
                    source: root.mainView && row.modelData
                            ? IconTint.tintedSource(root.mainView.getSetlistIcon(row.modelData.type), AppStyle.textPrimary)
                            : ""
                }

                Column {
                    Layout.fillWidth: true
                    spacing: 3
                    Text {
                        objectName: "setlistName"
                        width: parent.width
                        text: row.modelData ? row.modelData.name : "Untitled"
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        color: AppStyle.textPrimary
                    }
                    Text {
                        objectName: "setlistSummary"
                        width: parent.width
                        text: Logic.setlistRowSummary(row.modelData)
                        textFormat: Text.PlainText
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 10
                        color: row.selected || rowArea.containsMouse ? AppStyle.textSecondaryOnTint
                                                                     : AppStyle.textSecondary
                    }
                }
            }

            MouseArea {
                id: rowArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root.mainView.setlistSelectedIndex = row.index
                onDoubleClicked: {
                    root.mainView.setlistSelectedIndex = row.index
                    if (root._editable)
                        root.mainView.setlistDialog.openEdit(row.index, row.modelData)
                }
            }
        }
    }
}
