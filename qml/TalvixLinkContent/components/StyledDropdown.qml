import QtQuick
import QtQuick.Controls
import TalvixLink
import "../style"

// The application's choice list: a 36 px field and a pop-up list of strings.
// currentValue and currentIndex are independent; the field follows currentValue.
Item {
    id: root

    property var model: []
    property string currentValue: ""
    property int currentIndex: -1
    property string placeholderText: "Select..."
    property bool readOnly: false

    readonly property alias popupOpen: dropdownPopup.opened
    readonly property int rowHeight: 36
    readonly property int popupMaxHeight: 300
    // The pop-up's shadow: black at this alpha by its edge, fading over the rings.
    readonly property real shadowAlpha: 0.4
    readonly property int shadowRings: 4
    readonly property int shadowRingStep: 2
    // Room the list leaves free at the window's bottom edge: the status bar lies there.
    property int bottomReserve: AppStyle.statusHeight
    readonly property int _gap: 4

    // Where the list opens, measured as it opens: below the field when it fits there,
    // else on the side with more room, shortened (it scrolls) to what that side has.
    property bool _opensUp: false
    property real _room: popupMaxHeight

    function _place() {
        const win = root.Window.window
        // The closed list has laid out no rows yet: its rows are all one height.
        const wanted = Math.min(listView.count * rowHeight + 20, popupMaxHeight)
        if (!win) {
            _opensUp = false
            _room = popupMaxHeight
            return
        }
        const top = root.mapToItem(null, 0, 0).y
        const below = win.height - bottomReserve - (top + root.height + _gap) - _gap
        const above = top - _gap - _gap
        _opensUp = wanted > below && above > below
        _room = Math.max(rowHeight, _opensUp ? above : below)
    }

    // An open list follows its field: a resize of the window, a scroll of the page or
    // a layout that moves the field places it again, on the side with room; once the
    // field is out of sight (scrolled away, hidden, off the window) the list closes.
    property var _watchedItems: []
    property var _watchedWindow: null

    function _fieldInSight() {
        const win = root.Window.window
        if (!win || !root.visible)
            return false
        const at = root.mapToItem(null, 0, 0)
        let left = Math.max(0, at.x)
        let top = Math.max(0, at.y)
        let right = Math.min(win.width, at.x + root.width)
        let bottom = Math.min(win.height, at.y + root.height)
        for (let p = root.parent; p; p = p.parent) {
            if (!p.clip)
                continue
            const corner = p.mapToItem(null, 0, 0)
            left = Math.max(left, corner.x)
            top = Math.max(top, corner.y)
            right = Math.min(right, corner.x + p.width)
            bottom = Math.min(bottom, corner.y + p.height)
        }
        return right > left && bottom > top
    }

    function _follow() {
        if (!dropdownPopup.visible)
            return
        if (_fieldInSight())
            _place()
        else
            dropdownPopup.close()
    }

    function _watch() {
        _unwatch()
        const items = []
        for (let p = root; p; p = p.parent) {
            p.xChanged.connect(root._follow)
            p.yChanged.connect(root._follow)
            items.push(p)
        }
        const win = root.Window.window
        if (win) {
            win.widthChanged.connect(root._follow)
            win.heightChanged.connect(root._follow)
        }
        _watchedItems = items
        _watchedWindow = win
    }

    function _unwatch() {
        // Some of them may be on their way out with this control.
        for (const p of _watchedItems) {
            try {
                p.xChanged.disconnect(root._follow)
                p.yChanged.disconnect(root._follow)
            } catch (e) {
            }
        }
        try {
            if (_watchedWindow) {
                _watchedWindow.widthChanged.disconnect(root._follow)
                _watchedWindow.heightChanged.disconnect(root._follow)
            }
        } catch (e) {
        }
        _watchedItems = []
        _watchedWindow = null
    }

    onVisibleChanged: {
        if (!visible)
            dropdownPopup.close()
    }
    Component.onDestruction: _unwatch()

    signal activated(int index, string value)

    function pick(index, value) {
        currentValue = value
        currentIndex = index
        activated(index, value)
        dropdownPopup.close()
    }

    width: parent ? parent.width : 200
    height: 36

    Rectangle {
        id: dropdownButton
        objectName: "dropdownButton"
        anchors.fill: parent
        radius: AppStyle.radiusSm
        color: root.readOnly ? "transparent" : Qt.rgba(0, 0, 0, 0.2)
        border.width: 1
        border.color: root.readOnly ? "transparent"
                                    : (dropdownPopup.visible ? AppStyle.accentColor : AppStyle.glassBorder)

        Row {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 10

            Text {
                objectName: "valueText"
                width: parent.width - (arrow.visible ? arrow.width + parent.spacing : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: root.currentValue === "" ? root.placeholderText : root.currentValue
                textFormat: Text.PlainText
                color: root.currentValue === "" ? AppStyle.textPlaceholder : AppStyle.textPrimary
                font.family: AppStyle.fontFamily
                font.pixelSize: 13
                elide: Text.ElideRight
            }

            Text {
                id: arrow
                objectName: "arrow"
                anchors.verticalCenter: parent.verticalCenter
                visible: !root.readOnly
                text: "▼"
                font.family: AppStyle.fontFamily
                font.pixelSize: 10
                color: AppStyle.textSecondary
                rotation: dropdownPopup.visible ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.Linear } }
            }
        }

        MouseArea {
            objectName: "fieldArea"
            anchors.fill: parent
            enabled: !root.readOnly
            cursorShape: root.readOnly ? Qt.ArrowCursor : Qt.PointingHandCursor
            onClicked: dropdownPopup.visible ? dropdownPopup.close() : dropdownPopup.open()
        }
    }

    Popup {
        id: dropdownPopup
        objectName: "dropdownPopup"
        x: 0
        y: root._opensUp ? -root._gap - height : root.height + root._gap
        width: root.width
        height: Math.min(listView.contentHeight + 20, root.popupMaxHeight, root._room)
        onAboutToShow: {
            root._place()
            root._watch()
        }
        onClosed: root._unwatch()
        padding: 0
        modal: false
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

        background: Item {
            objectName: "dropdownBackground"

            // The drop shadow as rings of translucent black: the software renderer
            // draws no shader effects. Where all rings overlap, at the edge, they
            // add up to the shadow's alpha of 0.4; outwards it fades ring by ring.
            Repeater {
                objectName: "shadowRings"
                model: root.shadowRings
                Rectangle {
                    required property int index
                    readonly property int spread: (index + 1) * root.shadowRingStep
                    anchors.fill: parent
                    anchors.margins: -spread
                    radius: AppStyle.radiusSm + spread
                    color: Qt.rgba(0, 0, 0, 1 - Math.pow(1 - root.shadowAlpha, 1 / root.shadowRings))
                }
            }

            Rectangle {
                objectName: "dropdownFill"
                anchors.fill: parent
                color: Qt.rgba(30 / 255, 25 / 255, 50 / 255, 0.95)
                radius: AppStyle.radiusSm
                border.width: 1
                border.color: AppStyle.glassBorder
                clip: true
            }
        }

        contentItem: ListView {
            id: listView
            objectName: "listView"
            model: root.model
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                objectName: "scrollBar"
                active: true
                policy: listView.contentHeight > listView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Component.onCompleted: ApplicationController.setFiltersChildMouseEvents(listView, false)

            delegate: Item {
                id: delegateItem
                required property var modelData
                required property int index
                property bool isHovered: false
                readonly property bool isSelected: String(modelData) === root.currentValue
                objectName: "delegateItem_" + index
                width: listView.width
                height: root.rowHeight

                Rectangle {
                    objectName: "rowFill"
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 4
                    color: delegateItem.isSelected ? AppStyle.accentFill
                                                   : (delegateItem.isHovered ? Qt.rgba(1, 1, 1, 0.1) : "transparent")

                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: String(delegateItem.modelData)
                        textFormat: Text.PlainText
                        color: AppStyle.textPrimary
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 13
                        elide: Text.ElideRight
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: delegateItem.isHovered = true
                    onExited: delegateItem.isHovered = false
                    onClicked: root.pick(delegateItem.index, String(delegateItem.modelData))
                }
            }
        }
    }
}
