import QtQuick
import QtQuick.Layouts

// Exclusive accordion: one section open at a time; the open section gets the
// height left by the collapsed headers and scrolls its content inside it.
Item {
    id: root

    property int currentIndex: 0
    default property alias sections: sectionsColumn.children

    readonly property int _spacing: 2
    // Top margin of a section's scroll area below its header.
    readonly property int _contentTopMargin: 8

    function openSection(index) {
        if (currentIndex === index)
            return
        currentIndex = index
    }

    function _computeMaxContentHeight() {
        let total = 0
        let count = 0
        for (let i = 0; i < sectionsColumn.children.length; ++i) {
            const child = sectionsColumn.children[i]
            if (child.collapsedHeight !== undefined) {
                total += child.collapsedHeight
                ++count
            }
        }
        const spacing = count > 1 ? (count - 1) * _spacing : 0
        return sectionsColumn.height - total - spacing - _contentTopMargin
    }

    function _applyExpandedStates() {
        const children = sectionsColumn.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].expanded !== undefined)
                children[i].expanded = (i === currentIndex)
        }
        const cap = _computeMaxContentHeight()
        for (let j = 0; j < children.length; ++j) {
            if (children[j].maxContentHeight !== undefined)
                children[j].maxContentHeight = (j === currentIndex) ? cap : -1
        }
    }

    onCurrentIndexChanged: _applyExpandedStates()
    onHeightChanged: _applyExpandedStates()

    Component.onCompleted: {
        fillerComponent.createObject(sectionsColumn)
        const children = sectionsColumn.children
        for (let i = 0; i < children.length; ++i) {
            if (children[i].sectionClicked !== undefined) {
                const position = i
                children[i].sectionClicked.connect(function() { root.openSection(position) })
            }
        }
        _applyExpandedStates()
    }

    Component {
        id: fillerComponent
        Item {
            objectName: "accordionFiller"
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }

    ColumnLayout {
        id: sectionsColumn
        objectName: "sectionsColumn"
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: root._spacing
    }
}
