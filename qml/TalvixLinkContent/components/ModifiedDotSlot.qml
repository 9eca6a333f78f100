import QtQuick
import QtQuick.Layouts

// A modified dot's place in a row layout, kept by width rather than by the
// dot's visibility: a row laid out while its page was hidden never made room
// for a dot that lit up unseen, and drew it over the row's first item.
Item {
    id: root

    property bool modified: false
    // Room kept left of the dot while it shows.
    property int leadingRoom: 0
    property alias dotName: dot.objectName

    Layout.alignment: Qt.AlignVCenter
    Layout.preferredWidth: modified ? leadingRoom + dot.width : 0
    Layout.preferredHeight: dot.height
    implicitWidth: leadingRoom + dot.width
    implicitHeight: dot.height

    ModifiedDot {
        id: dot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        modified: root.modified
    }
}
