import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import TalvixLink
import "../../style"
import "../../components"
import "KalderLogic.js" as Logic

// Page 0 of the controller page: mode and bank, and the four editable pads on
// a top view of the unit. Everything it shows belongs to the view. The picture
// shrinks with the window down to a size whose pads can still be hit and
// named; below that it scrolls under the rows, never under the status bar.
Item {
    id: root
    objectName: "kalderPadsTab"

    property var mainView: null
    readonly property var _manager: mainView ? mainView.kalderManager : null

    readonly property int _pictureSize: 455
    readonly property int _hotspotX: 65
    readonly property int _hotspotPitch: 83
    readonly property int _hotspotY: 269
    readonly property int _hotspotWidth: 71
    readonly property int _hotspotHeight: 60
    readonly property real _minimumPictureScale: 0.6
    // Below this size a pad's name goes on two lines.
    readonly property int _smallestNameSize: 8

    // The share of its drawn size the picture takes: what its area leaves, at
    // most 1; the width always holds, the height only down to the minimum. The
    // bar's room is always kept out of the width, so its coming cannot resize the picture.
    readonly property real pictureScale: {
        const widthScale = (pictureArea.width - pictureArea.ScrollBar.vertical.width) / _pictureSize
        const heightScale = pictureArea.height / _pictureSize
        return Math.max(0, Math.min(widthScale, Math.max(_minimumPictureScale, Math.min(1, heightScale))))
    }

    function clickPad(button) {
        if (!mainView)
            return
        mainView.selectPad(button)
        console.debug(Logic.padSelectedLine(button, mainView.activeProfile, mainView.activeBank))
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        TabTitleRow {
            Layout.fillWidth: true
            mainView: root.mainView
            title: "Pads Configuration"
            modified: !!(root._manager && root._manager.padsModified)
        }

        RowLayout {
            spacing: 40
            Layout.fillHeight: false

            ColumnLayout {
                spacing: 8
                Text {
                    text: "MODE"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    color: AppStyle.textSecondary
                }
                StyledDropdown {
                    id: modeDropdown
                    objectName: "modeDropdown"
                    Layout.preferredWidth: 180
                    model: Logic.MODE_NAMES
                    currentValue: root.mainView ? root.mainView.activeProfile : "Ableton"
                    currentIndex: Logic.MODE_NAMES.indexOf(currentValue)
                    onActivated: (index, value) => {
                        if (root.mainView)
                            root.mainView.activeProfile = value
                        currentValue = Qt.binding(() => root.mainView ? root.mainView.activeProfile : "Ableton")
                    }
                }
            }

            ColumnLayout {
                spacing: 8
                Text {
                    text: "BANK"
                    font.family: AppStyle.fontFamily
                    font.pixelSize: 11
                    font.bold: true
                    color: AppStyle.textSecondary
                }
                Row {
                    spacing: 8
                    Repeater {
                        model: 4
                        Rectangle {
                            required property int index
                            readonly property int bank: index + 1
                            readonly property bool selected: !!root.mainView && root.mainView.activeBank === bank
                            objectName: "bankButton" + bank
                            width: 36
                            height: 36
                            radius: AppStyle.radiusSm
                            color: selected ? AppStyle.accentFill : Qt.rgba(1, 1, 1, 0.05)
                            border.width: 1
                            border.color: selected ? AppStyle.accentColor : AppStyle.glassBorder
                            Text {
                                anchors.centerIn: parent
                                text: parent.bank
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 14
                                font.bold: true
                                color: parent.selected ? "#ffffff" : AppStyle.textSecondary
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: if (root.mainView) root.mainView.activeBank = parent.bank
                            }
                        }
                    }
                }
            }
        }

        ScrollView {
            id: pictureArea
            objectName: "padsPictureArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            contentHeight: padPicture.height
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            Component.onCompleted: {
                ApplicationController.setFiltersChildMouseEvents(contentItem, false)
                contentItem.boundsBehavior = Flickable.StopAtBounds
            }

            Item {
                id: padPicture
                objectName: "padPicture"
                width: Math.floor(root._pictureSize * root.pictureScale)
                height: width
                x: Math.floor((pictureArea.width - width) / 2)

                Image {
                    anchors.fill: parent
                    source: "../../assets/icons/kalder_top_view.png"
                    fillMode: Image.PreserveAspectFit
                    sourceSize: Qt.size(root._pictureSize, root._pictureSize)
                    smooth: true
                    mipmap: true
                }

                Repeater {
                    model: 4
                    Rectangle {
                        id: hotspot
                        required property int index
                        readonly property int button: index + Logic.FIRST_PAD
                        readonly property bool selected: !!root.mainView && root.mainView.selectedPadIndex === button
                        objectName: "padHotspot" + button
                        x: Math.round((root._hotspotX + index * root._hotspotPitch) * root.pictureScale)
                        y: Math.round(root._hotspotY * root.pictureScale)
                        width: Math.round(root._hotspotWidth * root.pictureScale)
                        height: Math.round(root._hotspotHeight * root.pictureScale)
                        radius: 8
                        color: selected ? Qt.rgba(AppStyle.accentColor.r, AppStyle.accentColor.g,
                                                  AppStyle.accentColor.b, 0.4)
                                        : (hotspotArea.containsMouse ? Qt.rgba(1, 1, 1, 0.2) : "transparent")
                        border.width: selected ? 3 : 2
                        border.color: selected || hotspotArea.containsMouse ? AppStyle.accentColor
                                                                            : Qt.rgba(1, 1, 1, 0.1)
                        Behavior on color { ColorAnimation { duration: 150 } }
                        Behavior on border.width { NumberAnimation { duration: 150 } }

                        // A name may be six wide letters long: it is drawn whole, in a
                        // smaller size where the pad is small, and on two lines where
                        // one line would be too small to read.
                        TextMetrics {
                            id: nameAtSmallest
                            font.family: AppStyle.fontFamily
                            font.pixelSize: root._smallestNameSize
                            text: padName.text
                        }

                        Text {
                            id: padName
                            objectName: "padName"
                            anchors.centerIn: parent
                            width: parent.width - 8
                            height: parent.height - 8
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            fontSizeMode: Text.Fit
                            minimumPixelSize: 6
                            wrapMode: nameAtSmallest.advanceWidth <= width ? Text.NoWrap : Text.WrapAnywhere
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: root.mainView && root.mainView.padConfigs.length > hotspot.index
                                  ? root.mainView.padConfigs[hotspot.index].name : ""
                            font.family: AppStyle.fontFamily
                            font.pixelSize: 11
                            color: AppStyle.textPrimary
                        }

                        MouseArea {
                            id: hotspotArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.clickPad(hotspot.button)
                        }
                    }
                }
            }
        }
    }
}
