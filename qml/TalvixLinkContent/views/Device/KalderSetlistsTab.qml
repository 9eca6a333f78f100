import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../style"
import "../../components"
import "KalderLogic.js" as Logic

// Page 1 of the controller page: the tracks of the setlist chosen in the
// inspector, with adding (MIDI setlists), removing, reordering by drag and
// renaming in place (MIDI setlists). The unit's own data is only shown.
FocusScope {
    id: setlistsRoot
    objectName: "kalderSetlistsTab"

    property var mainView: null
    property int selectedIndex: 0

    readonly property var _manager: mainView ? mainView.kalderManager : null
    readonly property bool _editable: !!mainView && !mainView.isDeviceView
    readonly property alias trackListView: trackListView
    readonly property alias trackListContainer: trackListContainer

    // The setlist at `selectedIndex` of a database, or null.
    function _setlistIn(db) {
        if (!db)
            return null
        const list = db.setlists
        if (!list || selectedIndex < 0 || selectedIndex >= list.length)
            return null
        return list[selectedIndex] || null
    }

    function addTrack() {
        if (trackListContainer.selectedSetlist)
            trackListContainer.selectedSetlist.addDefaultTrack()
    }

    function removeSelectedTrack() {
        if (!trackListContainer.selectedSetlist || trackListView.selectedIndex < 0)
            return
        trackListContainer.selectedSetlist.removeTrack(trackListView.selectedIndex)
        trackListView.selectedIndex = -1
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        TabTitleRow {
            Layout.fillWidth: true
            mainView: setlistsRoot.mainView
            title: "Setlists"
            modified: !!(setlistsRoot._manager && setlistsRoot._manager.setlistsModified)
            note: Logic.setlistCountText(setlistsRoot.mainView ? setlistsRoot.mainView.getSetlists() : null)
        }

        Item {
            objectName: "setlistDisplayArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                id: trackListContainer
                objectName: "trackListContainer"
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.3)
                radius: AppStyle.radiusMd
                border.width: 1
                border.color: AppStyle.glassBorder

                readonly property var selectedSetlist: setlistsRoot._setlistIn(
                    setlistsRoot.mainView ? setlistsRoot.mainView.getSetlists() : null)
                readonly property bool isMidiSetlist: !!selectedSetlist && selectedSetlist.type === Logic.MIDI_SETLIST

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.fillHeight: false
                        spacing: 8

                        Text {
                            text: "Tracks"
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: AppStyle.textPrimary
                        }

                        Rectangle {
                            objectName: "addTrackButton"
                            visible: setlistsRoot._editable && trackListContainer.isMidiSetlist
                            width: 24
                            height: 24
                            radius: 12
                            color: addTrackArea.containsMouse ? AppStyle.accentFill : "transparent"
                            border.width: 1
                            border.color: AppStyle.glassBorder
                            Text {
                                anchors.centerIn: parent
                                text: "+"
                                font.pixelSize: 16
                                color: AppStyle.textPrimary
                                font.family: AppStyle.fontFamily
                            }
                            MouseArea {
                                id: addTrackArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: setlistsRoot.addTrack()
                            }
                        }

                        Rectangle {
                            id: removeTrackButton
                            objectName: "removeTrackButton"
                            readonly property bool available: !!trackListContainer.selectedSetlist
                                                              && trackListView.selectedIndex >= 0
                            visible: setlistsRoot._editable
                            width: 24
                            height: 24
                            radius: 12
                            opacity: available ? 1.0 : 0.5
                            // Without a selected track the button neither lights nor offers the hand.
                            color: removeTrackArea.containsMouse && available ? AppStyle.errorColor : "transparent"
                            border.width: 1
                            border.color: AppStyle.glassBorder
                            Text {
                                anchors.centerIn: parent
                                text: "-"
                                font.pixelSize: 16
                                color: AppStyle.textPrimary
                                font.family: AppStyle.fontFamily
                            }
                            MouseArea {
                                id: removeTrackArea
                                objectName: "removeTrackArea"
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: removeTrackButton.available ? Qt.PointingHandCursor : Qt.ArrowCursor
                                onClicked: setlistsRoot.removeSelectedTrack()
                            }
                        }

                        Item { Layout.fillWidth: true }

                        Text {
                            objectName: "trackSummary"
                            text: trackListContainer.selectedSetlist
                                  ? Logic.trackSummary(trackListContainer.selectedSetlist.trackCount,
                                                       trackListContainer.selectedSetlist.formattedTotalDuration)
                                  : Logic.tracksText(0)
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            color: AppStyle.textSecondary
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: AppStyle.glassBorder
                    }

                    RowLayout {
                        objectName: "columnHeadings"
                        Layout.fillWidth: true
                        Layout.fillHeight: false
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        spacing: 10
                        component Heading: Text {
                            horizontalAlignment: Text.AlignHCenter
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            font.bold: true
                            color: AppStyle.textSecondary
                        }
                        Heading { text: "#"; Layout.preferredWidth: 30 }
                        Heading { text: "NAME"; Layout.fillWidth: true; horizontalAlignment: Text.AlignLeft }
                        Heading {
                            objectName: "keyHeading"
                            text: "KEY"; Layout.preferredWidth: 50; visible: !trackListContainer.isMidiSetlist
                        }
                        Heading { text: "BPM"; Layout.preferredWidth: 50; visible: !trackListContainer.isMidiSetlist }
                        Heading { text: "LENGTH"; Layout.preferredWidth: 70; visible: !trackListContainer.isMidiSetlist }
                    }

                    ListView {
                        id: trackListView
                        objectName: "trackListView"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        spacing: Logic.ROW_SPACING
                        interactive: !draggingActive
                        boundsBehavior: Flickable.StopAtBounds

                        property int updateTrigger: 0
                        property bool draggingActive: false
                        property int draggedIndex: -1
                        property int targetIndex: -1
                        property int selectedIndex: -1

                        readonly property var _setlist: {
                            updateTrigger
                            return setlistsRoot._setlistIn(setlistsRoot.mainView ? setlistsRoot.mainView.getSetlists()
                                                                                 : null)
                        }

                        function _clearDrag() {
                            draggingActive = false
                            draggedIndex = -1
                            targetIndex = -1
                        }

                        // A move rebuilds the rows, so the list, not the released row, clears the drag
                        // on the next turn of the event loop.
                        function clearDragLater() {
                            dragResetTimer.restart()
                        }

                        Timer {
                            id: dragResetTimer
                            objectName: "dragResetTimer"
                            interval: 0
                            onTriggered: trackListView._clearDrag()
                        }

                        // The dragged row's centre, in the list's visible area, picks the slot.
                        function _followDrag(visual) {
                            const setlist = setlistsRoot._setlistIn(setlistsRoot.mainView
                                                                    ? setlistsRoot.mainView.getSetlists() : null)
                            if (!setlist)
                                return
                            const centre = visual.mapToItem(trackListView, 0, Logic.ROW_HEIGHT / 2).y
                            const slot = Logic.dragTarget(centre, contentY - originY, setlist.trackCount)
                            if (slot >= 0)
                                targetIndex = slot
                        }

                        function _finishDrag() {
                            if (draggedIndex !== -1 && targetIndex !== -1 && draggedIndex !== targetIndex) {
                                const setlist = setlistsRoot._setlistIn(setlistsRoot.mainView
                                                                        ? setlistsRoot.mainView.getMutableSetlists()
                                                                        : null)
                                if (setlist) {
                                    console.debug("[KalderSetlistsTab] Final move: " + draggedIndex + " -> "
                                                  + targetIndex)
                                    // The move hands the list a new model, which puts it back at the
                                    // top: keep its place so the dropped track stays in view.
                                    const kept = contentY
                                    const to = targetIndex
                                    // The moved track stays the selected one, so "–" removes it.
                                    if (setlist.moveTrack(draggedIndex, to))
                                        selectedIndex = to
                                    forceLayout()
                                    contentY = Math.max(originY, Math.min(kept, originY + contentHeight - height))
                                }
                            }
                        }

                        model: _setlist ? _setlist.tracks : []

                        ScrollBar.vertical: ScrollBar {
                            objectName: "trackScrollBar"
                            policy: trackListView.contentHeight > trackListView.height ? ScrollBar.AlwaysOn
                                                                                       : ScrollBar.AlwaysOff
                        }

                        Connections {
                            target: trackListView._setlist
                            function onTracksChanged() {
                                console.debug("[KalderSetlistsTab] tracksChanged signal received")
                                ++trackListView.updateTrigger
                            }
                            function onTrackCountChanged() {
                                console.debug("[KalderSetlistsTab] trackCountChanged signal received")
                                ++trackListView.updateTrigger
                            }
                        }

                        displaced: Transition {
                            NumberAnimation { properties: "y"; duration: 250; easing.type: Easing.OutQuad }
                        }

                        // Presses that no row takes still end a name edit; the press goes on to the list.
                        MouseArea {
                            objectName: "listFocusArea"
                            parent: trackListView.contentItem
                            z: -1
                            width: trackListView.width
                            height: Math.max(trackListView.contentHeight, trackListView.height)
                            onPressed: mouse => {
                                setlistsRoot.forceActiveFocus()
                                mouse.accepted = false
                            }
                        }

                        delegate: Item {
                            id: trackDelegateWrapper
                            required property int index
                            required property var modelData
                            property bool held: false
                            property bool isEditingName: false
                            readonly property real yDisplacement: Logic.rowDisplacement(index,
                                trackListView.draggedIndex, trackListView.targetIndex, trackListView.draggingActive)
                            readonly property bool shouldShift: yDisplacement !== 0
                            readonly property bool selected: trackListView.selectedIndex === index
                            objectName: "trackRow" + index
                            width: trackListView.width
                            height: Logic.ROW_HEIGHT

                            function commitName() {
                                if (!isEditingName)
                                    return
                                if (modelData && nameEditField.text !== modelData.name)
                                    modelData.name = nameEditField.text
                                isEditingName = false
                            }

                            function cancelName() {
                                nameEditField.text = modelData ? modelData.name : ""
                                isEditingName = false
                            }

                            function openNameEditor() {
                                if (!setlistsRoot._editable || !trackListContainer.isMidiSetlist)
                                    return
                                held = false
                                trackListView._clearDrag()
                                isEditingName = true
                                nameEditField.text = modelData ? modelData.name : ""
                                Qt.callLater(() => {
                                    nameEditField.forceActiveFocus()
                                    nameEditField.selectAll()
                                })
                            }

                            Rectangle {
                                id: trackDelegate
                                objectName: "trackDelegate"
                                width: trackDelegateWrapper.width
                                height: trackDelegateWrapper.height
                                radius: 4
                                anchors.horizontalCenter: parent.horizontalCenter
                                anchors.verticalCenter: parent.verticalCenter
                                color: trackDelegateWrapper.selected
                                       ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                                 AppStyle.accentColor.b, 0.3)
                                       : (trackMouseArea.containsMouse ? Qt.rgba(1, 1, 1, 0.05) : "transparent")
                                border.width: trackDelegateWrapper.held || trackDelegateWrapper.selected ? 2 : 0
                                border.color: AppStyle.accentColor
                                opacity: trackDelegateWrapper.held ? 0.7 : 1.0
                                scale: trackDelegateWrapper.held ? 1.05 : 1.0
                                Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                                Behavior on scale { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }

                                transform: Translate {
                                    y: trackDelegateWrapper.yDisplacement
                                    Behavior on y { NumberAnimation { duration: 250; easing.type: Easing.OutQuad } }
                                }

                                states: State {
                                    when: trackDelegateWrapper.held
                                    ParentChange { target: trackDelegate; parent: trackListView }
                                    AnchorChanges {
                                        target: trackDelegate
                                        anchors.horizontalCenter: undefined
                                        anchors.verticalCenter: undefined
                                    }
                                }

                                RowLayout {
                                    anchors.fill: parent
                                    anchors.leftMargin: 8
                                    anchors.rightMargin: 8
                                    spacing: 10

                                    component Cell: Text {
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        textFormat: Text.PlainText
                                        font.family: AppStyle.fontFamily
                                        font.pixelSize: 12
                                        color: AppStyle.textSecondary
                                    }

                                    Cell {
                                        objectName: "numberCell"
                                        Layout.preferredWidth: 30
                                        text: trackDelegateWrapper.index + 1
                                    }
                                    Item {
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        Cell {
                                            objectName: "nameCell"
                                            anchors.fill: parent
                                            visible: !trackDelegateWrapper.isEditingName
                                            horizontalAlignment: Text.AlignLeft
                                            elide: Text.ElideRight
                                            color: AppStyle.textPrimary
                                            text: trackDelegateWrapper.modelData ? trackDelegateWrapper.modelData.name
                                                                                 : ""
                                        }
                                        TextField {
                                            id: nameEditField
                                            objectName: "nameEditField"
                                            anchors.left: parent.left
                                            anchors.top: parent.top
                                            anchors.bottom: parent.bottom
                                            anchors.right: trackNameHint.left
                                            anchors.rightMargin: trackNameHint.width > 0 ? 6 : 0
                                            visible: trackDelegateWrapper.isEditingName
                                            maximumLength: trackNameHint.limit
                                            verticalAlignment: TextInput.AlignVCenter
                                            font.family: AppStyle.fontFamily
                                            font.pixelSize: 12
                                            color: AppStyle.textPrimary
                                            placeholderTextColor: AppStyle.textPlaceholder
                                            background: Rectangle {
                                                color: AppStyle.glassBg
                                                border.width: 1
                                                border.color: trackNameHint.outline
                                                radius: 2
                                            }
                                            Keys.onEscapePressed: trackDelegateWrapper.cancelName()
                                            onAccepted: trackDelegateWrapper.commitName()
                                            onActiveFocusChanged: if (!activeFocus) trackDelegateWrapper.commitName()
                                        }
                                        // What the unit will show of the name being typed, and its count.
                                        UnitNameHint {
                                            id: trackNameHint
                                            objectName: "trackNameHint"
                                            anchors.right: parent.right
                                            anchors.verticalCenter: parent.verticalCenter
                                            visible: trackDelegateWrapper.isEditingName
                                            width: visible ? implicitWidth : 0
                                            compact: true
                                            field: "trackName"
                                            text: nameEditField.text
                                        }
                                    }
                                    Cell {
                                        objectName: "keyCell"
                                        Layout.preferredWidth: 50
                                        visible: !trackListContainer.isMidiSetlist
                                        text: trackDelegateWrapper.modelData ? trackDelegateWrapper.modelData.key : ""
                                    }
                                    Cell {
                                        objectName: "bpmCell"
                                        Layout.preferredWidth: 50
                                        visible: !trackListContainer.isMidiSetlist
                                        text: trackDelegateWrapper.modelData
                                              ? Logic.bpmText(trackDelegateWrapper.modelData.bpm) : ""
                                    }
                                    Cell {
                                        objectName: "lengthCell"
                                        Layout.preferredWidth: 70
                                        visible: !trackListContainer.isMidiSetlist
                                        text: trackDelegateWrapper.modelData
                                              ? trackDelegateWrapper.modelData.formattedLength : ""
                                    }
                                }

                                MouseArea {
                                    id: trackMouseArea
                                    objectName: "trackMouseArea"
                                    // Each row takes half the spacing on either side: a press in the gap
                                    // between two rows would otherwise go to the list and scroll it.
                                    anchors.fill: parent
                                    anchors.topMargin: -Logic.ROW_SPACING / 2
                                    anchors.bottomMargin: -Logic.ROW_SPACING / 2
                                    enabled: setlistsRoot._editable && !trackDelegateWrapper.isEditingName
                                    hoverEnabled: true
                                    cursorShape: drag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                                    drag.target: trackDelegate
                                    drag.axis: Drag.YAxis
                                    // The row stays under the pointer, so it lands where it is let go.
                                    drag.smoothed: false

                                    onPressed: {
                                        setlistsRoot.forceActiveFocus()
                                        trackDelegateWrapper.held = true
                                        trackListView.draggingActive = true
                                        trackListView.draggedIndex = trackDelegateWrapper.index
                                        trackListView.targetIndex = trackDelegateWrapper.index
                                        trackListView.selectedIndex = trackDelegateWrapper.index
                                    }
                                    onPositionChanged: {
                                        if (trackDelegateWrapper.held && drag.active)
                                            trackListView._followDrag(trackDelegate)
                                    }
                                    // The move rebuilds the rows and so ends this row: it comes last.
                                    onReleased: {
                                        const list = trackListView
                                        trackDelegateWrapper.held = false
                                        list.clearDragLater()
                                        list._finishDrag()
                                    }
                                    onCanceled: {
                                        trackDelegateWrapper.held = false
                                        trackListView.clearDragLater()
                                    }
                                    onDoubleClicked: trackDelegateWrapper.openNameEditor()
                                }
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "noSetlistsText"
                anchors.centerIn: parent
                visible: {
                    const db = setlistsRoot.mainView ? setlistsRoot.mainView.getSetlists() : null
                    return !db || db.count === 0
                }
                text: "No setlists available"
                font.family: AppStyle.fontFamily
                font.pixelSize: 14
                font.italic: true
                color: AppStyle.textSecondary
            }
        }
    }
}
