import QtQuick
import TalvixLink
import "../style"

// What the unit will hold of a name while it is typed: the length as the unit
// counts it, and, when the unit cannot hold the text as typed, what it will show.
// The rule is the application's own (the configuration manager's unitTextForm).
Grid {
    id: root

    // "padName", "setlistName", "trackName" or "trackKey".
    property string field: ""
    property string text: ""
    // One row (preview, then count) for a cell; else the count above the preview.
    property bool compact: false
    // Off where the editor shows the count in a place of its own.
    property bool showCount: true

    readonly property var _manager: ApplicationController.kalderManager ? ApplicationController.kalderManager : null
    readonly property var form: _manager && field !== "" ? _manager.unitTextForm(field, text) : ({})
    readonly property bool changed: !!form.changed
    readonly property int limit: form.limit !== undefined ? form.limit : 32767
    readonly property string heldText: form.held !== undefined ? String(form.held) : text
    readonly property string countText: form.countText !== undefined ? String(form.countText) : ""
    // The field's outline while it holds a text the unit will change.
    readonly property color outline: changed ? AppStyle.cautionText : AppStyle.accentColor

    columns: compact ? 2 : 1
    columnSpacing: 6
    rowSpacing: 2
    flow: Grid.LeftToRight
    layoutDirection: compact ? Qt.RightToLeft : Qt.LeftToRight

    Text {
        objectName: "unitNameCount"
        visible: root.showCount
        text: root.countText
        textFormat: Text.PlainText
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
        color: root.changed ? AppStyle.cautionText : AppStyle.textSecondary
    }

    Text {
        objectName: "unitNameHeld"
        visible: root.changed
        width: root.compact ? implicitWidth : Math.min(implicitWidth, root.width > 0 ? root.width : implicitWidth)
        text: "On the unit: \u201C" + root.heldText + "\u201D"
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: AppStyle.fontFamily
        font.pixelSize: 11
        color: AppStyle.cautionText
    }
}
