import QtQuick
import QtTest
import QtQuick.Controls
import TalvixLink

Item {
    id: stage
    width: 400
    height: 600

    Component {
        id: dropdownComponent
        StyledDropdown { width: 200 }
    }

    SignalSpy { id: activatedSpy; signalName: "activated" }

    Component {
        id: backdropComponent
        Rectangle { anchors.fill: parent; color: "white" }
    }

    TestCase {
        name: "StyledDropdown"
        when: windowShown

        function createDropdown(properties) {
            const dropdown = createTemporaryObject(dropdownComponent, stage, properties || {})
            verify(dropdown)
            activatedSpy.target = dropdown
            activatedSpy.clear()
            return dropdown
        }

        function popupOf(dropdown) {
            return findChild(dropdown, "dropdownPopup")
        }

        function openPopup(dropdown) {
            mouseClick(findChild(dropdown, "dropdownButton"))
            tryCompare(popupOf(dropdown), "opened", true)
            waitForItemPolished(popupOf(dropdown).contentItem)
        }

        function row(dropdown, index) {
            const list = popupOf(dropdown).contentItem
            return list.itemAtIndex(index)
        }

        // Near the window's bottom the list keeps clear of the status bar: it opens
        // upward where there is more room, or shortens (and scrolls) where it is.
        function test_listStaysAboveTheStatusBar_data() {
            return [
                { tag: "low field opens upward", y: 480, items: 8, up: true },
                { tag: "room below opens downward", y: 40, items: 8, up: false },
                { tag: "low field, tall list", y: 330, items: 30, up: true },
                { tag: "middle field, tall list shortened below", y: 250, items: 30, up: false }
            ]
        }
        function test_listStaysAboveTheStatusBar(data) {
            const names = []
            for (let i = 0; i < data.items; ++i)
                names.push("Mode " + i)
            const dropdown = createDropdown({ model: names, y: data.y })
            openPopup(dropdown)
            const popup = popupOf(dropdown)
            const field = dropdown.mapToItem(null, 0, 0).y
            const top = field + popup.y
            const bottom = top + popup.height
            const limit = dropdown.Window.height - dropdown.bottomReserve
            verify(top >= 0, "list top at " + top)
            verify(bottom <= limit, "list bottom at " + bottom + ", status bar from " + limit)
            verify(bottom <= field || top >= field + dropdown.height, "the list leaves the field visible")
            compare(popup.y < 0, data.up)
            verify(popup.height >= dropdown.rowHeight)
        }

        function test_pickEmitsActivatedAndCloses() {
            const dropdown = createDropdown({ model: ["Play", "Stop", "Next"] })
            openPopup(dropdown)
            mouseClick(row(dropdown, 1))
            compare(activatedSpy.count, 1)
            compare(activatedSpy.signalArguments[0][0], 1)
            compare(activatedSpy.signalArguments[0][1], "Stop")
            compare(dropdown.currentValue, "Stop")
            compare(dropdown.currentIndex, 1)
            tryCompare(popupOf(dropdown), "visible", false)
            // Picking the chosen row again emits again.
            openPopup(dropdown)
            mouseClick(row(dropdown, 1))
            compare(activatedSpy.count, 2)
        }

        // The shadow is drawn with plain rectangles: darkest at the pop-up's edge,
        // gone a few pixels out, on every scene graph back end.
        function test_popupCastsAShadow() {
            const backdrop = createTemporaryObject(backdropComponent, stage)
            const dropdown = createDropdown({ x: 100, y: 20, model: ["A", "B", "C"] })
            openPopup(dropdown)
            const fill = findChild(popupOf(dropdown).background, "dropdownFill")
            verify(fill)
            waitForRendering(stage)
            const image = grabImage(stage)
            const edge = fill.mapToItem(stage, fill.width + 1, fill.height / 2)
            const out = fill.mapToItem(stage, fill.width + 3 * 2 * 4, fill.height / 2)
            const grey = (p) => image.red(Math.round(p.x), Math.round(p.y))
            compare(grey(out), 255, "no shadow far from the pop-up")
            verify(grey(edge) < 200 && grey(edge) > 120, "shadow at the edge: " + grey(edge))
            backdrop.destroy()
        }

        function test_hostValueEmitsNothing() {
            const dropdown = createDropdown({ model: ["A", "B"] })
            dropdown.currentValue = "B"
            dropdown.currentIndex = 1
            compare(activatedSpy.count, 0)
            compare(findChild(dropdown, "valueText").text, "B")
        }

        function test_popupHeight_data() {
            return [
                { tag: "empty", n: 0, height: 20, scrolls: false },
                { tag: "one", n: 1, height: 56, scrolls: false },
                { tag: "seven", n: 7, height: 272, scrolls: false },
                { tag: "eight", n: 8, height: 300, scrolls: false },
                { tag: "nine", n: 9, height: 300, scrolls: true }
            ]
        }

        function test_popupHeight(data) {
            const entries = []
            for (let i = 0; i < data.n; ++i)
                entries.push("Entry " + (i + 1))
            const dropdown = createDropdown({ model: entries })
            openPopup(dropdown)
            compare(popupOf(dropdown).height, data.height)
            const bar = popupOf(dropdown).contentItem.ScrollBar.vertical
            compare(bar.policy === ScrollBar.AlwaysOn, data.scrolls)
        }

        function test_valueAndIndexAreIndependent() {
            const dropdown = createDropdown({ model: ["A", "B", "C"], currentValue: "B", currentIndex: 1 })
            dropdown.currentIndex = 2
            compare(findChild(dropdown, "valueText").text, "B")
            openPopup(dropdown)
            verify(row(dropdown, 1).isSelected)
            verify(!row(dropdown, 2).isSelected)
            dropdown.model = ["X", "Y"]
            compare(dropdown.currentValue, "B")
            compare(dropdown.currentIndex, 2)
        }

        function test_unknownValueShownUnchanged() {
            const dropdown = createDropdown({ model: ["A", "A", "C"], currentValue: "A" })
            openPopup(dropdown)
            verify(row(dropdown, 0).isSelected && row(dropdown, 1).isSelected, "equal texts are both highlighted")
            dropdown.currentValue = "Z"
            compare(findChild(dropdown, "valueText").text, "Z")
            verify(!row(dropdown, 0).isSelected && !row(dropdown, 2).isSelected)
        }

        function test_readOnlyCannotOpen() {
            const dropdown = createDropdown({ model: ["A"], readOnly: true })
            const text = findChild(dropdown, "valueText")
            compare(text.text, "Select...")
            verify(Qt.colorEqual(text.color, "#94a3b8"))
            verify(!findChild(dropdown, "arrow").visible)
            mouseClick(findChild(dropdown, "dropdownButton"))
            wait(0)
            verify(!popupOf(dropdown).visible)
        }

        function test_fieldClickClosesAnOpenPopup() {
            const dropdown = createDropdown({ model: ["A"] })
            openPopup(dropdown)
            mouseClick(findChild(dropdown, "dropdownButton"))
            tryCompare(popupOf(dropdown), "visible", false)
            compare(activatedSpy.count, 0)
        }
    }
}
