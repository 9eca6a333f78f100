import QtQuick

// Grows its target to 105 % while the pointer is over it; takes no other input.
MouseArea {
    property Item target: parent

    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.NoButton
    onContainsMouseChanged: target.scale = containsMouse ? 1.05 : 1.0
}
