import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../style"
import "IconTint.js" as IconTint
import "Contrast.js" as Contrast

// One foldable section of an AccordionPanel: a 45 px header above scrolling content.
Item {
    id: root

    property string title: ""
    property bool expanded: false
    property bool dividerAbove: false
    default property alias sectionContent: contentLayout.children
    property bool badgeVisible: false
    property color badgeColor: AppStyle.accentColor
    property string badgeText: ""
    property url iconSource: ""
    readonly property int collapsedHeight: _headerTop + _headerHeight
    property int maxContentHeight: -1
    readonly property int naturalSectionHeight: collapsedHeight + _contentTopMargin + contentLayout.implicitHeight
    readonly property bool contentOverflows: expanded && maxContentHeight >= 0
                                             && contentLayout.implicitHeight > maxContentHeight

    readonly property int _headerHeight: 45
    readonly property int _headerTop: dividerAbove ? 7 : 0
    readonly property int _contentTopMargin: 8

    signal sectionClicked()

    Layout.fillWidth: true
    Layout.fillHeight: expanded && contentOverflows
    Layout.preferredHeight: !expanded ? collapsedHeight : (contentOverflows ? -1 : naturalSectionHeight)
    Layout.minimumHeight: collapsedHeight

    Rectangle {
        objectName: "dividerLine"
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: AppStyle.glassBorder
        visible: root.dividerAbove
    }

    Rectangle {
        id: headerRect
        objectName: "headerRect"
        y: root._headerTop
        width: parent.width
        height: root._headerHeight
        radius: 6
        color: root.expanded ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g, AppStyle.accentColor.b, 0.18)
                             : (headerArea.containsMouse ? AppStyle.glassHighlight : Qt.rgba(1, 1, 1, 0.04))
        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            id: badgePill
            objectName: "badgePill"
            anchors.right: chevronIcon.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            height: 16
            width: badgeLabel.implicitWidth + 10
            radius: 8
            color: root.badgeColor
            visible: root.badgeVisible && root.badgeText !== ""

            Text {
                id: badgeLabel
                anchors.centerIn: parent
                text: root.badgeText
                textFormat: Text.PlainText
                color: Contrast.inkOn(root.badgeColor, Qt.rgba(1, 1, 1, 1), AppStyle.textOnLight)
                font.pixelSize: 9
                font.weight: Font.Medium
                font.family: AppStyle.fontFamily
            }
        }

        Image {
            id: headerIcon
            objectName: "headerIcon"
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            sourceSize: Qt.size(24, 24)
            fillMode: Image.PreserveAspectFit
            // Header icons are monochrome artwork: drawn in the primary text colour on the dark header.
            source: IconTint.tintedSource(root.iconSource, AppStyle.textPrimary)
            visible: String(root.iconSource) !== ""
            opacity: root.expanded ? 1.0 : 0.55
            Behavior on opacity { NumberAnimation { duration: 120 } }
        }

        Text {
            objectName: "headerLabel"
            anchors.left: headerIcon.visible ? headerIcon.right : parent.left
            anchors.leftMargin: headerIcon.visible ? 7 : 10
            anchors.right: badgePill.visible ? badgePill.left : chevronIcon.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: root.title.toUpperCase()
            textFormat: Text.PlainText
            font.family: AppStyle.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            font.letterSpacing: 1
            color: root.expanded ? AppStyle.textPrimary
                                 : (headerArea.containsMouse ? Qt.rgba(AppStyle.textPrimary.r, AppStyle.textPrimary.g,
                                                                       AppStyle.textPrimary.b, 0.75)
                                                             : AppStyle.textSecondary)
            Behavior on color { ColorAnimation { duration: 120 } }
        }

        Text {
            id: chevronIcon
            objectName: "chevronIcon"
            anchors.right: parent.right
            anchors.rightMargin: 12
            // The glyph's ink sits low in its line box: centre the ink itself on the header.
            y: Math.round(parent.height / 2 - (baselineOffset + chevronInk.tightBoundingRect.y
                                               + chevronInk.tightBoundingRect.height / 2))
            text: "⌄"
            font.pixelSize: 20
            font.family: AppStyle.fontFamily
            color: AppStyle.textSecondary
            // Hidden but keeping its place, so the badge does not move.
            opacity: root.expanded ? 0 : 1
        }

        TextMetrics {
            id: chevronInk
            font: chevronIcon.font
            text: chevronIcon.text
        }

        MouseArea {
            id: headerArea
            objectName: "headerArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.sectionClicked()
        }
    }

    ScrollView {
        id: contentScroll
        objectName: "contentScroll"
        anchors.top: headerRect.bottom
        anchors.topMargin: root._contentTopMargin
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        visible: root.expanded
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: contentLayout.implicitHeight > contentScroll.availableHeight
                                   ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        // The style draws the bar over the area's right edge: the content stops short of it.
        rightPadding: ScrollBar.vertical.policy === ScrollBar.AlwaysOn ? ScrollBar.vertical.width : 0

        Component.onCompleted: {
            const flickable = contentScroll.contentItem
            ApplicationController.setFiltersChildMouseEvents(flickable, false)
            flickable.boundsBehavior = Flickable.StopAtBounds
        }

        ColumnLayout {
            id: contentLayout
            objectName: "contentLayout"
            x: 8
            width: contentScroll.availableWidth - 16
            spacing: 4
        }
    }
}
