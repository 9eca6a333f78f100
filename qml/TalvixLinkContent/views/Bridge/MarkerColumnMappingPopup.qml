import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../components"
import "../../style"
import "MarkerRules.js" as MarkerRules

// Which clipboard column holds the marker names and which the positions. The
// table's cells are the user's data: shown as plain text, never logged. From
// the keyboard Tab reaches Cancel and Import, Return or Space presses the one
// reached, and Escape cancels.
Popup {
    id: root
    objectName: "markerColumnMappingPopup"

    property var allRows: []
    property var columnTypes: []
    property int columnCount: 0
    property int suggestedNameCol: -1
    property int suggestedPosCol: -1

    readonly property int totalRowCount: allRows ? allRows.length : 0
    readonly property var visibleColumns: MarkerRules.visibleColumns(columnCount, columnTypes)
    property var columnAssignments: []
    readonly property int selectedNameCol: MarkerRules.selectedColumn(columnAssignments, visibleColumns,
                                                                      MarkerRules.kNameRole)
    readonly property int selectedPosCol: MarkerRules.selectedColumn(columnAssignments, visibleColumns,
                                                                     MarkerRules.kPositionRole)
    readonly property bool canImport: selectedNameCol >= 0 && selectedPosCol >= 0

    readonly property int _cellSpacing: 4
    // Header and rows share one width: what the list leaves beside its scroll bar. The style
    // keeps an as-needed bar in place (transparent) even when the rows fit, so it takes room
    // only while they overflow.
    readonly property real _barRoom: markerScrollBar.size < 1.0 ? markerScrollBar.width + 2 : 0
    readonly property real _tableWidth: markerListView.width - _barRoom

    signal importConfirmed(int nameCol, int posCol)

    // One table cell. A row has at most four: fixed items are cheaper to build
    // than a Repeater per row when a 500-row table arrives.
    component Cell: Text {
        required property var cells
        required property int cell
        property real rowWidth: 0
        readonly property var _data: cell < cells.length ? cells[cell] : null
        readonly property string _kind: _data ? _data.colType : ""
        readonly property bool _timeLike: _kind === "smpte" || _kind === "beatbar"

        visible: _data !== null
        width: root._columnWidth(rowWidth)
        height: parent ? parent.height : 0
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        text: _data ? _data.value : ""
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.family: _timeLike ? AppStyle.monoFontFamily : AppStyle.fontFamily
        color: _kind === "smpte" ? "#6EC1E4" : (_kind === "beatbar" ? "#FFD600" : AppStyle.textPrimary)
    }

    function chooseRole(position, value) {
        const kind = MarkerRules.columnKind(columnTypes, visibleColumns[position])
        columnAssignments = MarkerRules.chooseRole(columnAssignments, position, value, kind === "beatbar")
    }

    function _columnWidth(total) {
        const shown = visibleColumns.length
        return shown > 0 ? (total - shown * _cellSpacing) / shown : 0
    }

    anchors.centerIn: parent
    width: 640
    height: 500
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0

    onOpened: columnAssignments = MarkerRules.initialRoles(visibleColumns, suggestedNameCol, suggestedPosCol)
    onAboutToShow: keys.reset()

    function confirmImport() {
        if (!canImport)
            return
        importConfirmed(selectedNameCol, selectedPosCol)
        close()
    }

    PromptKeys {
        id: keys
        buttons: [cancelButton, importButton]
        onActivated: (button) => {
            if (button === cancelButton)
                root.close()
            else
                root.confirmImport()
        }
    }

    background: Rectangle {
        color: AppStyle.dialogBg
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg
    }

    contentItem: Item {
        objectName: "markerMappingContent"
        focus: true
        Keys.onPressed: (event) => { event.accepted = keys.handle(event) }

        ColumnLayout {
            id: contentLayout
            anchors.fill: parent
            anchors.margins: 24
            spacing: 16

            Text {
                text: "Import Markers"
                color: AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 18
                font.weight: Font.DemiBold
            }

            Text {
                Layout.fillWidth: true
                text: "Assign column roles below. Only SMPTE timecodes can be used as position."
                color: AppStyle.textSecondary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Qt.rgba(0, 0, 0, 0.2)
                border.width: 1
                border.color: AppStyle.glassBorder
                radius: AppStyle.radiusSm
                clip: true

                ColumnLayout {
                    id: tableLayout
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 0

                    Row {
                        id: headerRow
                        objectName: "headerRow"
                        Layout.fillWidth: true
                        Layout.rightMargin: root._barRoom
                        spacing: root._cellSpacing

                        Repeater {
                            objectName: "headerRepeater"
                            model: root.visibleColumns

                            Item {
                                id: headerCell
                                objectName: "headerCell" + index
                                required property int modelData
                                required property int index
                                readonly property string colType: MarkerRules.columnKind(root.columnTypes, modelData)
                                readonly property bool isLocked: colType === "beatbar"
                                readonly property var roleModel: MarkerRules.roleModel(colType)
                                readonly property string currentRole: MarkerRules.roleAt(root.columnAssignments, index)

                                width: root._columnWidth(root._tableWidth)
                                height: 74

                                function _syncChooser() {
                                    roleDropdown.currentValue = currentRole
                                    roleDropdown.currentIndex = Math.max(0, roleModel.indexOf(currentRole))
                                }
                                onCurrentRoleChanged: _syncChooser()
                                Component.onCompleted: _syncChooser()

                                Column {
                                    anchors.fill: parent
                                    spacing: 4

                                    Rectangle {
                                        objectName: "beatBarBadge"
                                        visible: headerCell.isLocked
                                        width: parent.width
                                        height: 18
                                        radius: 3
                                        color: Qt.rgba(1, 0.8, 0, 0.15)
                                        border.width: 1
                                        border.color: Qt.rgba(1, 0.8, 0, 0.5)

                                        Text {
                                            anchors.centerIn: parent
                                            text: "⚠ Beat/Bar"
                                            color: "#FFD600"
                                            font.family: AppStyle.fontFamily
                                            font.pixelSize: 10
                                        }
                                    }

                                    Text {
                                        objectName: "kindLabel"
                                        visible: !headerCell.isLocked
                                        width: parent.width
                                        height: 18
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        text: MarkerRules.kindLabel(headerCell.colType)
                                        color: headerCell.colType === "smpte" ? "#6EC1E4" : AppStyle.textSecondary
                                        font.family: AppStyle.fontFamily
                                        font.pixelSize: 10
                                    }

                                    StyledDropdown {
                                        id: roleDropdown
                                        objectName: "roleDropdown"
                                        width: parent.width
                                        height: 32
                                        model: headerCell.roleModel
                                        readOnly: headerCell.isLocked
                                        onActivated: (index, value) => {
                                            if (!headerCell.isLocked)
                                                root.chooseRole(headerCell.index, value)
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        Layout.preferredHeight: 1
                        color: AppStyle.glassBorder
                    }

                    ListView {
                        id: markerListView
                        objectName: "markerListView"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: 2
                        model: root.allRows
                        cacheBuffer: 0
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {
                            id: markerScrollBar
                            objectName: "markerScrollBar"
                            policy: ScrollBar.AsNeeded
                        }

                        delegate: Rectangle {
                            id: dataRow
                            objectName: "dataRow"
                            required property var modelData
                            required property int index
                            readonly property var cellModel: MarkerRules.cellModel(modelData, root.visibleColumns,
                                                                                    root.columnTypes)
                            width: root._tableWidth
                            height: 20
                            color: index % 2 === 0 ? Qt.rgba(1, 1, 1, 0.04) : "transparent"

                            Row {
                                anchors.fill: parent
                                spacing: root._cellSpacing

                                Cell { cells: dataRow.cellModel; cell: 0; rowWidth: dataRow.width }
                                Cell { cells: dataRow.cellModel; cell: 1; rowWidth: dataRow.width }
                                Cell { cells: dataRow.cellModel; cell: 2; rowWidth: dataRow.width }
                                Cell { cells: dataRow.cellModel; cell: 3; rowWidth: dataRow.width }
                            }
                        }
                    }
                }
            }

            Rectangle {
                objectName: "positionWarning"
                visible: root.suggestedPosCol < 0
                Layout.fillWidth: true
                Layout.preferredHeight: warningText.implicitHeight + 16
                color: Qt.rgba(1, 0.8, 0, 0.08)
                border.width: 1
                border.color: Qt.rgba(1, 0.8, 0, 0.4)
                radius: AppStyle.radiusSm

                Text {
                    id: warningText
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    wrapMode: Text.WordWrap
                    text: "⚠  Marker list shall be provided with \"Event Position and Length as Time\" enabled in Logic."
                    color: "#FFD600"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                }
            }

            RowLayout {
                id: footerRow
                objectName: "footerRow"
                Layout.fillWidth: true
                spacing: 12

                Text {
                    objectName: "rowCountLabel"
                    text: MarkerRules.rowCountText(root.totalRowCount)
                    color: AppStyle.textSecondary
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 12
                }

                Item { Layout.fillWidth: true }

                Rectangle {
                    id: cancelButton
                    objectName: "cancelButton"
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 36
                    radius: AppStyle.radiusSm
                    color: "transparent"
                    border.width: 1
                    border.color: AppStyle.glassBorder

                    Text {
                        anchors.centerIn: parent
                        text: "Cancel"
                        color: AppStyle.textSecondary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.close()
                    }
                    KeyFocusRing { visible: keys.hasFocus(cancelButton) }
                }

                Rectangle {
                    id: importButton
                    objectName: "importButton"
                    readonly property bool available: root.canImport
                    Layout.preferredWidth: 100
                    Layout.preferredHeight: 36
                    radius: AppStyle.radiusSm
                    color: root.canImport ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.1)
                    opacity: root.canImport ? 1.0 : 0.5

                    Text {
                        anchors.centerIn: parent
                        text: "Import"
                        color: "white"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: root.canImport
                        cursorShape: root.canImport ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: root.confirmImport()
                    }
                    KeyFocusRing { visible: keys.hasFocus(importButton) }
                }
            }
        }
    }
}
