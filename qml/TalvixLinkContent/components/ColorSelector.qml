import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../style"

// Grid of the ten pad colours, in the order of the controller's colour enumeration.
Item {
    id: root

    property color selectedColor: "#3b82f6"
    property string selectedColorName: "Blue"
    readonly property var colorModel: [
        { name: "Blue", colorValue: "#3b82f6", enumValue: 0 },
        // rule-exception(view-red-colour): a pad colour the unit offers
        { name: "Red", colorValue: "#ef4444", enumValue: 1 },
        { name: "Green", colorValue: "#22c55e", enumValue: 2 },
        { name: "Yellow", colorValue: "#eab308", enumValue: 3 },
        { name: "Magenta", colorValue: "#ec4899", enumValue: 4 },
        { name: "Cyan", colorValue: "#06b6d4", enumValue: 5 },
        { name: "Orange", colorValue: "#f97316", enumValue: 6 },
        { name: "White", colorValue: "#f5f5f5", enumValue: 7 },
        { name: "Black", colorValue: "#1a1a1a", enumValue: 8 },
        { name: "Grey", colorValue: "#6b7280", enumValue: 9 }
    ]

    signal colorSelected(color colorValue, string colorName)

    implicitWidth: 200
    implicitHeight: grid.implicitHeight

    // Anchored at the top, not filling: a selector taller than its grid (the pad
    // editor's pop-up) keeps the rows' gaps instead of spreading them.
    GridLayout {
        id: grid
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        columns: 4
        rowSpacing: 6
        columnSpacing: 6

        Repeater {
            model: root.colorModel

            Item {
                id: cell
                required property var modelData
                required property int index
                readonly property bool selected: Qt.colorEqual(root.selectedColor, modelData.colorValue)
                objectName: "swatch_" + modelData.name
                Layout.fillWidth: true
                Layout.preferredHeight: 40

                Rectangle {
                    objectName: "fill"
                    anchors.centerIn: parent
                    width: 40
                    height: 40
                    radius: 6
                    color: cell.modelData.colorValue
                    border.width: cell.selected ? 2 : 1
                    border.color: cell.selected ? AppStyle.accentColor : Qt.rgba(1, 1, 1, 0.1)

                    Text {
                        objectName: "checkMark"
                        anchors.centerIn: parent
                        visible: cell.selected
                        text: "✓"
                        font.family: AppStyle.fontFamily
                        font.pixelSize: 16
                        font.bold: true
                        color: cell.modelData.name === "White" ? "#000000" : "#ffffff"
                    }

                    MouseArea {
                        id: area
                        objectName: "area"
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            root.selectedColor = cell.modelData.colorValue
                            root.selectedColorName = cell.modelData.name
                            root.colorSelected(cell.modelData.colorValue, cell.modelData.name)
                        }

                        // A tip of its own: the shared attached one draws in the default face.
                        ToolTip {
                            objectName: "swatchTooltip"
                            visible: area.containsMouse
                            delay: 500
                            text: cell.modelData.name
                            font.family: AppStyle.fontFamily
                        }
                    }

                    Rectangle {
                        objectName: "hoverRing"
                        anchors.fill: parent
                        radius: 6
                        color: "transparent"
                        border.width: 2
                        border.color: area.containsMouse ? Qt.rgba(1, 1, 1, 0.5) : "transparent"
                    }
                }
            }
        }
    }
}
