import QtQuick
import QtQuick.Layouts
import "../style"
import "IconTint.js" as IconTint

// One navigation entry of the sidebar: icon, label, optional status dot and a
// warning or outdated badge. The layout binds its state and handles the click.
Item {
    id: root

    property string text: "Item"
    property string iconSource: ""
    property bool active: false
    property bool isRunning: false
    property bool showStatusDot: false
    property bool isBridgeKalderConnected: false
    property bool isBridgeDAWConnected: false
    property bool hasWarning: false
    property bool hasOutdated: false

    readonly property bool _highlighted: active || mouseArea.containsMouse
    readonly property color _contentColor: active ? AppStyle.textPrimary : AppStyle.textSecondary

    signal clicked()

    // The colour of the status dot, or "" when no dot shows.
    function dotColor(showDot, running, kalderConnected, dawConnected) {
        if (!showDot || !(running || kalderConnected || dawConnected))
            return ""
        if (kalderConnected && dawConnected)
            return "#4CAF50"
        if (kalderConnected !== dawConnected)
            return "#FF9800"
        return "#4CAF50"
    }

    // Which badge shows: "warning", "outdated" or "" (the warning outranks).
    function badgeKind(warning, outdated) {
        if (warning)
            return "warning"
        return outdated ? "outdated" : ""
    }

    Layout.fillWidth: true
    Layout.preferredHeight: 40
    implicitHeight: 40

    Rectangle {
        objectName: "background"
        width: parent.width
        height: parent.height
        x: root._highlighted ? 5 : 0
        radius: AppStyle.radiusSm
        color: root._highlighted ? AppStyle.glassHighlight : "transparent"
        Behavior on color { ColorAnimation { duration: 200 } }
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutQuad } }
    }

    Row {
        objectName: "contentRow"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12

        Image {
            objectName: "icon"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.iconSource !== ""
            width: 20
            height: 20
            sourceSize: Qt.size(64, 64)
            fillMode: Image.PreserveAspectFit
            smooth: true
            source: IconTint.tintedSource(root.iconSource === "" ? "" : Qt.resolvedUrl(root.iconSource),
                                          root._contentColor)
        }

        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            textFormat: Text.PlainText
            color: root._contentColor
            font.family: AppStyle.fontFamily
            font.pixelSize: 14
            font.weight: root.active ? Font.DemiBold : Font.Medium
        }

        Rectangle {
            id: statusDot
            objectName: "statusDot"
            readonly property string _colour: root.dotColor(root.showStatusDot, root.isRunning,
                                                             root.isBridgeKalderConnected,
                                                             root.isBridgeDAWConnected)
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            visible: _colour !== ""
            color: _colour !== "" ? _colour : "transparent"
            Behavior on color { ColorAnimation { duration: 300 } }
        }
    }

    Image {
        objectName: "warningBadge"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        sourceSize: Qt.size(36, 36)
        visible: root.badgeKind(root.hasWarning, root.hasOutdated) === "warning"
        source: "../assets/icons/warning.svg"
    }

    Image {
        objectName: "outdatedBadge"
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        sourceSize: Qt.size(36, 36)
        visible: root.badgeKind(root.hasWarning, root.hasOutdated) === "outdated"
        source: "../assets/icons/info_badge.svg"
    }

    MouseArea {
        id: mouseArea
        objectName: "mouseArea"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.clicked()
    }
}
