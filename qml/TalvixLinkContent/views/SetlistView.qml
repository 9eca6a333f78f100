pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import "../style"
import "../components"

// A fixed sample page: four songs in a table, the last one marked as playing.
Item {
    id: page
    objectName: "setlistView"

    component Heading: Text {
        color: AppStyle.textSecondary
        font.family: AppStyle.fontFamily
        font.pixelSize: 12
    }
    component Cell: Text {
        color: AppStyle.textPrimary
        font.family: AppStyle.fontFamily
    }

    ListModel {
        id: sampleSongs
        ListElement { index: "1"; title: "Intro / Overture"; key: "Cm"; duration: "2:45"; bpm: "128"; patch: "Lead Synth A"; active: false }
        ListElement { index: "2"; title: "Neon Nights"; key: "Am"; duration: "3:30"; bpm: "130"; patch: "Bass Pluck"; active: false }
        ListElement { index: "3"; title: "Cyber Chase"; key: "F#m"; duration: "4:15"; bpm: "140"; patch: "Arp Sequence"; active: false }
        ListElement { index: "4"; title: "Slow Burn"; key: "Dm"; duration: "5:00"; bpm: "95"; patch: "Pad Warm"; active: true }
    }

    Item {
        id: topBar
        width: parent.width
        height: 60

        Breadcrumb {
            objectName: "breadcrumb"
            anchors.left: parent.left
            anchors.leftMargin: 40
            anchors.verticalCenter: parent.verticalCenter
            section: "App"
            page: "Setlist"
        }
    }

    ColumnLayout {
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 30
        spacing: 20

        Text {
            text: "Setlist Manager"
            color: AppStyle.textPrimary
            font.family: AppStyle.fontFamily
            font.pixelSize: 18
            font.weight: Font.DemiBold
        }

        Text {
            text: "Organize your songs and presets for live performance."
            color: AppStyle.textSecondary
            font.family: AppStyle.fontFamily
            font.pixelSize: 14
        }

        Rectangle {
            objectName: "songTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Qt.rgba(0, 0, 0, 0.2)
            radius: AppStyle.radiusMd
            border.width: 1
            border.color: AppStyle.glassBorder
            clip: true

            Rectangle {
                id: headerRow
                objectName: "songHeader"
                width: parent.width
                height: 45
                color: Qt.rgba(1, 1, 1, 0.05)

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 10

                    Heading { objectName: "heading0"; Layout.preferredWidth: 30; text: "#" }
                    Heading { objectName: "heading1"; Layout.fillWidth: true; text: "SONG TITLE" }
                    Heading { objectName: "heading2"; Layout.preferredWidth: 80; text: "DURATION" }
                    Heading { objectName: "heading3"; Layout.preferredWidth: 60; text: "BPM" }
                    Heading { objectName: "heading4"; Layout.preferredWidth: 100; text: "PATCH" }
                }

                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: AppStyle.glassBorder
                }
            }

            ListView {
                id: songList
                objectName: "songList"
                anchors.top: headerRow.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                clip: true
                model: sampleSongs

                delegate: Rectangle {
                    id: delegateRoot

                    required property string index
                    required property string title
                    required property string key
                    required property string duration
                    required property string bpm
                    required property string patch
                    required property bool active

                    objectName: "songRow" + index
                    width: songList.width
                    height: 60
                    color: active ? Qt.rgba(168 / 255, 85 / 255, 247 / 255, 0.15) : "transparent"

                    Rectangle {
                        objectName: "activeStripe"
                        visible: delegateRoot.active
                        width: 3
                        height: parent.height
                        color: AppStyle.accentColor
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        spacing: 10

                        Text {
                            objectName: "numberText"
                            Layout.preferredWidth: 30
                            text: delegateRoot.index
                            color: AppStyle.textSecondary
                            font.family: AppStyle.fontFamily
                            font.bold: true
                        }

                        ColumnLayout {
                            objectName: "cell1"
                            Layout.fillWidth: true
                            spacing: 0

                            Text {
                                Layout.fillWidth: true
                                text: delegateRoot.title
                                elide: Text.ElideRight
                                color: AppStyle.textPrimary
                                font.family: AppStyle.fontFamily
                                font.bold: true
                            }
                            Text {
                                Layout.fillWidth: true
                                text: "Key: " + delegateRoot.key
                                elide: Text.ElideRight
                                color: AppStyle.textSecondary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 12
                            }
                        }

                        Cell { objectName: "cell2"; Layout.preferredWidth: 80; text: delegateRoot.duration }
                        Cell { objectName: "cell3"; Layout.preferredWidth: 60; text: delegateRoot.bpm }

                        Rectangle {
                            objectName: "cell4"
                            Layout.preferredWidth: 100
                            Layout.preferredHeight: 24
                            color: Qt.rgba(1, 1, 1, 0.1)
                            radius: 4

                            Text {
                                anchors.centerIn: parent
                                text: delegateRoot.patch
                                color: AppStyle.textPrimary
                                font.family: AppStyle.fontFamily
                                font.pixelSize: 11
                            }
                        }
                    }

                    Rectangle {
                        objectName: "rowSeparator"
                        // Every row but the last: the last one ends where the list's content does.
                        visible: delegateRoot.y + delegateRoot.height < songList.contentHeight
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        color: AppStyle.glassBorder
                    }
                }
            }
        }
    }
}
