import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../../style"
import "../../components"
import "KalderLogic.js" as Logic

// Adds a setlist to the edited copy, or changes one's name and type. The name
// field has the keys when it opens (Return saves); Tab leaves it for Cancel and
// the action button, Return or Space presses the one reached, Escape cancels.
Popup {
    id: root

    property var mainView: null
    property bool isEditing: false
    property int editingIndex: -1
    // What the name field held when the editor opened, and the name it came from.
    property string _openedText: ""
    property string _storedName: ""

    readonly property alias nameInput: setlistDialogNameInput
    readonly property alias typeDropdown: setlistDialogTypeDropdown
    readonly property bool canSave: Logic.isValidSetlistName(setlistDialogNameInput.text)

    function getTypeIndexFromDisplayIndex(displayIndex) {
        return Logic.getTypeIndexFromDisplayIndex(displayIndex)
    }

    function getDisplayIndexFromType(typeIndex) {
        return Logic.getDisplayIndexFromType(typeIndex)
    }

    function _show() {
        keys.reset()
        open()
        setlistDialogNameInput.forceActiveFocus()
    }

    function openAdd() {
        isEditing = false
        editingIndex = -1
        _storedName = ""
        setlistDialogNameInput.text = ""
        _openedText = ""
        setlistDialogTypeDropdown.currentIndex = 0
        setlistDialogTypeDropdown.currentValue = Logic.SETLIST_TYPE_LABELS[0]
        _show()
    }

    function openEdit(index, setlist) {
        isEditing = true
        editingIndex = index
        _storedName = setlist ? String(setlist.name) : ""
        setlistDialogNameInput.text = _storedName
        _openedText = setlistDialogNameInput.text
        const position = getDisplayIndexFromType(setlist ? setlist.type : 0)
        setlistDialogTypeDropdown.currentIndex = position
        setlistDialogTypeDropdown.currentValue = Logic.SETLIST_TYPE_LABELS[position]
        _show()
    }

    // Return, Enter and the action button save through here; a blank name saves nothing.
    function trySave() {
        if (!canSave)
            return false
        save()
        return true
    }

    function save() {
        const db = mainView ? mainView.getMutableSetlists() : null
        if (!db) {
            close()
            return
        }
        const name = Logic.setlistNameToSave(setlistDialogNameInput.text, _openedText, _storedName, isEditing)
        const type = getTypeIndexFromDisplayIndex(setlistDialogTypeDropdown.currentIndex)
        if (isEditing) {
            const list = db.setlists
            if (editingIndex >= 0 && editingIndex < db.count && list && list[editingIndex]) {
                list[editingIndex].name = name
                list[editingIndex].type = type
            }
        } else {
            const setlist = db.createSetlist(name, type)
            if (setlist) {
                db.addSetlist(setlist)
                mainView.setlistSelectedIndex = db.count - 1
            }
        }
        close()
    }

    PromptKeys {
        id: keys
        buttons: [setlistDialogCancelBtn, setlistDialogActionBtn]
        onActivated: (button) => {
            if (button === setlistDialogCancelBtn)
                root.close()
            else
                root.trySave()
        }
    }

    // Centred on the view that declares it, not on the whole window.
    anchors.centerIn: parent
    width: 400
    height: 360
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 30

    background: Rectangle {
        color: Qt.rgba(0x25 / 255, 0x1b / 255, 0x42 / 255, 0.97)
        border.width: 1
        border.color: AppStyle.glassBorder
        radius: AppStyle.radiusLg
    }

    contentItem: ColumnLayout {
        id: keyTarget
        spacing: 20
        // Keys the name field leaves (Tab) come here; once a button has the
        // focus, the field gives the keys up, so Space presses and types nothing.
        Keys.onPressed: (event) => {
            event.accepted = keys.handle(event)
            if (event.accepted && keys.focusedButton)
                keyTarget.forceActiveFocus()
        }

        Text {
            objectName: "setlistDialogTitle"
            text: root.isEditing ? "Edit Setlist" : "Add New Setlist"
            font.family: AppStyle.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: AppStyle.textPrimary
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: "NAME"
                    Layout.fillWidth: true
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    color: AppStyle.textSecondary
                }
                Text {
                    objectName: "setlistNameCount"
                    text: setlistNameHint.countText
                    textFormat: Text.PlainText
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    color: setlistNameHint.changed ? AppStyle.cautionText : AppStyle.textSecondary
                }
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                color: Qt.rgba(1, 1, 1, 0.05)
                border.width: 1
                border.color: setlistNameHint.changed ? AppStyle.cautionText
                              : setlistDialogNameInput.activeFocus ? AppStyle.accentColor : AppStyle.glassBorder
                radius: AppStyle.radiusSm
                TextInput {
                    id: setlistDialogNameInput
                    objectName: "setlistDialogNameInput"
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    verticalAlignment: TextInput.AlignVCenter
                    maximumLength: setlistNameHint.limit
                    selectByMouse: true
                    clip: true
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 13
                    color: AppStyle.textPrimary
                    onAccepted: root.trySave()
                    // Back in the field (a click), the keys type again: no button is reached.
                    onActiveFocusChanged: {
                        if (activeFocus)
                            keys.reset()
                    }
                }
            }
            // What the unit will show of the name; its count sits beside the label.
            UnitNameHint {
                id: setlistNameHint
                objectName: "setlistNameHint"
                Layout.fillWidth: true
                showCount: false
                field: "setlistName"
                text: setlistDialogNameInput.text
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Text {
                text: "TYPE"
                font.family: AppStyle.fontFamily
                font.pixelSize: 11
                font.bold: true
                color: AppStyle.textSecondary
            }
            StyledDropdown {
                id: setlistDialogTypeDropdown
                objectName: "setlistDialogTypeDropdown"
                Layout.fillWidth: true
                model: Logic.SETLIST_TYPE_LABELS
            }
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12

            Rectangle {
                id: setlistDialogCancelBtn
                objectName: "setlistDialogCancelBtn"
                Layout.preferredWidth: 100
                Layout.preferredHeight: 36
                radius: AppStyle.radiusSm
                color: cancelArea.containsMouse ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(1, 1, 1, 0.05)
                border.width: 1
                border.color: AppStyle.glassBorder
                Text {
                    anchors.centerIn: parent
                    text: "Cancel"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: AppStyle.textPrimary
                }
                MouseArea {
                    id: cancelArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.close()
                }
                KeyFocusRing { visible: keys.hasFocus(setlistDialogCancelBtn) }
            }

            PageButton {
                id: setlistDialogActionBtn
                objectName: "setlistDialogActionBtn"
                Layout.preferredWidth: 100
                Layout.preferredHeight: 36
                radius: AppStyle.radiusSm
                text: root.isEditing ? "Save" : "Add"
                fontSize: 13
                fontWeight: Font.DemiBold
                available: root.canSave
                unavailableCursor: Qt.ArrowCursor
                onClicked: root.trySave()
                KeyFocusRing { visible: keys.hasFocus(setlistDialogActionBtn) }
            }
        }
    }
}
