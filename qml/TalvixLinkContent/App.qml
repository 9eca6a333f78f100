import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root
    width: 1280
    height: 800
    minimumWidth: 960
    minimumHeight: 600
    visible: true
    title: qsTr("TalvixLink")
    color: "#16181d"

    Label {
        anchors.centerIn: parent
        text: qsTr("TalvixLink")
        color: "#e6e8ee"
        font.pixelSize: 28
    }
}
